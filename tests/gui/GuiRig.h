// A fresh window on the headless back-end and the virtual clock, with a generated mini-skin (solid
// pictures of known colours), the system's text face in the font slots, an application object
// for the access level and translations, and a recording panel link with a pool. Tests script
// presses at widget centres and step time 1 ms at a time, running the loop until idle after each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SkinRig.h"
#include "framework/KXFapp.h"
#include "framework/Parm.h"
#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"
#include "platform/Clock.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/WindowTree.h"

// Colours of the mini-skin's pictures.
namespace mini {
// These constants all differ from one another, so a test can tell from one pixel which of these
// fills it sees. Keep them distinct when adding one.
constexpr uint32_t BACKGROUND = plat::Rgb(200, 200, 200);
constexpr uint32_t BUTTON = plat::Rgb(220, 220, 220);
constexpr uint32_t BUTTON_DISABLED = plat::Rgb(180, 180, 180);
constexpr uint32_t BUTTON_PRESSED = plat::Rgb(100, 100, 100);
constexpr uint32_t LOCK = plat::Rgb(255, 0, 255);
constexpr uint32_t CLOCK = plat::Rgb(0, 128, 0);
constexpr uint32_t MENU = plat::Rgb(0, 255, 255);
constexpr uint32_t FRAME = plat::Rgb(50, 50, 50);
constexpr uint32_t ICON = plat::Rgb(255, 0, 0);
constexpr uint32_t FIELD = plat::Rgb(255, 255, 255);
constexpr uint32_t BAR = plat::Rgb(230, 230, 230);
} // namespace mini

// The panel link of the tests: a pool, and a record of what widgets and windows asked of it.
class RecordingLink : public KXFpanelLink {
public:
    // The link owns the pool. Pointers from Pool() and references from operator[] die with it, so
    // nothing may use them after the link is gone.
    RecordingLink() : m_Pool(new KXFwidget[POOL_SIZE]) {}
    KXFwidget* Pool() override { return m_Pool.get(); }
    void ShowLogWindow() override { ++logShown; }
    void Login(bool prompt) override { logins.push_back(prompt); }
    // Returns at once without running a dialog. A test sets keyboardResult and keyboardValue
    // beforehand; with the default result 0 the parm stays untouched. A null title is recorded as
    // an empty string.
    int RunKeyboard(KXFwnd&, const char* title, Parm* parm) override {
        keyboardTitles.push_back(title ? title : "");
        if (keyboardResult && parm) parm->SetValue(keyboardValue);
        return keyboardResult;
    }
    // Answers from popupResult and popupChoice in the same way. The list of choices is ignored, so
    // popupChoice is written to the parm without a range check.
    int RunListPopup(KXFwidget&, const char* title, const char* const*, Parm* parm, int rowHeight) override {
        popupTitles.push_back(title ? title : "");
        popupRowHeight = rowHeight;
        popupHadParm = parm != nullptr;
        if (parm && popupResult) parm->SetValue(popupChoice);
        return popupResult;
    }
    // There is no bounds check: id must lie between 0 and POOL_SIZE - 1.
    KXFwidget& operator[](int id) { return m_Pool[id]; }

    int logShown = 0;
    std::vector<bool> logins;
    std::vector<std::string> keyboardTitles, popupTitles;
    int keyboardResult = 0, keyboardValue = 0;
    int popupResult = 0, popupChoice = 0, popupRowHeight = 0;
    bool popupHadParm = false;

private:
    std::unique_ptr<KXFwidget[]> m_Pool;
};

// A window that records its operations as lines ("tap 1 10 10", "command 7").
class RecordingWindow : public KXFwnd {
public:
    // The handlers in this class record and do not call KXFwnd's versions, so base behaviour for
    // these events does not run in tests. Flags print as 0 or 1.
    void OnTap(bool background, int x, int y) override { Note("tap", background, x, y); }
    void OnDoubleTap(bool background, int x, int y) override { Note("double", background, x, y); }
    void OnDrag(bool noWidget, int x, int y) override { Note("drag", noWidget, x, y); }
    void OnRelease(bool noWidget, int x, int y) override { Note("release", noWidget, x, y); }
    void OnValueChanged() override { log->push_back("changed"); }
    void OnTick(uint8_t periodic) override { log->push_back("tick " + std::to_string(periodic)); }
    // Just the id is logged; the other two arguments are dropped. The line goes in before the
    // callback runs, so whatever the callback logs comes after it.
    void OnCommand(int id, intptr_t, bool) override {
        log->push_back("command " + std::to_string(id));
        if (onCommand) onCommand(id);
    }
    void Note(const char* what, bool flag, int x, int y) {
        log->push_back(std::string(what) + " " + std::to_string(flag) + " " + std::to_string(x) + " " +
                       std::to_string(y));
    }
    // Not owned, and used without a null check: it must be set before the first event arrives.
    std::vector<std::string>* log = nullptr;
    std::function<void(int)> onCommand;
};

// A page of rows that records its operations; menus it includes join its rows and its stack.
class RowPage : public KXFpage {
public:
    RowPage(const char* name, std::vector<std::string>* log) : m_Log(log) { std::strncpy(m_Name, name, MAX_NAME); }
    // Load and PaintBackground log first and then do the base class's work, whereas OnEnter,
    // OnLeave and Update just log.
    void Load() override {
        Note("Load");
        KXFpage::Load();
    }
    void PaintBackground(KXFwnd* host) override {
        Note("PaintBackground");
        KXFpage::PaintBackground(host);
    }
    void OnEnter() override { Note("OnEnter"); }
    void OnLeave() override { Note("OnLeave"); }
    void Update(uint8_t periodic) override { Note("Update" + std::to_string(periodic)); }
    // The return value is the handler's; without a handler the command counts as not handled.
    bool OnCommand(int id, bool) override {
        Note("OnCommand " + std::to_string(id));
        return handler ? handler(id) : false;
    }
    // A page builds into target, which is itself at the top level and the including page for a
    // menu. A page of 3 rows with a menu of 2 ends up with 5 rows in the page's list.
    void Build(KXFpage* target) override {
        Note("Build");
        // This clears the page's own list, not target's. A menu building into its parent therefore
        // leaves the rows gathered so far in place.
        ClearDescriptors();
        Append(target, rows);
        for (RowPage* menu : menus) {
            menu->Build(target);
            // The selection comes from the including page's menuSelected, and is set after the
            // menu's Build so that it overrides what nested menus put there. Nested menus are
            // likewise pushed before the menu that includes them.
            target->m_SelectedId = menuSelected;
            if (target->m_Host) target->m_Host->PushPage(menu);
        }
    }
    // Appends rows to a page's list and keeps the end row after them.
    static void Append(KXFpage* target, const std::vector<WidgetDescriptor>& more) {
        // The count leaves out the end row, so 3 rows plus 2 gives a count of 5 and an allocation
        // of 6.
        const int count = target->m_DescriptorCount + int(more.size());
        // The list must be null or come from the malloc family. Realloc moves rows as raw bytes
        // and constructs nothing, so this relies on WidgetDescriptor being plain data.
        auto* list = static_cast<WidgetDescriptor*>(std::realloc(target->m_Descriptors, sizeof(WidgetDescriptor) * (count + 1)));
        for (size_t i = 0; i < more.size(); ++i) list[target->m_DescriptorCount + int(i)] = more[i];
        // The end row sits at index count, which is where the next Append starts writing; it is
        // overwritten then and put back after the new rows.
        list[count] = WidgetDescriptor{};
        list[count].repeat = 0;
        target->m_Descriptors = list;
        target->m_DescriptorCount = target->m_DescriptorCapacity = count;
    }
    void Note(const std::string& what) {
        if (m_Log) m_Log->push_back(std::string(m_Name) + " " + what);
    }

    std::vector<WidgetDescriptor> rows;
    // Not owned: the included pages must outlive this one and any window that still has them on
    // its stack.
    std::vector<RowPage*> menus;
    int menuSelected = 0;
    std::function<bool(int)> handler;

private:
    std::vector<std::string>* m_Log;
};

// A descriptor row (grid units unless 4096 + pixels).
inline WidgetDescriptor Row(int id, const char* name, double x, double y, double w, double h, uint32_t style,
                            const char* text = "", const char* image = nullptr) {
    // Fields that are not parameters here keep their defaults; a test needing others changes the
    // returned row.
    WidgetDescriptor r;
    r.id = id;
    r.name = name;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.style = style;
    r.text = text;
    r.image = image;
    return r;
}
// Px(100) is 4196, which stands for 100 pixels rather than 100 grid units.
inline double Px(int v) { return 4096 + v; }

// Window and page write to the same log, so a test can check the order of events across both.
class GuiRig : public SkinRig {
protected:
    void SetUp() override {
        SkinRig::SetUp();
        // The pictures are written before the stock images are loaded, since the load depends on
        // them.
        WriteMiniSkin();
        LoadStockImages();
        plat::FontLibrary& fonts = plat::FontLibrary::Instance();
        const int heights[8] = {16, 10, 13, 18, 24, 32, 20, 0};
        // Slots 0 to 6 get a font. Slot 7 is left empty on purpose, so the height 0 in the table
        // is never opened.
        for (int i = 0; i < 7; ++i) theFonts[i] = fonts.Open("DejaVu Sans", heights[i]);
        theFonts[7] = plat::Font();
        // The link, the tree and the window's log must be in place before CreateWindow, because
        // creation may already use them.
        InstallPanelLink(&link);
        plat::InstallWindowTree(&tree);
        window.log = &log;
        ASSERT_TRUE(window.CreateWindow(nullptr, {0, 0, 800, 480}, 0, true));
        // Creation events are drained here but the log is not cleared, so a test counting lines
        // from the start should allow for them or clear it.
        tree.RunUntilIdle();
    }
    void TearDown() override {
        // The window goes while the tree is still installed. The global pointers are then reset,
        // because tree and link are members of the fixture and die with it.
        tree.Destroy(window);
        plat::InstallWindowTree(nullptr);
        InstallPanelLink(nullptr);
        SkinRig::TearDown();
    }

    void WriteMiniSkin() {
        const std::string skin = "Skins/Test";
        Write(skin, "BackGround", Solid(800, 480, mini::BACKGROUND));
        const char* states[4] = {"disabled", "enabled", "pressed", "hilight"};
        // Same order as states: index 2 writes Button1_pressed and Button2_pressed in (100, 100,
        // 100). Both sets share their colours, so a pixel shows the state but not the set.
        const uint32_t colours[4] = {mini::BUTTON_DISABLED, mini::BUTTON, mini::BUTTON_PRESSED, plat::Rgb(250, 250, 150)};
        for (int set = 1; set <= 2; ++set)
            for (int i = 0; i < 4; ++i)
                Write(skin, "KXF/Button" + std::to_string(set) + "_" + states[i], Solid(48, 48, colours[i]));
        Write(skin, "KXF/Button_lock", Solid(16, 16, mini::LOCK));
        Write(skin, "KXF/Button_menu", Solid(16, 16, mini::MENU));
        Write(skin, "KXF/Button_clock", Solid(16, 16, mini::CLOCK));
        Write(skin, "KXF/Button_led", Solid(8, 8, plat::Rgb(0, 255, 0)));   // saturated: the marks recolour it
        Write(skin, "KXF/Led_Round", Solid(17, 17, plat::Rgb(0, 255, 0)));
        Write(skin, "Led_Round", Solid(17, 17, plat::Rgb(255, 255, 255)));
        for (int set = 1; set <= 2; ++set) {
            Write(skin, "KXF/InputField" + std::to_string(set) + "_enabled", Solid(48, 30, mini::FIELD));
            Write(skin, "KXF/InputField" + std::to_string(set) + "_disabled", Solid(48, 30, plat::Rgb(240, 240, 240)));
            // Empty and filled frames have the same colour, so a pixel cannot tell them apart.
            Write(skin, "KXF/Rect" + std::to_string(set) + "_empty", Solid(48, 48, mini::FRAME));
            Write(skin, "KXF/Rect" + std::to_string(set) + "_filled", Solid(48, 48, mini::FRAME));
        }
        Write(skin, "KXF/Scrollbar_container", Solid(48, 30, mini::BAR));
        for (const char* s : {"KXF/Scrollbar_handle_h", "KXF/Scrollbar_handle", "KXF/Scrollbar_left",
                              "KXF/Scrollbar_right", "KXF/Scrollbar_up", "KXF/Scrollbar_down"})
            Write(skin, s, Solid(8, 8, plat::Rgb(0, 0, 0)));
        Write(skin, "Icons/Fan", Solid(20, 20, mini::ICON));
    }

    // Time passes 1 ms at a time; the loop runs until idle after each step.
    void Step(int ms) {
        // Single steps let timers and scripted input due at different milliseconds run at their
        // own times instead of in one batch. Step(0) does not run the loop at all.
        for (int i = 0; i < ms; ++i) {
            vclock.clock.AdvanceMs(1);
            tree.RunUntilIdle();
        }
    }
    int64_t Now() const { return plat::TicksToMs(plat::PerfCounter()); }
    static plat::Point Centre(const KXFwidget& w) { return {w.m_X + w.m_W / 2, w.m_Y + w.m_H / 2}; }

    // This only queues the event for a later virtual time; nothing is delivered until Step reaches
    // it. Down, Up and Move use 1 ms, so Step(1) suffices.
    void Script(plat::InputEvent::Type type, int x, int y, int64_t inMs = 1, unsigned flags = 0) {
        plat::InputEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.flags = flags;
        backend.Script(Now() + inMs, e);
    }
    void Down(int x, int y, unsigned flags = 0) { Script(plat::InputEvent::BUTTON_DOWN, x, y, 1, flags); }
    void Up(int x, int y) { Script(plat::InputEvent::BUTTON_UP, x, y); }
    // The left-button flag makes this a move with the button held, as in a drag.
    void Move(int x, int y) { Script(plat::InputEvent::MOUSE_MOVE, x, y, 1, plat::KEYFLAG_LBUTTON); }
    // Leaves the button down, so a test can step through a hold before calling Release.
    void Press(const KXFwidget& w, unsigned flags = 0) {
        Down(Centre(w).x, Centre(w).y, flags);
        Step(1);
    }
    void Release(const KXFwidget& w) {
        Up(Centre(w).x, Centre(w).y);
        Step(1);
    }
    // Takes 2 ms of virtual time, so two calls in a row put their presses 2 ms apart.
    void TapAt(int x, int y) {
        Down(x, y);
        Step(1);
        Up(x, y);
        Step(1);
    }

    // A page of the given rows shown in the window.
    RowPage& ShowRows(std::vector<WidgetDescriptor> rows) {
        // The page shown before stays alive until the switch has left it.
        auto next = std::make_unique<RowPage>("Test", &log);
        next->rows = std::move(rows);
        // The window gets a plain pointer while page keeps ownership; the returned reference is
        // valid until the next ShowRows. The loop is not run here.
        window.SetPage(next.get());
        page = std::move(next);
        return *page;
    }
    // Compares whole lines, so page lines need the name in front, as in "Test OnEnter".
    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : log) n += l == line;
        return n;
    }
    // Reads the window's own frame bitmap, while ScreenPixel reads what reached the back-end's
    // screen.
    uint32_t Pixel(int x, int y) const { return window.FrameBitmap().At(x, y); }
    uint32_t ScreenPixel(int x, int y) const { return backend.Screen().At(x, y); }

    // Declaration order matters: members are destroyed in reverse, so the page and window go
    // before the log, tree, back-end and clock they depend on.
    plat::ScopedVirtualClock vclock;
    plat::HeadlessBackend backend;
    plat::WindowTree tree{backend};
    RecordingLink link;
    KXFapp app;
    std::vector<std::string> log;
    RecordingWindow window;
    std::unique_ptr<RowPage> page;
};
