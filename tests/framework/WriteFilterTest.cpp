// The write-filter hook: commit paths, order of the calls, failures and the loader's lines.
#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/Log.h"
#include "framework/WriteFilter.h"
#include "platform/Files.h"
#include "support/TempFolder.h"

namespace {

// Checks how commits and restores reach the write filter, and what gets logged, with no real
// filter present. The fixture points the drives root at a temporary folder, enters C's App folder
// there and installs a table of entry points that writes the file and listing calls into a
// Recorder and answers with the statuses the test has set. Those functions take no context
// argument, so they find the current test's Recorder through the global rec, which has to be set
// before the table is used. The tests compare whole call lists, so the order and any extra call
// count too.
struct Call {
    std::string op;
    std::wstring volume, path;
    bool operator==(const Call&) const = default;
};

// A write filter that records every call and answers with scripted statuses.
struct Recorder {
    std::vector<Call> calls;
    int commitStatus = 0, restoreStatus = 0, findFirstStatus = 0;
    std::vector<std::wstring> held;   // the files the filter holds, in listing order
    size_t next = 0;
};
Recorder* rec = nullptr;

// Serves both findFirst and findNext. Handing out a name moves rec->next on, and findFirst does
// not reset it, so a second listing in the same test would go on where the first stopped.
int Fill(WriteFilterCacheDetail* detail, uint32_t* size) {
    if (rec->next >= rec->held.size()) return 18;   // no more files
    // The caller has to pass the structure's size on each call that yields a file.
    EXPECT_EQ(*size, sizeof *detail);
    const std::wstring& name = rec->held[rec->next++];
    wcsncpy(detail->fileName, name.c_str(), 259);
    // The length counts characters, not bytes.
    detail->fileNameLength = uint32_t(name.size());
    return 0;
}

// The lambdas capture nothing, so they convert to plain function pointers, and their order has to
// follow the fields of WriteFilterApi. The last three answer 0 without being recorded, so the call
// lists show nothing of them.
const WriteFilterApi kRecording = {
    [](const wchar_t* v, const wchar_t* p) {
        rec->calls.push_back({"commit", v, p});
        return rec->commitStatus;
    },
    [](const wchar_t* v, const wchar_t* p) {
        rec->calls.push_back({"restore", v, p});
        return rec->restoreStatus;
    },
    [](const wchar_t* v, WriteFilterCacheDetail* d, uint32_t* size) {
        rec->calls.push_back({"findFirst", v, L""});
        // A scripted failure returns before Fill, so no detail is written and no held name is used
        // up.
        if (rec->findFirstStatus) return rec->findFirstStatus;
        return Fill(d, size);
    },
    [](WriteFilterCacheDetail* d, uint32_t* size) {
        rec->calls.push_back({"findNext", L"", L""});
        return Fill(d, size);
    },
    []() {
        rec->calls.push_back({"findClose", L"", L""});
        return 0;
    },
    [](const wchar_t*) { return 0; },
    [](const wchar_t*) { return 0; },
    [](const wchar_t*, int*) { return 0; },
};

class WriteFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = &recorder;
        ASSERT_TRUE(m_Temp.Made());
        m_Folder = m_Temp.Path();
        // Kept so that TearDown can put it back, as the setting outlives the test.
        m_DrivesRoot = plat::DrivesRoot();
        plat::SetDrivesRoot(m_Folder + "/drives");
        std::filesystem::create_directories(m_Folder + "/drives/C/App");
        ASSERT_TRUE(m_Inside.Enter(m_Folder + "/drives/C/App"));
        InstallWriteFilter(&kRecording);
        // Taken last, so that lines logged during the installation stay out of FbwfLines().
        m_Mark = theLog.WriteCount();
    }
    void TearDown() override {
        // The recording table goes first, because its functions work through rec, which ends up
        // null. The temporary folder is left before it is removed.
        InstallWriteFilter(nullptr);
        plat::SetDrivesRoot(m_DrivesRoot);
        EXPECT_TRUE(m_Inside.Leave());
        EXPECT_TRUE(m_Temp.Remove());
        rec = nullptr;
    }
    std::vector<std::string> FbwfLines() const {
        std::vector<std::string> lines;
        for (int32_t i = m_Mark; i < theLog.WriteCount(); ++i)
            if (std::string(theLog.ChannelName(theLog.Entry(i).channel)) == "Fbwf")
                lines.push_back(theLog.Entry(i).text);
        return lines;
    }

    Recorder recorder;
    std::string m_Folder;

private:
    TempFolder m_Temp{"writefilter-test-"};
    ScopedChdir m_Inside;
    std::string m_DrivesRoot;
    int32_t m_Mark = 0;
};

TEST_F(WriteFilterTest, CommitFilePathsOnVolumeC) {
    ASSERT_TRUE(theWriteFilter.available);
    struct Case {
        const char* path;
        const wchar_t* committed;
    } cases[] = {
        {"Settings.par", L"\\App\\Settings.par"},                 // a file of the working directory
        {"C:/Windows/Fonts/a.ttf", L"\\Windows\\Fonts\\a.ttf"},
        {"D:\\VQBackup\\b.jpx", L"\\VQBackup\\b.jpx"},              // always on C:
        {"DeviceConfigs/debug.dat", L"DeviceConfigs\\debug.dat"},   // a folder: not completed
        {"\\Firmware\\RIQ112-3.mhx", L"\\Firmware\\RIQ112-3.mhx"},
        {"Température.par", L"\\App\\Temp\u00e9rature.par"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        recorder.calls.clear();
        EXPECT_EQ(CommitFile(c.path), 0);
        // One commit and no restore, since restoring has to be asked for. The accented letter must
        // arrive as one wide character, not as two UTF-8 bytes.
        EXPECT_EQ(recorder.calls, (std::vector<Call>{{"commit", L"C:", c.committed}}));
    }
    // The working directory at the root of C:, and one outside the drive map.
    ASSERT_EQ(chdir((m_Folder + "/drives/C").c_str()), 0);
    recorder.calls.clear();
    CommitFile("users.dat");
    ASSERT_EQ(chdir(m_Folder.c_str()), 0);
    CommitFile("admins.dat");
    // Widening byte by byte matches only while the temporary path is plain ASCII.
    std::wstring outside(m_Folder.begin(), m_Folder.end());
    for (auto& ch : outside)
        if (ch == L'/') ch = L'\\';
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{"commit", L"C:", L"\\users.dat"},
                                                 {"commit", L"C:", outside + L"\\admins.dat"}}));
    EXPECT_TRUE(FbwfLines().empty());
}

TEST_F(WriteFilterTest, CommitFileWithRestoreAndFailures) {
    struct Case {
        const char* what;
        bool restore;
        int commitStatus, restoreStatus;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"commit only", false, 0, 0, 0, {}},
        {"commit and restore", true, 0, 0, 0, {}},
        {"a failed commit is logged and returned", false, 5, 0, 5, {"Settings.par Commit failed: 5"}},
        {"with restore, the restore's status counts", true, 5, 0, 0, {"Settings.par Commit failed: 5"}},
        {"a failed restore", true, 0, 7, 7, {"Settings.par Restore failed: 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.calls.clear();
        recorder.commitStatus = c.commitStatus;
        recorder.restoreStatus = c.restoreStatus;
        // The log keeps growing over the cases, so each one compares only the lines past this
        // count.
        std::vector<std::string> before = FbwfLines();
        EXPECT_EQ(CommitFile("Settings.par", c.restore), c.result);
        std::vector<Call> expected{{"commit", L"C:", L"\\App\\Settings.par"}};
        // The restore is expected even after a failed commit: with statuses 5 and 0 the result is
        // 0, and the failure shows only in the log.
        if (c.restore) expected.push_back({"restore", L"C:", L"\\App\\Settings.par"});
        EXPECT_EQ(recorder.calls, expected);
        std::vector<std::string> lines = FbwfLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before.size()), lines.end()), c.lines);
    }
}

TEST_F(WriteFilterTest, CommitTreeCommitsAndRestoresTheFilesUnderThePrefix) {
    // Only the first and fourth names match. The comparison minds upper and lower case, which
    // drops \firmware, and the prefix has to end at a separator, which drops \FirmwareOld.
    recorder.held = {L"\\Firmware\\RIQ112-3.mhx", L"\\Other\\x.dat", L"\\firmware\\lower.mhx",
                     L"\\Firmware\\sub\\RIQ204M-2.mhx", L"\\FirmwareOld\\y"};
    recorder.restoreStatus = 9;
    // The drive, the slash and the trailing backslash must not hinder the match. Each failed
    // restore is logged, but it neither ends the listing nor changes the result.
    EXPECT_EQ(CommitTree("C:/Firmware\\"), 0);
    // Five names take one findFirst and five findNext calls; the last one answers 18, which ends
    // the listing without a log line.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{
                                  {"findFirst", L"C:", L""},
                                  {"commit", L"C:", L"\\Firmware\\RIQ112-3.mhx"},
                                  {"restore", L"C:", L"\\Firmware\\RIQ112-3.mhx"},
                                  {"findNext", L"", L""},
                                  {"findNext", L"", L""},
                                  {"findNext", L"", L""},
                                  {"commit", L"C:", L"\\Firmware\\sub\\RIQ204M-2.mhx"},
                                  {"restore", L"C:", L"\\Firmware\\sub\\RIQ204M-2.mhx"},
                                  {"findNext", L"", L""},
                                  {"findNext", L"", L""},
                                  {"findClose", L"", L""},
                              }));
    EXPECT_EQ(FbwfLines(), (std::vector<std::string>{"\\Firmware\\RIQ112-3.mhx Restore failed: 9",
                                                     "\\Firmware\\sub\\RIQ204M-2.mhx Restore failed: 9"}));

    recorder.calls.clear();
    // The listing is closed even though findFirst failed, and the status 6 goes to the log, not to
    // the caller.
    recorder.findFirstStatus = 6;
    EXPECT_EQ(CommitTree("\\Firmware"), 0);
    EXPECT_EQ(recorder.calls,
              (std::vector<Call>{{"findFirst", L"C:", L""}, {"findClose", L"", L""}}));
    EXPECT_EQ(FbwfLines().back(), "DL_FbwfFindFirst failed 6");
}

TEST_F(WriteFilterTest, WithoutAWriteFilterNothingIsCalled) {
    WriteFilterApi incomplete = kRecording;
    incomplete.IsFilterEnabled = nullptr;   // one entry point missing is as good as none
    InstallWriteFilter(&incomplete);
    EXPECT_FALSE(theWriteFilter.available);
    // With restore on, the result would be the restore's 0 in any case. The skip is proved by the
    // empty call list and by the log, where a commit answering 5 would leave a line.
    recorder.commitStatus = 5;
    EXPECT_EQ(CommitFile("Settings.par", true), 0);
    EXPECT_EQ(CommitTree("\\Firmware"), 0);
    EXPECT_TRUE(recorder.calls.empty());

    LoadWriteFilter();
    EXPECT_FALSE(theWriteFilter.available);
    // The exact list also shows that the incomplete table and the skipped calls above logged
    // nothing on this channel.
    EXPECT_EQ(FbwfLines(), (std::vector<std::string>{"Loading library...", "Write Filter not available!"}));
    EXPECT_EQ(CommitFile("Settings.par"), 0);
    EXPECT_TRUE(recorder.calls.empty());
}

} // namespace
