// A main panel on the headless back-end and the virtual clock, over the window rig's mini-skin,
// with registered test pages (a main page that includes a menu, a maintenance page), users in the
// user files, a keyboard that types what the test asks, and the log lines read back from the ring.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "GuiRig.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Users.h"
#include "gui/KXFpanel.h"
#include "platform/Process.h"

// A record as the registry composes it, for posting.
inline ErrorRecord* Record(const char* message) {
    auto* r = new ErrorRecord();
    std::snprintf(r->message, sizeof r->message, "%s", message);
    r->head.code = 1;
    return r;
}

// An application whose boot runs the test's code and then tells that it ran; a test waits for
// that before it ends, so the boot thread never outlives the object.
class BootingApp : public KXFapp {
public:
    void DeclareParameters() override { notes.push_back("DeclareParameters"); }
    void Boot() override {
        if (boot) boot();
        m_Booted.store(true, std::memory_order_release);   // the boot thread's last touch of the object
    }
    // Real time, bounded: the boot thread has to have ended its work.
    bool WaitBooted() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_Booted.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::function<void()> boot;      // on the boot thread
    std::vector<std::string> notes;  // UI thread

private:
    std::atomic<bool> m_Booted{false};
};

// A registered page built from AddDescriptors rows, recording its operations.
class TestPage : public KXFpage {
public:
    TestPage(const char* name, std::vector<std::string>* log) : m_Log(log) { Register(this, name); }
    void Build(KXFpage* target) override {
        Note("Build");
        ClearDescriptors();
        if (build) build(target);
    }
    void OnEnter() override { Note("OnEnter"); }
    void OnLeave() override { Note("OnLeave"); }
    void Update(uint8_t periodic) override {
        if (periodic == 0) Note("Update0");
    }
    bool OnCommand(int id, bool) override { return handler ? handler(id) : false; }
    void Note(const std::string& what) {
        if (m_Log) m_Log->push_back(std::string(m_Name) + " " + what);
    }
    std::function<void(KXFpage*)> build;
    std::function<bool(int)> handler;

private:
    std::vector<std::string>* m_Log;
};

// The panel of the tests: its dialogs answer as the test asks.
class TestPanel : public KXFpanel {
public:
    void OnCommand(int id, intptr_t param, bool asynchronous) override {
        Note("command " + std::to_string(id) + " " + std::to_string(param) + " " + std::to_string(asynchronous));
        if (onCommand) onCommand(id);
    }
    void OnInit() override {
        Note("OnInit");
        ShowPage("TestMain");
    }
    void OnTick(uint8_t periodic) override {
        if (onTick) onTick(periodic);
    }
    bool OnKey(int character) override { return character == takenKey; }
    int RunKeyboardLoop(KXFwnd&, const char* title, Parm* parm, bool password) override {
        Note(std::string("keyboard ") + (title ? title : "") + (password ? " password" : ""));
        keyboardParmRegistered = parm && parm->Registry() != nullptr;
        if (typed.empty() || !parm) return 0;
        const std::string text = typed.front();
        typed.erase(typed.begin());
        parm->BeginEdit();
        parm->SetFromText(text.c_str());
        parm->Commit();
        return 1;
    }
    int RunMessageBox(int type, const char* text, const char* const* buttons, const char* const*) override {
        int count = 0;
        while (buttons && buttons[count]) ++count;
        Note("message box " + std::to_string(type) + " " + (text ? text : "") + " " + std::to_string(count));
        return count - 1;   // the last button
    }
    void OnValueChanged() override { Note("changed"); }
    int RunFaultBox(ErrorRecord* record) override {
        faults.push_back(record->message);
        return 0;
    }
    void ToggleAutoMonitor() override { Note("auto monitor"); }
    void TogglePhaseMonitor() override { Note("phase monitor"); }
    void Note(const std::string& what) {
        if (log) log->push_back(what);
    }

    std::vector<std::string>* log = nullptr;
    std::vector<std::string> typed;   // one password per login prompt; none: cancelled
    std::vector<std::string> faults;
    bool keyboardParmRegistered = false;
    int takenKey = -1;
    std::function<void(int)> onCommand;
    std::function<void(uint8_t)> onTick;
};

class PanelRig : public GuiRig {
protected:
    void SetUp() override {
        GuiRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        InstallPanelLink(&panel);
        main.build = [this](KXFpage* target) {
            KXFpage::AddDescriptors(target, 1, 0, 0, 1, 1, 1, 1, nullptr, UI_KIND_BUTTON, 10, "ID_PLAY", "Play",
                                    nullptr);
            main.IncludePage("TestMenu", 21);
        };
        menu.build = [](KXFpage* target) {
            KXFpage::AddDescriptors(target, 3, 1, 0, 0, 7, 1, 1, nullptr, UI_KIND_BUTTON, 20, "ID_MENU", "A", "B",
                                    "C", nullptr);
        };
        maint.build = [](KXFpage* target) {
            KXFpage::AddDescriptors(target, 1, 0, 0, 2, 2, 1, 1, nullptr, UI_KIND_BUTTON | UI_ACCESS(2), 30,
                                    "ID_JOG", "Jog", nullptr);
        };
        panel.log = &log;
        m_LogMark = theLog.WriteCount();
    }
    void TearDown() override {
        plat::SetCommandLine(1, kProgram);
        tree.Destroy(panel);
        GuiRig::TearDown();
    }

    // The main window as Run makes it, without the modal loop.
    void Open() {
        ASSERT_TRUE(panel.CreateMainWindow());
        plat::TheWindowTree()->SetFocus(&panel);
        tree.RunUntilIdle();
    }
    void Users(const std::vector<std::tuple<const char*, const char*, int>>& users) {
        std::vector<UserRecord> records;
        for (auto& [name, password, level] : users) {
            UserRecord r{};
            std::snprintf(r.name, sizeof r.name, "%s", name);
            PasswordHash h;
            ASSERT_TRUE(HashPassword(password, h, 1));
            SetHash(r, h);
            r.level = int8_t(level);
            records.push_back(r);
        }
        ASSERT_TRUE(WriteUserFile("users.dat", records.data(), records.size()));
        ASSERT_TRUE(app.LoadUsers("admins.dat", "users.dat"));
    }
    void AdminPassword(const char* password) {
        PasswordHash h;
        ASSERT_TRUE(HashPassword(password, h, 1));
        ASSERT_TRUE(panel.SetAdminPassword(PasswordHashToText(h).c_str()));
    }
    // The log lines appended since the test began (or since the last call with restart).
    std::vector<std::string> LogLines(bool restart = false) {
        std::vector<std::string> lines;
        const int32_t end = theLog.WriteCount();
        for (int32_t i = m_LogMark; i < end; ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e)) lines.push_back(e.text);
        }
        if (restart) m_LogMark = end;
        return lines;
    }
    bool Logged(const std::string& line) {
        for (const std::string& l : LogLines())
            if (l == line) return true;
        return false;
    }
    // Keys and then the panel's modal loop until it ends (or the script's time runs out: -1).
    int RunLoopWithKey(uint32_t key, char32_t ch, int64_t limitMs = 2000) {
        backend.Key(Now() + 1, key, ch);
        backend.SetTimeLimitMs(Now() + limitMs);
        const int result = tree.RunModalLoop(panel);
        tree.ClearQuit();
        return result;
    }
    void SetLevel(int level) { app.m_AccessLevel = int8_t(level); }

    static constexpr const char* kProgram[1] = {"dryer-panel"};
    TestPage main{"TestMain", &log}, menu{"TestMenu", &log}, maint{"TestMaint", &log};
    TestPanel panel;
    int32_t m_LogMark = 0;
};
