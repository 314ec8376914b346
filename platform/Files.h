#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct FileEntry {
    std::string name;        // the bare name, no folder
    uint64_t size = 0;
    int64_t mtime = 0;       // last write, Unix seconds
    int64_t mtimeNs = 0;     // nanoseconds within the second, to order files written in one second
};

// Lists the plain files matching a pattern "folder/name-pattern" (wildcards * and ? in the last
// component only), leaving out names that begin with '.' and folders. At most `limit` entries,
// in no particular order. '\' is accepted as a separator; a drive letter goes through the drive map.
std::vector<FileEntry> ListFiles(const std::string& pattern, size_t limit = 100000);

// Drive letters: "X:\..." maps to "<drives root>/X/...". The root defaults to "drives" in the
// working directory; the option "-drives=DIR" moves it.
void SetDrivesRoot(const std::string& root);
const std::string& DrivesRoot();

// A Windows-style or native path made native: drive letter mapped, '\' turned into '/'.
std::string NativePath(const std::string& path);

// The folder holding the program's own file (from /proc/self/exe), without a trailing '/'.
std::string ProgramFolder();
std::string ProgramPath();

// The folder part of a path without its trailing '/': "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool MakeDirectories(const std::string& path);

// Reads a whole file; false when it cannot be opened or read to its end.
bool ReadWholeFile(const std::string& path, std::string& out);

// One write() to a descriptor, through the write hook when one is set: the result and errno as
// write() gives them (a count short of size is a short write). Every file write of this layer
// goes through here.
long WriteSome(int fd, const void* data, size_t size);

// Tests install a hook in place of the system's write() to bring about full disks and short
// writes; null puts the system's call back. Same contract as write().
using FileWriteHook = long (*)(int fd, const void* data, size_t size);
void SetFileWriteHook(FileWriteHook hook);

// Writes all of the data to a descriptor, going on after interruptions; false on any failure.
bool WriteAll(int fd, const void* data, size_t size);

// Writes a file so that a crash or power loss leaves either the old file or the new one whole:
// the data go to a temporary file in the same folder, are synced, and the temporary is renamed
// over the target. False (and the old file untouched) on any failure. mode is the new file's
// permission bits: 0666 less the umask by default; any other mode is set as given (0600: a file
// only its owner may read).
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode = 0666);
inline bool WriteFileAtomic(const std::string& path, const std::string& data) {
    return WriteFileAtomic(path, data.data(), data.size());
}

} // namespace plat
