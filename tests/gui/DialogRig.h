// The window rig with the dialogs' pictures in its mini-skin and a link that opens the toolkit's
// own keyboard and list pop-up (the recording link of the window tests answers for them). A
// dialog is driven like the page: taps scripted at its widgets, the clock stepped 1 ms at a time,
// its modal loop reading the same script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "GuiRig.h"
#include "framework/Log.h"
#include "gui/KXFdialog.h"

namespace mini {
constexpr uint32_t DIALOG_FRAME = plat::Rgb(246, 247, 248);
constexpr uint32_t KEYBOARD_GROUND = plat::Rgb(196, 201, 206);
constexpr uint32_t POPUP_FRAME = plat::Rgb(250, 251, 251);
} // namespace mini

// A recording link whose keyboard and pop-up are the real ones.
class DialogLink : public RecordingLink {
public:
    int RunKeyboard(KXFwnd& owner, const char* title, Parm* parm) override {
        return KXFpanelLink::RunKeyboard(owner, title, parm);
    }
    int RunListPopup(KXFwidget& widget, const char* title, const char* const* items, Parm* parm,
                     int rowHeight) override {
        return KXFpanelLink::RunListPopup(widget, title, items, parm, rowHeight);
    }
};

class DialogRig : public GuiRig {
protected:
    void SetUp() override {
        GuiRig::SetUp();
        const std::string skin = "Skins/Test";
        for (const char* g : {"KXF/Error_ground", "KXF/Confirm_ground", "KXF/Info_ground", "KXF/Popup_ground"}) {
            KXFbitmap ground(800, 480);
            ground.Clear(plat::PremultipliedArgb(64, 0, 0, 0));
            Write(skin, g, ground);
        }
        for (const char* f : {"KXF/Error_frame", "KXF/Confirm_frame", "KXF/Info_frame"})
            Write(skin, f, Solid(760, 350, mini::DIALOG_FRAME));
        Write(skin, "KXF/Popup_frame", Solid(40, 40, mini::POPUP_FRAME));
        Write(skin, "KXF/Keyboard_ground", Solid(64, 64, mini::KEYBOARD_GROUND));
        for (int set = 1; set <= 3; ++set)
            for (const char* fill : {"empty", "filled"})
                Write(skin, "KXF/Bevel" + std::to_string(set) + "_" + fill, Solid(40, 40, mini::FIELD));
        Write(skin, "KXF/Keyboard_bks", Solid(24, 24, plat::Rgb(0, 0, 0)));
        Write(skin, "KXF/Keyboard_enter", Solid(24, 24, plat::Rgb(0, 0, 0)));
        LoadStockImages();
        InstallPanelLink(&dialogLink);
        window.SetPage(nullptr);
        window.m_Ready = 1;
        window.Present();
        tree.RunUntilIdle();
    }

    void TearDown() override {
        window.SetPage(nullptr);   // the page's widgets belong to this rig's pool, which goes first
        GuiRig::TearDown();
    }

    // The lines appended to the log since line `from` (theLog.WriteCount() before).
    static std::vector<std::string> LogSince(int32_t from) {
        std::vector<std::string> lines;
        for (int32_t i = from; i < theLog.WriteCount(); ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e)) lines.emplace_back(e.text);
        }
        return lines;
    }
    // A tap (down, up 20 ms later) at the widget's centre, scripted to start in `inMs`.
    void ScriptTap(const KXFwidget& w, int64_t inMs) {
        plat::InputEvent e;
        e.x = Centre(w).x;
        e.y = Centre(w).y;
        e.type = plat::InputEvent::BUTTON_DOWN;
        backend.Script(Now() + inMs, e);
        e.type = plat::InputEvent::BUTTON_UP;
        backend.Script(Now() + inMs + 20, e);
    }
    void ScriptTapAt(int x, int y, int64_t inMs) {
        plat::InputEvent e;
        e.x = x;
        e.y = y;
        e.type = plat::InputEvent::BUTTON_DOWN;
        backend.Script(Now() + inMs, e);
        e.type = plat::InputEvent::BUTTON_UP;
        backend.Script(Now() + inMs + 20, e);
    }
    void ScriptChar(char32_t ch, int64_t inMs) {
        plat::InputEvent e;
        e.type = plat::InputEvent::CHAR;
        e.ch = ch;
        backend.Script(Now() + inMs, e);
    }

    // Runs `run` (a dialog's modal loop, or a call that runs one) with the script's end `ms` from
    // now: a loop still open then ends with -1. Afterwards the rest of the script plays out.
    int WithScriptEnd(int64_t ms, const std::function<int()>& run) {
        backend.SetTimeLimitMs(Now() + ms + 100);
        const int result = run();
        tree.ClearQuit();
        backend.SetTimeLimitMs(Now() + 600000);
        Step(30);
        return result;
    }
    int RunScripted(KXFwnd& dialog, int64_t ms) {
        return WithScriptEnd(ms, [&] { return tree.RunModalLoop(dialog); });
    }
    static plat::Rect RectOf(const KXFwidget& w) { return {w.m_X, w.m_Y, w.m_W, w.m_H}; }

    DialogLink dialogLink;
};
