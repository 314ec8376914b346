#pragma once
#include <string>
#include <vector>

namespace plat {

// Runs other programs from an argument vector, never through a shell.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (searched on PATH) and waits; returns its exit code, 128 + the signal number
    // when a signal ended it, or -1 when it could not be started.
    virtual int Run(const std::vector<std::string>& argv) = 0;
    // Starts argv[0] without waiting; false when it could not be started.
    virtual bool Spawn(const std::vector<std::string>& argv) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    int Run(const std::vector<std::string>& argv) override;
    bool Spawn(const std::vector<std::string>& argv) override;
};

// Records every call and answers with scripted exit codes (tests).
class RecordingProcessRunner final : public ProcessRunner {
public:
    int Run(const std::vector<std::string>& argv) override;
    bool Spawn(const std::vector<std::string>& argv) override;
    std::vector<std::vector<std::string>> calls;
    std::vector<int> results;     // answers in turn; `defaultResult` once they run out
    int defaultResult = 0;
    bool spawnResult = true;
};

ProcessRunner& TheProcessRunner();
void InstallProcessRunner(ProcessRunner* runner);   // nullptr restores the system runner

// The process's command line: the arguments as given and the whole line joined by blanks.
void SetCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& CommandArgs();
const std::string& CommandLine();     // arguments after the program name, joined by blanks
// Options are recognised as substrings anywhere in the whole command line.
bool HasOption(const char* option);
// The text after "name" up to the next blank ("-xpos=" -> "100"); empty when absent.
std::string OptionValue(const char* name);

// Ends the process at once: no destructor of a global object runs.
[[noreturn]] void ExitProcess(int code);
// Ends through the runtime's normal exit: the globals' destructors run.
[[noreturn]] void ExitNormally(int code);

} // namespace plat
