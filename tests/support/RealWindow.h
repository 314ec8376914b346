// For real-window tests: an Xvfb server of its own (the server picks a free display number and
// writes it to a pipe, so parallel runs never share a server; it is stopped when the object goes),
// and the loop run on the real clock until a condition holds.
#pragma once

#include <chrono>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ui/WindowTree.h"

extern char** environ;

class XvfbServer {
public:
    // False, with the reason, when no server could be started (or none is installed); true with
    // the process's DISPLAY pointing at the new server.
    bool Start(std::string& why) {
        std::string exe;
        for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
            if (access(p, X_OK) == 0) exe = p;
        if (exe.empty()) {
            why = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe for Xvfb";
            return false;
        }
        std::vector<std::string> args = {exe, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The read end closed first: it may itself be descriptor 3.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        if (rc == 0) {
            m_Pid = pid;
            pollfd pfd{fds[0], POLLIN, 0};
            while (poll(&pfd, 1, 10000) > 0) {   // up to 10 s for each digit
                char c;
                if (read(fds[0], &c, 1) != 1 || c == '\n') break;
                number += c;
            }
        }
        close(fds[0]);
        if (number.empty()) {
            why = "no Xvfb server could be started";
            return false;
        }
        m_Display = ":" + number;
        // The program under test talks to this server through SDL's X11 driver; no session bus
        // belongs to it, so the bus library must not start one for it.
        setenv("DISPLAY", m_Display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
        return true;
    }
    ~XvfbServer() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    const std::string& Name() const { return m_Display; }

private:
    pid_t m_Pid = 0;
    std::string m_Display;
};

// Runs the loop on the real clock until the condition holds or the time (ms) is up.
template <typename Cond>
bool RunUntil(plat::WindowTree& tree, Cond cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        tree.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
