/*
 * Starts other programs through a replaceable runner and keeps the command line for option
 * lookups. Callers go through TheProcessRunner, which gives the installed runner or else the
 * system one; the recording runner starts nothing and only notes the calls. SetCommandLine fills
 * the argument list and the joined line that the option functions read without a lock, so it has
 * to run before them.
 */
#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {
// The child gets the standard input, output and error and no other descriptor of ours: a program
// that stays behind (a DHCP client) must not hold our files and sockets open.
bool spawnChild(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // These pointers refer to the caller's strings, which outlive the spawn call; the list must
    // end in a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The posix_spawn functions return the error code itself, so 0 is success. If the close action
    // cannot be added, nothing is started.
    bool started = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                   posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}
} // namespace

int SystemProcessRunner::Run(const std::vector<std::string>& argv) {
    pid_t pid;
    if (!spawnChild(argv, &pid)) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);   // a failure, never 0
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SystemProcessRunner::Spawn(const std::vector<std::string>& argv) {
    pid_t pid;
    return spawnChild(argv, &pid);
}

int RecordingProcessRunner::Run(const std::vector<std::string>& argv) {
    calls.push_back(argv);
    // The call just recorded picks the answer: the first uses results[0]. Spawn calls are recorded
    // too and so use up a place in results.
    if (calls.size() <= results.size()) return results[calls.size() - 1];
    return defaultResult;
}

bool RecordingProcessRunner::Spawn(const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return spawnResult;
}

namespace {
std::atomic<ProcessRunner*> installedRunner{nullptr};
std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}
std::string& line() {
    static std::string l;
    return l;
}
} // namespace

ProcessRunner& TheProcessRunner() {
    static SystemProcessRunner system;
    ProcessRunner* r = installedRunner.load();
    return r ? *r : system;
}

// The pointer is not owned: the runner must stay alive until another one or nullptr replaces it.
void InstallProcessRunner(ProcessRunner* runner) { installedRunner.store(runner); }

void SetCommandLine(int argc, const char* const* argv) {
    args().assign(argv, argv + argc);
    line().clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line() += ' ';
        line() += argv[i];
    }
}

const std::vector<std::string>& CommandArgs() { return args(); }
const std::string& CommandLine() { return line(); }

bool HasOption(const char* option) { return line().find(option) != std::string::npos; }

std::string OptionValue(const char* name) {
    size_t at = line().find(name);
    if (at == std::string::npos) return {};
    // In "-xpos=100 -ypos=5", "-xpos=" is found at 0, the value starts at 6 and the blank at 9
    // ends it: "100". The first match wins.
    at += strlen(name);
    size_t end = line().find(' ', at);
    return line().substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void ExitProcess(int code) {
    // _exit does not flush stdio buffers, so pending output is written out first.
    fflush(nullptr);
    _exit(code);
}

void ExitNormally(int code) { exit(code); }

} // namespace plat
