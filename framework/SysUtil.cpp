/*
 * Starts system tools and makes a few direct system calls on behalf of the rest of the program.
 * Network and power requests are built as argument lists and go through RunChecked, which turns an
 * exit code into true or false and logs a failure. RunProcess instead splits a text into arguments
 * and hands the exit code back. The update functions share one table of folders, and
 * theEmbeddedFlag picks the row at each call, so a package that the search finds is judged against
 * the same folders as long as the flag stays unchanged.
 */
#include "framework/SysUtil.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "framework/Log.h"
#include "platform/Files.h"
#include "platform/Process.h"

EmbeddedFlagInit::EmbeddedFlagInit() {
    // Linux panels run no embedded edition of the system: the flag stays false.
    theEmbeddedFlag = false;
    // Called for its side effect: the channel exists once this object is built, not just from the
    // first message on.
    SystemChannel();
}

int SystemChannel() {
    static int channel = theLog.RegisterChannel("System");
    return channel;
}

namespace {

// Blanks separate arguments; double quotes group (and are removed).
std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> args;
    std::string current;
    // inArgument is kept apart from current being non-empty so that an empty quoted argument
    // survives: a "" b gives three arguments, the middle one empty.
    bool inArgument = false, quoted = false;
    for (const char* p = line; p && *p; ++p) {
        char c = *p;
        if (c == '"') {
            // A quote may open in the middle of a word: --dir="My Files" becomes the single
            // argument --dir=My Files. A backslash is an ordinary character here and does not
            // escape a quote.
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The end of the text closes the last argument, also when a quote is still open.
    if (inArgument) args.push_back(current);
    return args;
}

// For log lines only: quotes are not put back, so an argument holding a blank reads like two.
std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Runs one command of a sequence; false (and a log line) unless it ran and exited with 0.
bool RunChecked(const std::vector<std::string>& argv) {
    int code = plat::TheProcessRunner().Run(argv);
    if (code == 0) return true;
    if (code < 0)
        theLog.Printf(SystemChannel(), "%s: could not be started", Joined(argv).c_str());
    else
        theLog.Printf(SystemChannel(), "%s: failed with exit code %d", Joined(argv).c_str(), code);
    return false;
}

// The prefix length of a dotted mask; -1 for a text that is no contiguous mask.
int PrefixLength(const char* mask) {
    in_addr a{};
    if (!mask || inet_pton(AF_INET, mask, &a) != 1) return -1;
    uint32_t m = ntohl(a.s_addr);
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n))) ++n;
    if (n < 32 && (m << n) != 0) return -1;
    return n;
}

bool IsAddress(const char* text) {
    in_addr a{};
    return text && inet_pton(AF_INET, text, &a) == 1;
}

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string folders = path;
    size_t start = 0;
    // The <= lets an empty last entry be seen: for "/bin:" the final round starts at 5, the text's
    // size, and stands for the current folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + program;
        // Folders usually carry the execute permission too, so access alone would accept one.
        if (access(candidate.c_str(), X_OK) == 0 && !plat::IsDirectory(candidate)) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

int RunProcess(const char* commandLine) {
    std::vector<std::string> argv = SplitCommandLine(commandLine);
    if (argv.empty()) return 0;
    int code = plat::TheProcessRunner().Run(argv);
    // A program that cannot be started counts as exit code 0.
    return code < 0 ? 0 : code;
}

bool SetInterfaceAddress(const char* interfaceName, const char* address, const char* mask,
                         const char* gateway) {
    const char* name = interfaceName ? interfaceName : "";
    const char* addr = address ? address : "";
    const bool dhcp = strcmp(addr, "dhcp") == 0;
    char command[600];
    if (dhcp)
        snprintf(command, sizeof command, "netsh interface ip set address \"%s\" dhcp", name);
    else
        snprintf(command, sizeof command, "netsh interface ip set address \"%s\" static %s %s %s",
                 name, addr, mask ? mask : "", gateway ? gateway : "");
    // This text is only logged, never run, so its cut at the buffer's size does not affect the
    // commands below. It is written before the checks, so a refused request shows up as well.
    theLog.Printf(SystemChannel(), "%s", command);

    // The same through the system's own tools, each argument passed as it is (no shell).
    if (!*name) {
        theLog.Printf(SystemChannel(), "SetInterfaceAddress: no interface name");
        return false;
    }
    if (dhcp) {
        std::vector<std::string> client;
        if (OnPath("dhclient")) client = {"dhclient", "-nw", name};
        else if (OnPath("udhcpc")) client = {"udhcpc", "-b", "-i", name};
        // Checked before the flush, so that without a client the interface keeps its present
        // address.
        if (client.empty()) {
            theLog.Printf(SystemChannel(), "%s: no DHCP client installed", name);
            return false;
        }
        // The client starts only after a successful flush. True means that it started properly,
        // not that a lease has arrived, since -nw and -b let it go on in the background.
        return RunChecked({"ip", "addr", "flush", "dev", name}) && RunChecked(client);
    }
    int prefix = PrefixLength(mask);
    const bool noGateway = !gateway || !*gateway || strcmp(gateway, "none") == 0;
    // All the input is checked before the first command, so a bad value leaves the interface
    // untouched.
    if (!IsAddress(addr) || prefix < 0 || (!noGateway && !IsAddress(gateway))) {
        theLog.Printf(SystemChannel(), "%s: invalid address %s %s %s", name, addr,
                      mask ? mask : "", gateway ? gateway : "");
        return false;
    }
    std::string cidr = std::string(addr) + "/" + std::to_string(prefix);
    if (!RunChecked({"ip", "addr", "flush", "dev", name})) return false;
    if (!RunChecked({"ip", "addr", "add", cidr, "dev", name})) return false;
    // The route comes last because the gateway is normally reachable only through the address just
    // added. "replace" works with or without an existing default route.
    if (!noGateway && !RunChecked({"ip", "route", "replace", "default", "via", gateway, "dev", name}))
        return false;
    return true;
}

bool ShutdownSystem(unsigned flags) {
    const char* action = nullptr;
    // Reboot wins when several flags are set: 2 and 8 together restart. SHUTDOWN_FORCE changes
    // nothing, and alone, like 0, it is refused.
    if (flags & SHUTDOWN_REBOOT) action = "reboot";
    else if (flags & (SHUTDOWN_SHUTDOWN | SHUTDOWN_POWEROFF)) action = "poweroff";
    if (!action) {
        theLog.Printf(SystemChannel(), "ShutdownSystem(0x%X): not supported", flags);
        return false;
    }
    return RunChecked({"systemctl", action});
}

bool RebootSystem() { return ShutdownSystem(SHUTDOWN_REBOOT); }

bool FlushVolume(const char* path) {
    std::string root;
    if (path && isalpha(uint8_t(path[0])) && path[1] == ':')
        root = plat::NativePath(std::string(1, path[0]) + ":/");
    else
        root = path && *path ? plat::NativePath(path) : ".";
    int fd = open(root.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // syncfs flushes the whole file system holding the open descriptor, so read access to the
        // root is enough.
        syncfs(fd);
        close(fd);
    }
    return true;
}

FileInfo* ListFiles(const char* pattern, int* count) {
    std::vector<plat::FileEntry> found = plat::ListFiles(pattern ? pattern : "");
    // Set before the early return, so the caller gets 0 together with the nullptr.
    if (count) *count = int(found.size());
    if (found.empty()) return nullptr;
    auto* files = new FileInfo[found.size()];
    for (size_t i = 0; i < found.size(); ++i) {
        snprintf(files[i].name, sizeof files[i].name, "%s", found[i].name.c_str());
        files[i].size = int64_t(found[i].size);
        files[i].lastWrite = uint32_t(found[i].mtime);
    }
    return files;
}

namespace {
const char* const kDevelopmentUpdateFolders[] = {"KX-Framework/Updates", "./Updates", nullptr};
const char* const kTargetUpdateFolders[] = {"C:/Updates", nullptr};
// Indexed by theEmbeddedFlag, so the order of the two rows matters; each list ends at its nullptr.
const char* const* const kUpdateFolders[2] = {kDevelopmentUpdateFolders, kTargetUpdateFolders};

// The number at the start of text, read as "%d" reads it (blanks and a sign first, what follows
// the digits ignored); false when there is none or it lies beyond an int: no package then.
bool ReadPackageNumber(const char* text, int& number) {
    // strtoll reports overflow through errno but never clears it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    number = int(v);
    return true;
}
} // namespace

int FindUpdatePackage(const char* name, const char* extension, std::string* outPath) {
    int best = 0;
    const size_t nameLength = strlen(name);
    for (const char* const* folder = kUpdateFolders[theEmbeddedFlag ? 1 : 0]; *folder; ++folder) {
        std::string pattern = std::string(*folder) + "\\" + name + "-*." + extension;
        for (const plat::FileEntry& file : plat::ListFiles(pattern)) {
            int number = 0;
            // Skips the name and its '-': with the name "App", "App-12.zip" is read from "12.zip"
            // and gives 12. "App-Extra-3.zip" matches the pattern too, but has no number at that
            // place and is passed over.
            if (!ReadPackageNumber(file.name.c_str() + nameLength + 1, number)) continue;
            // Compared as numbers, so 10 beats 9. On a tie the package found first stays, and
            // numbers of 0 or below are never chosen.
            if (number > best) {
                best = number;
                // The drive map applies, so the path opens as it is.
                if (outPath) *outPath = plat::NativePath(std::string(*folder) + "/" + file.name);
            }
        }
    }
    return best;
}

bool IsInUpdateFolder(const std::string& path) {
    const std::string p = plat::NativePath(path);
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= p.size()) return false;
    const std::string name = p.substr(slash + 1);
    // These would rebuild to an equal path below although they name folders.
    if (name == "." || name == "..") return false;
    for (const char* const* folder = kUpdateFolders[theEmbeddedFlag ? 1 : 0]; *folder; ++folder)
        if (plat::NativePath(std::string(*folder) + "/" + name) == p) return true;
    return false;
}
