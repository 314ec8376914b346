/*
 * Maps Windows-style paths onto the native tree and does the file work on the result: listing,
 * testing, creating folders, reading and replacing files. The functions that open, test or list by
 * path call NativePath themselves, so callers may pass either form; FolderOf looks for '/' alone
 * and needs a mapped path. Data to be saved goes from WriteFileAtomic through WriteAll to
 * WriteSome, which picks the system call or the hook. The drives root is a plain shared string, so
 * set it before other threads use paths.
 */
#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {
// Built on first use, so constructors of global objects may map paths in whatever order they run.
std::string& drivesRoot() {
    static std::string root = "drives";
    return root;
}
} // namespace

void SetDrivesRoot(const std::string& root) { drivesRoot() = root; }
const std::string& DrivesRoot() { return drivesRoot(); }

std::string NativePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // With the default root, "c:\log\a.txt" is "c:/log/a.txt" by now and ends as
    // "drives/C/log/a.txt"; a bare "C:" gives "drives/C".
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        char letter = char(p[0] & ~0x20);
        std::string rest = p.substr(2);
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        p = drivesRoot() + "/" + std::string(1, letter) + rest;
    }
    return p;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<FileEntry> ListFiles(const std::string& pattern, size_t limit) {
    std::vector<FileEntry> out;
    std::string p = NativePath(pattern);
    std::string folder = FolderOf(p), mask = p.substr(p.rfind('/') + 1);   // npos + 1 is 0
    DIR* dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (out.size() >= limit) break;
        if (e->d_name[0] == '.') continue;
        if (fnmatch(mask.c_str(), e->d_name, 0) != 0) continue;
        std::string full = folder + "/" + e->d_name;
        struct stat st;
        // stat follows links, so a link to a plain file is listed; a file deleted since readdir
        // fails here and is passed over.
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(FileEntry{e->d_name, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                int64_t(st.st_mtim.tv_nsec)});
    }
    closedir(dir);
    return out;
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, size_t(n));
}

std::string ProgramFolder() { return FolderOf(ProgramPath()); }

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
    std::string p = NativePath(path);
    // Starting at 1 skips the empty part before a leading '/': "/a/b" makes "/a" at i = 2 and
    // "/a/b" at i = 4.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            // EEXIST also comes back for a plain file of that name; the closing IsDirectory check
            // refuses that.
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    return IsDirectory(p);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    FILE* f = fopen(NativePath(path).c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread gives 0 at the end and on an error alike; only ferror tells them apart, and it needs
    // the stream still open.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

namespace {
std::atomic<FileWriteHook> writeHook{nullptr};
} // namespace

void SetFileWriteHook(FileWriteHook hook) { writeHook.store(hook); }

long WriteSome(int fd, const void* data, size_t size) {
    // Loaded once into a local, so a hook removed by another thread after the test cannot turn
    // this into a call through null.
    if (FileWriteHook hook = writeHook.load(std::memory_order_acquire)) return hook(fd, data, size);
    return long(write(fd, data, size));
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long w = WriteSome(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure; retrying it could loop forever.
        if (w <= 0) return false;
        p += w;
        size -= size_t(w);
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode) {
    std::string target = NativePath(path);
    std::string tmp = target + ".tmp~";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return false;
    // A temporary left behind keeps its old mode, and open applies the umask: set the one asked
    // for before any data go in.
    if (mode != 0666 && fchmod(fd, mode_t(mode)) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    bool ok = WriteAll(fd, data, size);
    // The sync must come before the rename, or a power loss could leave the new name on disk
    // without its data.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target already holds the new data, so a failure from here on does not change the result.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

} // namespace plat
