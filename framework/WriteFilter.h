#pragma once
// The write-filter hook: files that must survive a reboot are committed right after writing.
// Linux has no write filter: the loader logs "Write Filter not available!" and commits do nothing.
// The entry points are a table so that tests can install a filter of their own.
#include <cstdint>

// One file that the write filter holds (one record of a listing).
struct WriteFilterCacheDetail {
    uint32_t cacheSize;
    uint32_t openHandleCount;
    uint32_t fileNameLength;     // in characters
    wchar_t fileName[260];       // volume-relative, zero-ended
};

// The write filter's entry points, in the order they are looked up. Each returns 0 on success.
struct WriteFilterApi {
    int (*CommitFile)(const wchar_t* volume, const wchar_t* path);
    int (*RestoreFile)(const wchar_t* volume, const wchar_t* path);
    int (*FindFirst)(const wchar_t* volume, WriteFilterCacheDetail* detail, uint32_t* size);
    int (*FindNext)(WriteFilterCacheDetail* detail, uint32_t* size);
    int (*FindClose)();
    int (*EnableFilter)(const wchar_t* volume);
    int (*DisableFilter)(const wchar_t* volume);
    int (*IsFilterEnabled)(const wchar_t* volume, int* enabled);
};

struct WriteFilterState {
    bool available = false;
    int channel = 0;             // "Fbwf"
    WriteFilterApi api{};
};

extern WriteFilterState theWriteFilter;

// Registers the "Fbwf" channel and looks for the write filter; runs once before main.
void LoadWriteFilter();
struct WriteFilterLoader {
    WriteFilterLoader() { LoadWriteFilter(); }
};

// Installs a write filter's entry points (tests); available only when all eight are present.
// nullptr removes it again.
void InstallWriteFilter(const WriteFilterApi* api);

// Commits a freshly written file; 0 on success or when no write filter is present.
int CommitFile(const char* path, bool restore = false);
// Commits every file that the write filter holds under the prefix; always 0.
int CommitTree(const char* prefix);
