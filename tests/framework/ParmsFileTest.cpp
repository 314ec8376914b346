// The parameter registry: loading and saving the group files, and the saver thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/TempFolder.h"

namespace {

// Binary mode keeps the line ends as they are on disk. A file that can't be opened reads as an
// empty string, so a missing file and an empty one look the same to the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces an existing file. Binary mode keeps a "\r\n" in the test data as it is, and the
// stream's destructor closes the file before the function returns, so a Load straight afterwards
// sees all of it.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Names starting with a point are skipped, which also drops "." and "..". The list is sorted
// because readdir gives no fixed order, so tests can compare it with a literal. A leftover such as
// "Settings.par.tmp~" would show up here.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The keys stand in sorted order, not in the order Declare creates them, because that is how a
// save writes them. The same text can therefore be the input of a load and the expected result of
// a save.
const char* const DEFAULT_SETTINGS =
    "Settings.Language=0\n"
    "Settings.Name=Dryer\n"
    "Settings.Temperatura1=60\n";

// The dryer's three groups in small: a fresh folder, a registry of its own and a recording
// file writer (it writes through the normal atomic write unless told to fail).
class ParmsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Made());
        dir = folder.Path();
    }
    // The parameters go before the registry they were built with, since a parameter's destruction
    // also takes it out of the registry's lookups. The folder is removed last, when this registry
    // can no longer write into it.
    void TearDown() override {
        parms.clear();
        reg.reset();
        folder.Remove();
    }

    // Declares the parameters into a new registry; `saver` starts the saver thread on Load.
    void Declare(bool saver = false) {
        // Assigning here destroys an earlier registry, so a test that calls this a second time
        // must clear `parms` first.
        reg = std::make_unique<Parms>(nullptr, saver);
        reg->SetFolder(dir);
        reg->SetSaverPriority(plat::ThreadPriority::Normal);   // an idle-only thread may starve here
        // The name is recorded before the failure check, so refused attempts are listed too. The
        // lock is needed because the writer also runs on the saver thread. Only the part after the
        // last '/' is kept: "/tmp/x/Settings.par" becomes "Settings.par".
        reg->SetFileWriter([this](const std::string& path, const std::string& data) {
            std::lock_guard<std::mutex> l(writesMutex);
            writes.push_back(path.substr(path.rfind('/') + 1));
            if (failWrites) return false;
            return plat::WriteFileAtomic(path, data);
        });
        Parms* r = reg.get();
        // The variables start at 0 so that a value a test finds after Load must have come from the
        // parameter and not from an earlier round.
        temp = 0;
        language = 0;
        speed = 0;
        kp = 0;
        // The three numbers are minimum, default and maximum: 0, 60 and 180 here. The part of the
        // key before the first point selects the file, so "PID.stacco.kp" belongs to PID.par.
        parms.push_back(std::make_unique<Parm>("Settings.Temperatura1", int16_t(0), int16_t(60), int16_t(180), &temp, 10, "%.0lf", r));
        parms.push_back(std::make_unique<Parm>("Settings.Language", uint8_t(0), uint8_t(0), uint8_t(3), &language, 1, nullptr, "%.0lf", r));
        parms.push_back(std::make_unique<Parm>("Settings.Name", "Dryer", 0, "%s", nullptr, r));
        parms.push_back(std::make_unique<Parm>("Motion.KMotTappeto", 0.5, 1.25, 2.0, &speed, 20, "%.3lf", r));
        parms.push_back(std::make_unique<Parm>("PID.stacco.kp", 0.0f, 0.37f, 10.0f, &kp, 0, "%.2lf", r));
        // Without a name it belongs to no group and reaches no file; the group counts in the tests
        // leave it out.
        parms.push_back(std::make_unique<Parm>("", int16_t(0), int16_t(0), int16_t(9), &unnamed, 30, "%.0lf", r));
    }

    // The default texts for Motion and PID equal those parameters' declared defaults, so a test
    // that only cares about Settings starts with the other two groups unmarked. Stored
    // floating-point values have six decimals, whatever display format the parameter has.
    void WriteAll(const std::string& settings, const std::string& motion = "Motion.KMotTappeto=1.250000\n",
                  const std::string& pid = "PID.stacco.kp=0.370000\n") {
        writeFile(dir + "/Settings.par", settings);
        writeFile(dir + "/Motion.par", motion);
        writeFile(dir + "/PID.par", pid);
    }

    // The files with the defaults, the registry loaded and its saver waiting for its first round.
    void StartSaver() {
        WriteAll(DEFAULT_SETTINGS);
        Declare(true);
        ASSERT_TRUE(reg->Load());
        ASSERT_TRUE(reg->SaverRunning());
        // The saver must have reached its wait before a test moves the virtual clock, or the
        // advance could pass before the ten seconds have begun to count. The arguments are the
        // phase, the number of rounds done and a time limit in milliseconds.
        ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 0, 5000));
    }

    // An unknown key gives nullptr, and the tests use the result without checking, so pass only
    // keys that Declare has created.
    Parm* P(const char* key) { return reg->FindByName(key); }
    // Indexes follow the sorted groups: 0 is Motion, 1 is PID, 2 is Settings. The count is of
    // changes since the last successful save, not of different parameters.
    int Modified(int group) { return reg->Groups()[group].m_Modified.load(); }
    // Returns a copy made under the lock, because the saver thread may be adding to the list
    // meanwhile.
    std::vector<std::string> Writes() {
        std::lock_guard<std::mutex> l(writesMutex);
        return writes;
    }
    std::string File(const char* name) { return readFile(dir + "/" + name); }

    TempFolder folder{"parms-test-"};
    std::string dir;
    std::unique_ptr<Parms> reg;
    std::vector<std::unique_ptr<Parm>> parms;
    // Parameters are given the addresses of these variables; TearDown clears `parms` before the
    // members go.
    int16_t temp = 0, unnamed = 0;
    uint8_t language = 0;
    double speed = 0;
    float kp = 0;
    std::mutex writesMutex;
    std::vector<std::string> writes;
    std::atomic<bool> failWrites{false};
};

// Stops a registry's saver at the end of a scope (before a virtual clock declared earlier goes).
struct StopSaverFirst {
    // A reference to the pointer, not to the registry: the guard is created while `reg` is still
    // empty and must see the registry that Declare puts there later.
    std::unique_ptr<Parms>& reg;
    ~StopSaverFirst() {
        if (reg) reg->StopSaver();
    }
};

} // namespace

TEST_F(ParmsFiles, NoFilesMarksEveryGroupAndTheSaveWritesTheDefaults) {
    Declare();
    // With no file to read, each named parameter counts as one change to its group, which gives 1,
    // 1 and 3 below. The unnamed one adds nothing.
    EXPECT_FALSE(reg->Load());
    ASSERT_EQ(reg->GroupCount(), 3);
    // Groups in the order of the sorted index.
    EXPECT_STREQ(reg->Groups()[0].m_Name, "Motion.par");
    EXPECT_STREQ(reg->Groups()[1].m_Name, "PID.par");
    EXPECT_STREQ(reg->Groups()[2].m_Name, "Settings.par");
    EXPECT_STREQ(reg->Groups()[3].m_Name, "");   // the end of the table
    EXPECT_EQ(Modified(0), 1);
    EXPECT_EQ(Modified(1), 1);
    EXPECT_EQ(Modified(2), 3);

    EXPECT_TRUE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), DEFAULT_SETTINGS);
    EXPECT_EQ(File("Motion.par"), "Motion.KMotTappeto=1.250000\n");
    EXPECT_EQ(File("PID.par"), "PID.stacco.kp=0.370000\n");
    EXPECT_EQ(Modified(2), 0);
    // Nothing but the three files: no temporary left behind.
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"Motion.par", "PID.par", "Settings.par"}));
    // A second save has nothing to do.
    EXPECT_TRUE(reg->SaveModified(true));
    // Still the three writes of the first save: even the checked save found every variable equal
    // to what was saved.
    EXPECT_EQ(Writes().size(), 3u);
}

TEST_F(ParmsFiles, StoredValuesAreTakenWithoutMarkingTheGroup) {
    // Only the first, fourth and last lines may take effect. The overlong line repeats the
    // Temperatura1 key on purpose: had any of its digits been taken, the 75 read before it would
    // not survive.
    WriteAll("Settings.Temperatura1=75\r\n"       // a file saved with Windows line ends
             "a line without an equals sign\n"
             "Unknown.Key=5\n"
             "Settings.Name=Line 2 = east\n"     // the value is everything after the first '='
             "Settings.Temperatura1=" + std::string(300, '1') + "\n"   // longer than a line may be
             "Settings.Language=2");            // the last line keeps its last character
    Declare();
    EXPECT_TRUE(reg->Load());
    EXPECT_EQ(temp, 75);
    EXPECT_EQ(language, 2);
    EXPECT_STREQ(P("Settings.Name")->m_Text, "Line 2 = east");
    EXPECT_DOUBLE_EQ(P("Settings.Temperatura1")->CurrentValue(), 75);
    // The backup has to follow the loaded value as well; the checked save further down must find
    // no difference and write nothing.
    EXPECT_DOUBLE_EQ(P("Settings.Temperatura1")->m_Backup, 75);
    for (int g = 0; g < reg->GroupCount(); ++g) EXPECT_EQ(Modified(g), 0) << g;
    EXPECT_TRUE(reg->SaveModified(true));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(ParmsFiles, RefusedStoredValuesComeBackAsTheDefaultAndAreWrittenBack) {
    // One value above the maximum of 180 and others that are no usable number. "nan" deserves its
    // own case because every ordered comparison with it is false, so a plain test for "below
    // minimum or above maximum" would let it through.
    const char* const bad[] = {"500", "abc", "nan", ""};
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        // The old parameters must go before Declare replaces their registry, and the list of
        // writes is emptied so that each round counts only its own.
        parms.clear();
        writes.clear();
        WriteAll(std::string("Settings.Language=1\nSettings.Name=Dryer\nSettings.Temperatura1=") + value + "\n");
        Declare();
        // A refused value doesn't make Load fail; it only marks the group, so that the next save
        // replaces the bad text with the default.
        EXPECT_TRUE(reg->Load());
        EXPECT_EQ(temp, 60);
        EXPECT_DOUBLE_EQ(P("Settings.Temperatura1")->CurrentValue(), 60);
        EXPECT_STREQ(P("Settings.Temperatura1")->GetText(), "60");
        EXPECT_EQ(language, 1);   // the group's other values are kept
        EXPECT_TRUE(reg->SaveModified(true));
        EXPECT_EQ(Writes(), std::vector<std::string>{"Settings.par"});
        EXPECT_EQ(File("Settings.par"),
                  "Settings.Language=1\nSettings.Name=Dryer\nSettings.Temperatura1=60\n");
    }
}

TEST_F(ParmsFiles, ADefaultOutsideItsOwnRangeIsNotRewrittenAtEveryLoad) {
    // Declared with its default below its minimum: the stored default is refused at every
    // load, but the file already holds what the parameter keeps, so nothing is written.
    Parms r(nullptr, false);
    r.SetFolder(dir);
    std::vector<std::string> written;
    r.SetFileWriter([&](const std::string& path, const std::string& data) {
        written.push_back(path.substr(path.rfind('/') + 1));
        return plat::WriteFileAtomic(path, data);
    });
    double k = 0, gain = 0;
    // The minimum is 1.01 but the default is 1.0. The stored 1.000000 is refused, the parameter
    // falls back to 1.0, and that equals the file's value, so the group stays unmarked. Both
    // parameters are declared after `r` and so are destroyed before it.
    Parm terzo("Motion.KMotTerzo", 1.01, 1.0, 1.2, &k, 0, "%.3lf", &r);
    Parm tappeto("Motion.KMotTappeto", 0.1, 0.37, 1.9, &gain, 0, "%.3lf", &r);
    writeFile(dir + "/Motion.par", "Motion.KMotTappeto=0.500000\nMotion.KMotTerzo=1.000000\n");
    EXPECT_TRUE(r.Load());
    EXPECT_EQ(k, 1.0);
    EXPECT_EQ(gain, 0.5);
    EXPECT_EQ(r.Groups()[0].m_Modified.load(), 0);
    EXPECT_TRUE(r.SaveModified(true));
    EXPECT_TRUE(written.empty());
}

TEST_F(ParmsFiles, NamedParmAfterLoadThrowsAndLeavesNothingBehind) {
    Declare();
    // There are no files, so this load returns false, yet it still closes the registry to new
    // named parameters.
    reg->Load();
    const int named = reg->NamedCount();
    int16_t v = 0;
    try {
        // When a constructor throws, the object's destructor doesn't run. Nothing would take the
        // parameter out again, so the registry must not be left holding its address; the lookups
        // below check this by id and by name.
        Parm late("Settings.Late", int16_t(0), int16_t(0), int16_t(9), &v, 40, "%.0lf", reg.get());
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot create new named parms after 'Load()'");
    }
    EXPECT_EQ(reg->NamedCount(), named);
    EXPECT_EQ(reg->FindById(40), nullptr);   // not a pointer to the failed parameter
    EXPECT_EQ(reg->FindByName("Settings.Late"), nullptr);
    // An unnamed one is fine at any time, and it can go again (a dialog's temporary field).
    {
        auto prompt = std::make_unique<Parm>("", "", 41, "%s", nullptr, reg.get());
        EXPECT_EQ(reg->FindById(41), prompt.get());
    }
    EXPECT_EQ(reg->FindById(41), nullptr);
    EXPECT_EQ(reg->NamedCount(), named);
}

TEST_F(ParmsFiles, EditsMarkTheirGroupOnlyWhenCommitted) {
    WriteAll(DEFAULT_SETTINGS);
    Declare();
    ASSERT_TRUE(reg->Load());
    Parm* t = P("Settings.Temperatura1");
    const int settings = 2;
    ASSERT_FALSE(reg->SaveEvent().IsSet());

    t->BeginEdit();
    // Inside an edit the new text is accepted but not yet counted; CancelEdit then leaves both the
    // count and the save event untouched.
    EXPECT_TRUE(t->SetFromText("70"));
    EXPECT_EQ(Modified(settings), 0);
    t->CancelEdit();
    EXPECT_EQ(Modified(settings), 0);
    EXPECT_FALSE(reg->SaveEvent().IsSet());

    t->BeginEdit();
    t->SetFromText("80");
    t->Commit();
    // Commit counts one change and sets the event that wakes the saver. The "90" below makes it 2
    // although it is the same parameter; the quiet "95" and the refused "900" leave it at 2.
    EXPECT_EQ(Modified(settings), 1);
    EXPECT_TRUE(reg->SaveEvent().IsSet());
    EXPECT_TRUE(t->SetFromText("90"));           // typed by program code, not quiet
    EXPECT_TRUE(t->SetFromText("95", true));     // quiet: no mark
    EXPECT_EQ(Modified(settings), 2);
    EXPECT_FALSE(t->SetFromText("900"));         // refused: no mark
    EXPECT_EQ(Modified(settings), 2);
    EXPECT_EQ(Modified(0), 0);

    EXPECT_TRUE(reg->SaveModified(false));
    // The quiet 95 is in the file because a save writes the current values of a marked group, not
    // the value that marked it.
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=95\n");
    EXPECT_EQ(Writes(), std::vector<std::string>{"Settings.par"});
}

TEST_F(ParmsFiles, CheckedSaveTakesVariablesChangedDirectly) {
    WriteAll(DEFAULT_SETTINGS);
    Declare();
    ASSERT_TRUE(reg->Load());
    // Setting the variable goes past the parameter, so no group is marked and the unchecked save
    // has nothing to go by. Only SaveModified(true) compares the variables and finds both changes.
    temp = 123;   // program code sets the variable itself
    speed = 1.5;
    EXPECT_TRUE(reg->SaveModified(false));
    EXPECT_TRUE(Writes().empty());            // without the check nothing is seen
    EXPECT_TRUE(reg->SaveModified(true));
    // Files are written in group order, Motion before Settings, not in the order of the changes.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"Motion.par", "Settings.par"}));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=123\n");
    EXPECT_EQ(File("Motion.par"), "Motion.KMotTappeto=1.500000\n");
    EXPECT_DOUBLE_EQ(P("Settings.Temperatura1")->CurrentValue(), 123);
}

namespace {
// A write filter that records each commit with what the file held at that moment.
struct CommitRecord {
    std::wstring path;
    std::string content;
};
// The filter's entries are plain functions that can't carry a context, so the record list is
// reached through this pointer. It must be set for as long as the recording filter is installed.
std::vector<CommitRecord>* commits = nullptr;

// The path arrives with backslashes and is turned back to '/' to open the file. Reading the
// content during the call shows that the new data was already in place when the commit came. The
// narrowing cast is enough for plain ASCII paths only.
int recordCommit(const wchar_t*, const wchar_t* path) {
    std::string narrow;
    for (const wchar_t* c = path; *c; ++c) narrow += char(*c == L'\\' ? '/' : *c);
    commits->push_back({path, readFile(narrow)});
    return 0;
}
int noFile(const wchar_t*, WriteFilterCacheDetail*, uint32_t*) { return 18; }
// The entries are matched by position, so their order must follow the fields of WriteFilterApi.
// The lambdas capture nothing and can therefore become function pointers.
const WriteFilterApi kRecordingFilter = {
    recordCommit,
    [](const wchar_t*, const wchar_t*) { return 0; },
    noFile,
    [](WriteFilterCacheDetail*, uint32_t*) { return 18; },
    [] { return 0; },
    [](const wchar_t*) { return 0; },
    [](const wchar_t*) { return 0; },
    [](const wchar_t*, int*) { return 0; },
};
} // namespace

TEST_F(ParmsFiles, EachWrittenFileIsLoggedAndCommittedAfterItWasWritten) {
    WriteAll(DEFAULT_SETTINGS);
    Declare();
    ASSERT_TRUE(reg->Load());
    std::vector<CommitRecord> recorded;
    commits = &recorded;
    InstallWriteFilter(&kRecordingFilter);
    // Remembers the log position, so that entries from before the save are not compared.
    const int32_t mark = theLog.WriteCount();
    P("Settings.Temperatura1")->SetFromText("70");
    P("Settings.Language")->SetFromText("1");
    const bool saved = reg->SaveModified(false);
    // The filter is taken out before the pointer is cleared, since a commit in between would go
    // through a null pointer.
    InstallWriteFilter(nullptr);
    commits = nullptr;
    EXPECT_TRUE(saved);

    std::wstring where;
    for (char c : dir) where += wchar_t(c == '/' ? '\\' : c);
    // Two parameters changed, but both are in Settings: one write, one commit and one log line
    // that counts 2 items.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, where + L"\\Settings.par");
    EXPECT_EQ(recorded[0].content, "Settings.Language=1\nSettings.Name=Dryer\nSettings.Temperatura1=70\n");
    std::vector<std::string> lines;
    for (int32_t i = mark; i < theLog.WriteCount(); ++i)
        if (std::string(theLog.ChannelName(theLog.Entry(i).channel)) == "Parms") lines.push_back(theLog.Entry(i).text);
    EXPECT_EQ(lines, std::vector<std::string>{"saving Settings.par (2 items modified)"});
}

TEST_F(ParmsFiles, FailedWriteKeepsTheOldFileAndTheChangeForTheNextSave) {
    WriteAll("Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=75\n");
    Declare();
    ASSERT_TRUE(reg->Load());
    // A write that dies half-way: a cut temporary file, then the failure.
    reg->SetFileWriter([this](const std::string& path, const std::string& data) {
        // Half of the data goes to the temporary name and the real file is not touched, as when
        // the disk fails before the final rename.
        writeFile(path + ".tmp~", data.substr(0, data.size() / 2));
        return false;
    });
    ASSERT_TRUE(P("Settings.Temperatura1")->SetFromText("99"));
    EXPECT_FALSE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=75\n");
    // The failed save must not lose the count, or the next unchecked save would skip the group and
    // the 99 would never reach the file.
    EXPECT_EQ(Modified(2), 1);   // still pending

    // The next save with a working disk writes the change.
    reg->SetFileWriter(nullptr);
    // A null writer puts the registry back on its own way of writing files.
    EXPECT_TRUE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=99\n");
    EXPECT_EQ(Modified(2), 0);
}

TEST_F(ParmsFiles, OwnWriterFailingKeepsTheOldFileAndTheChange) {
    WriteAll("Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=75\n");
    Declare();
    reg->SetFileWriter(nullptr);   // the registry's own write through a temporary file
    ASSERT_TRUE(reg->Load());
    // A folder where the temporary file would go: it cannot be created.
    const std::string blocker = dir + "/Settings.par.tmp~";
    // A folder with that name makes opening the temporary file for writing fail, even for a user
    // whom file permissions would not stop.
    ASSERT_EQ(mkdir(blocker.c_str(), 0777), 0);
    ASSERT_TRUE(P("Settings.Temperatura1")->SetFromText("99"));
    EXPECT_FALSE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=75\n");
    EXPECT_EQ(Modified(2), 1);

    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    EXPECT_TRUE(reg->SaveModified(false));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=99\n");
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"Motion.par", "PID.par", "Settings.par"}));
}

TEST_F(ParmsFiles, ExitSaveWaitsForARunningPass) {
    WriteAll(DEFAULT_SETTINGS);
    Declare();
    ASSERT_TRUE(reg->Load());
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, most = 0;
    bool firstEntered = false;
    reg->SetFileWriter([&](const std::string& path, const std::string& data) {
        std::unique_lock<std::mutex> l(m);
        // `inside` counts the passes between entry and the decrement below, and `most` keeps the
        // highest count seen. Two overlapping passes would give 2. The timed wait lets go of the
        // mutex, so a second writer really could get in.
        most = std::max(most, ++inside);
        if (!firstEntered) {
            firstEntered = true;
            cv.notify_all();
            // Hold the first write a while: a second pass that does not wait would come in now.
            cv.wait_for(l, std::chrono::milliseconds(300), [&] { return inside > 1; });
        }
        --inside;
        l.unlock();
        return plat::WriteFileAtomic(path, data);
    });
    P("Settings.Temperatura1")->SetFromText("70");
    std::thread saver([&] { reg->SaveModified(false); });
    {
        std::unique_lock<std::mutex> l(m);
        // The second save may start only once the first is inside its writer; otherwise the two
        // could simply run one after the other and the test would show nothing.
        cv.wait(l, [&] { return firstEntered; });
    }
    P("Motion.KMotTappeto")->SetFromText("1.75");
    std::thread exitSave([&] { reg->SaveModified(true); });
    saver.join();
    exitSave.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=70\n");
    EXPECT_EQ(File("Motion.par"), "Motion.KMotTappeto=1.750000\n");
}

TEST_F(ParmsFiles, LongGroupNamesAreCutToTheirFileNamesRoom) {
    Parms r(nullptr, false);
    r.SetFolder(dir);
    int16_t a = 0, b = 0;
    // The group name is cut to 35 characters, which makes a file name of 39 with ".par". Only the
    // file name is cut: the key inside the file keeps all 39 characters of the group.
    const std::string group = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789xyz";   // 39 characters
    Parm pa((group + ".a").c_str(), int16_t(0), int16_t(1), int16_t(9), &a, 0, "%.0lf", &r);
    Parm pb("Short", int16_t(0), int16_t(2), int16_t(9), &b, 0, "%.0lf", &r);   // no point: the whole key
    EXPECT_FALSE(r.Load());
    ASSERT_EQ(r.GroupCount(), 2);
    EXPECT_STREQ(r.Groups()[0].m_Name, (group.substr(0, Parms::MAX_GROUP_NAME) + ".par").c_str());
    EXPECT_STREQ(r.Groups()[1].m_Name, "Short.par");
    EXPECT_TRUE(r.SaveModified(false));
    EXPECT_EQ(File((group.substr(0, 35) + ".par").c_str()), group + ".a=1\n");
    EXPECT_EQ(File("Short.par"), "Short=2\n");
}

TEST_F(ParmsFiles, EditsAndSavesFromTwoThreadsStayConsistent) {
    WriteAll(DEFAULT_SETTINGS);
    Declare();
    ASSERT_TRUE(reg->Load());
    Parm* t = P("Settings.Temperatura1");
    Parm* name = P("Settings.Name");
    std::atomic<bool> done{false};
    std::thread saver([&] {
        while (!done) reg->SaveModified(true);
    });
    // The temperature stays between 0 and 179, inside its range, so no edit is refused. The last
    // round is i = 499: 499 % 180 = 139, and an odd i gives "odd name", which is what the file
    // must hold at the end.
    for (int i = 0; i < 500; ++i) {
        t->BeginEdit();
        t->SetFromText(std::to_string(i % 180).c_str());
        t->Commit();
        name->SetFromText(i % 2 ? "odd name" : "even");
        (void)t->GetText();
        EXPECT_GE(t->CurrentValue(), 0);
    }
    done = true;
    saver.join();
    // Run after the join, so it picks up whatever the last edits left pending when the thread
    // ended.
    EXPECT_TRUE(reg->SaveModified(true));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=odd name\nSettings.Temperatura1=139\n");
}

// ---- the saver thread, on the virtual clock -----------------------------------------------------

TEST_F(ParmsFiles, SaverWritesAVariableChangedDirectlyAtTheTenSecondPass) {
    plat::ScopedVirtualClock clock;
    StopSaverFirst stop{reg};   // the saver ends before the clock goes
    StartSaver();
    // The saver thread reads this variable too, so the store is atomic. No parameter call is
    // involved and the save event stays unset: only the periodic checked pass can find the change.
    std::atomic_ref<int16_t>(temp).store(150);

    clock.clock.AdvanceMs(9999);
    // The 100 is real time, not virtual: the test gives the saver a moment to do a round it should
    // not do. At 9999 ms none may come; one more millisecond completes the 10000.
    EXPECT_FALSE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 1, 100));   // not yet
    EXPECT_TRUE(Writes().empty());
    clock.clock.AdvanceMs(1);
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 1, 5000));
    EXPECT_EQ(Writes(), std::vector<std::string>{"Settings.par"});
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=150\n");
    reg->StopSaver();
    EXPECT_FALSE(reg->SaverRunning());
}

TEST_F(ParmsFiles, SaverWritesTwoEditsWithinASecondOnce) {
    plat::ScopedVirtualClock clock;
    StopSaverFirst stop{reg};
    StartSaver();

    ASSERT_TRUE(P("Settings.Temperatura1")->SetFromText("70"));
    // The first edit wakes the saver, which pauses before it writes. Waiting for that phase makes
    // sure the second edit falls inside the pause, and that the clock moves only after the pause
    // has begun.
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Pausing, 0, 5000));   // woken, pausing 1 s
    ASSERT_TRUE(P("Settings.Language")->SetFromText("2"));
    clock.clock.AdvanceMs(999);
    EXPECT_FALSE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 1, 100));   // still in the pause
    clock.clock.AdvanceMs(1);
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 1, 5000));
    EXPECT_EQ(Writes(), std::vector<std::string>{"Settings.par"});
    EXPECT_EQ(File("Settings.par"), "Settings.Language=2\nSettings.Name=Dryer\nSettings.Temperatura1=70\n");

    // The second edit woke the saver once more; that round finds nothing left to write.
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Pausing, 1, 5000));
    // This round needs its own one-second pause; the round count reaches 2 while the number of
    // writes stays 1.
    clock.clock.AdvanceMs(1000);
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 2, 5000));
    EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(ParmsFiles, SaverCreatesMissingFilesAtItsFirstPeriodicPass) {
    plat::ScopedVirtualClock clock;
    StopSaverFirst stop{reg};
    Declare(true);
    EXPECT_FALSE(reg->Load());
    // Missing files mark the groups but don't wake the saver, so it is waiting here and not
    // pausing. The files appear only when the full ten seconds are over.
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 0, 5000));
    clock.clock.AdvanceMs(10000);
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 1, 5000));
    EXPECT_EQ(File("Settings.par"), DEFAULT_SETTINGS);
    EXPECT_EQ(File("PID.par"), "PID.stacco.kp=0.370000\n");
    EXPECT_EQ(Writes().size(), 3u);
}

TEST_F(ParmsFiles, ExitSaveEndsTheSaverInItsPauseAndWritesEachFileOnce) {
    plat::ScopedVirtualClock clock;
    StopSaverFirst stop{reg};
    StartSaver();
    ASSERT_TRUE(P("Settings.Temperatura1")->SetFromText("70"));
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Pausing, 0, 5000));
    std::atomic_ref<double>(speed).store(1.5);   // only the exit's checked save sees this one

    // The clock stands still: the saver's pause is cut short by the exit, not run out.
    EXPECT_TRUE(reg->SaveAtExit());
    EXPECT_FALSE(reg->SaverRunning());
    // The order shows two passes. The interrupted saver first writes the marked Settings group,
    // then the exit's checked save finds the changed `speed` and writes Motion. A single checked
    // pass would have written Motion first.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"Settings.par", "Motion.par"}));
    EXPECT_EQ(File("Settings.par"), "Settings.Language=0\nSettings.Name=Dryer\nSettings.Temperatura1=70\n");
    EXPECT_EQ(File("Motion.par"), "Motion.KMotTappeto=1.500000\n");
}

TEST_F(ParmsFiles, SaverStopsPromptlyOnTheRealClock) {
    WriteAll(DEFAULT_SETTINGS);
    Declare(true);
    ASSERT_TRUE(reg->Load());
    // Stopping is tried while the saver is truly in its long wait; there is no virtual clock to
    // advance, so only the stop itself can end that wait early.
    ASSERT_TRUE(reg->WaitForSaver(Parms::SaverPhase::Waiting, 0, 5000));
    reg->StopSaver();   // wakes the 10 s wait
    EXPECT_FALSE(reg->SaverRunning());
    EXPECT_EQ(reg->Phase(), Parms::SaverPhase::Idle);
    reg->StopSaver();   // twice is fine
}
