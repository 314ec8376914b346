#include "framework/WriteFilter.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "framework/Log.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

WriteFilterState theWriteFilter;

namespace {

const wchar_t kVolume[] = L"C:";

// The working directory as a path on volume C: without the drive. The drive map places C: in a
// folder; a working directory inside it is given relative to that folder, any other as it is.
std::string WorkingDirectoryOnVolume() {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    std::string dir = cwd;
    char root[PATH_MAX];
    if (realpath(plat::NativePath("C:/").c_str(), root)) {
        size_t n = strlen(root);
        if (dir.compare(0, n, root) == 0 && (dir.size() == n || dir[n] == '/'))
            dir = dir.substr(n);
    }
    return dir;
}

// The volume-relative path that the write filter takes: the drive dropped, '/' turned into '\'.
// With `workingDirectory`, a bare file name is a file of the working directory.
std::wstring VolumePath(const char* path, bool workingDirectory) {
    std::string out;
    if (workingDirectory && !strpbrk(path, "/\\")) out = WorkingDirectoryOnVolume() + "\\";
    const char* colon = strchr(path, ':');
    out += colon ? colon + 1 : path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return plat::DecodeUtf8(out);
}

bool Complete(const WriteFilterApi& api) {
    return api.CommitFile && api.RestoreFile && api.FindFirst && api.FindNext && api.FindClose &&
           api.EnableFilter && api.DisableFilter && api.IsFilterEnabled;
}

} // namespace

void LoadWriteFilter() {
    theWriteFilter.channel = theLog.RegisterChannel("Fbwf");
    theLog.Printf(theWriteFilter.channel, "Loading library...");
    // This system has no write filter: nothing to look up.
    theWriteFilter.api = WriteFilterApi{};
    theWriteFilter.available = false;
    theLog.Printf(theWriteFilter.channel, "Write Filter not available!");
}

void InstallWriteFilter(const WriteFilterApi* api) {
    theWriteFilter.channel = theLog.RegisterChannel("Fbwf");
    theWriteFilter.api = api ? *api : WriteFilterApi{};
    theWriteFilter.available = Complete(theWriteFilter.api);
}

namespace {

// Commits one file on C: (and restores it too with `restore`), each failure logged under the name
// `shown`; the status of the last call.
int CommitOne(const char* shown, const wchar_t* file, bool restore) {
    const WriteFilterApi& api = theWriteFilter.api;
    int status = api.CommitFile(kVolume, file);
    if (status != 0) theLog.Printf(theWriteFilter.channel, "%s Commit failed: %d", shown, status);
    if (!restore) return status;
    status = api.RestoreFile(kVolume, file);
    if (status != 0) theLog.Printf(theWriteFilter.channel, "%s Restore failed: %d", shown, status);
    return status;
}

} // namespace

int CommitFile(const char* path, bool restore) {
    if (!path || !theWriteFilter.available) return 0;
    return CommitOne(path, VolumePath(path, true).c_str(), restore);
}

int CommitTree(const char* prefix) {
    if (!theWriteFilter.available || !prefix) return 0;
    const WriteFilterApi& api = theWriteFilter.api;
    std::wstring start = VolumePath(prefix, false);
    WriteFilterCacheDetail detail{};
    uint32_t size = sizeof detail;
    int status = api.FindFirst(kVolume, &detail, &size);
    if (status != 0) theLog.Printf(theWriteFilter.channel, "DL_FbwfFindFirst failed %d", status);
    while (status == 0) {
        detail.fileName[sizeof detail.fileName / sizeof detail.fileName[0] - 1] = 0;
        std::wstring name = detail.fileName;
        if (name.compare(0, start.size(), start) == 0)
            CommitOne(plat::EncodeUtf8(name).c_str(), name.c_str(), true);
        detail = WriteFilterCacheDetail{};
        size = sizeof detail;
        status = api.FindNext(&detail, &size);
    }
    api.FindClose();
    return 0;
}
