#pragma once
// Operating-system services: processes, network addresses, power, volumes, files, updates.
#include <cstdint>
#include <string>

// True on the target panel image, false on a development PC (always false on Linux unless a
// test sets it to reach the target's roads).
extern bool theEmbeddedFlag;

// Sets theEmbeddedFlag and registers the "System" channel; one global of it runs before main.
struct EmbeddedFlagInit {
    EmbeddedFlagInit();
};

// The log channel "System" of these services.
int SystemChannel();

// Runs a command line and waits for its end. The line is split into arguments (blanks separate,
// double quotes group and are removed) and started without a shell. Returns the exit code; 0 when
// the program cannot be started.
int RunProcess(const char* commandLine);

// Sets the address of a network interface: `address` "dhcp" (mask and gateway are then not
// looked at) or a static address with its mask and gateway ("none" or empty: no gateway).
// True only when every command it ran succeeded; a failure is logged on "System".
bool SetInterfaceAddress(const char* interfaceName, const char* address, const char* mask,
                         const char* gateway);

// Shutdown flags.
enum : unsigned {
    SHUTDOWN_LOGOFF = 0,
    SHUTDOWN_SHUTDOWN = 1,
    SHUTDOWN_REBOOT = 2,
    SHUTDOWN_FORCE = 4,
    SHUTDOWN_POWEROFF = 8,
};
// Powers the system off or (SHUTDOWN_REBOOT) restarts it; false when the system refused.
bool ShutdownSystem(unsigned flags);
bool RebootSystem();

// Flushes the file system that holds the drive named by the path's first character ("D:\...");
// a path without a drive letter flushes the file system holding that path. Always true.
bool FlushVolume(const char* path);

// One file of ListFiles.
struct FileInfo {
    char name[256];
    int64_t size;
    uint32_t lastWrite;      // seconds since 1970, UTC
};
// Every plain file matching the pattern (names beginning with '.' and folders left out).
// Returns an array that the caller frees with delete[], or nullptr (count 0) when none matched.
FileInfo* ListFiles(const char* pattern, int* count);

// Searches the update folders for "<name>-<number>.<extension>" and returns the highest number
// (0 when none). With `outPath`, the path of that file (a path to open as it is) is stored there;
// it is left as it was when nothing matched.
int FindUpdatePackage(const char* name, const char* extension, std::string* outPath = nullptr);
// True when the path names a file directly inside one of the update folders (as
// FindUpdatePackage gives it), so that nothing else is taken for an update package.
bool IsInUpdateFolder(const std::string& path);
