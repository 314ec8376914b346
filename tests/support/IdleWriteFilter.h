// A write filter for tests that only care about commits: the given commit entry, and every other
// entry point answering as a filter with nothing cached would.
#pragma once

#include "framework/WriteFilter.h"

inline WriteFilterApi IdleWriteFilter(int (*commit)(const wchar_t* volume, const wchar_t* path)) {
    WriteFilterApi api{};
    api.CommitFile = commit;
    api.RestoreFile = [](const wchar_t*, const wchar_t*) { return 0; };
    api.FindFirst = [](const wchar_t*, WriteFilterCacheDetail*, uint32_t*) { return 18; };
    api.FindNext = [](WriteFilterCacheDetail*, uint32_t*) { return 18; };
    api.FindClose = []() { return 0; };
    api.EnableFilter = [](const wchar_t*) { return 0; };
    api.DisableFilter = [](const wchar_t*) { return 0; };
    api.IsFilterEnabled = [](const wchar_t*, int*) { return 0; };
    return api;
}
