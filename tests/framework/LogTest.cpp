#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <csignal>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/FullDisk.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs a test inside a fresh temporary folder holding an empty "Logs" folder.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Made());
        ASSERT_TRUE(m_inside.Enter(m_dir.Path()));
        fs::create_directory("Logs");
    }
    void TearDown() override {
        EXPECT_TRUE(m_inside.Leave());
        m_dir.Remove();
    }

    // The log files, oldest name first.
    static std::vector<std::string> LogFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("Logs")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The texts of the log files in the order they were created: by the time in the name, then
    // by the number of a name that was taken already ("... (2).log").
    static std::vector<std::string> FilesInOrder() {
        std::vector<std::pair<std::pair<std::string, int>, std::string>> files;
        for (const std::string& name : LogFiles()) {
            int copy = 1;
            sscanf(name.c_str() + 19, " (%d)", &copy);
            files.push_back({{name.substr(0, 19), copy}, Read(name)});
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (auto& f : files) texts.push_back(f.second);
        return texts;
    }
    static std::string Read(const std::string& name) {
        std::string text;
        EXPECT_TRUE(plat::ReadWholeFile("Logs/" + name, text)) << name;
        return text;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    // The text of a file line after "dd/mm/yy HH:MM:SS.mmm CHANNEL: ".
    static std::string TextOf(const std::string& line) {
        size_t colon = line.find(": ", 22);
        return colon == std::string::npos ? std::string() : line.substr(colon + 2);
    }

    TempFolder m_dir{"logtest"};
    ScopedChdir m_inside;
};

std::unique_ptr<LogRing> NewLog() { return std::make_unique<LogRing>(); }

// Waits (up to 10 s) until the writer has caught up by itself.
bool WaitForWriter(const LogRing& log, int32_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.ReadCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// ---- channels ------------------------------------------------------------------------------------

TEST(LogChannels, NamesAreCutToFifteenAndShared) {
    auto log = NewLog();
    EXPECT_STREQ(log->ChannelName(0), "KXF");
    int before = log->m_ChannelsChanged;
    int fieldbus = log->RegisterChannel("FieldBus");
    EXPECT_EQ(log->RegisterChannel("FieldBus"), fieldbus);
    EXPECT_EQ(log->m_ChannelsChanged - before, 2);

    int cut = log->RegisterChannel("ExhausterDrive-Left");        // 19 characters
    EXPECT_STREQ(log->ChannelName(cut), "ExhausterDrive-");
    EXPECT_EQ(log->RegisterChannel("ExhausterDrive-Right"), cut);  // the same first 15
    EXPECT_NE(log->RegisterChannel("FieldBus2"), fieldbus);
}

TEST(LogChannels, AnEmptyNameGetsTheDefaultChannelAndTakesNoPlace) {
    auto log = NewLog();
    int before = log->m_ChannelsChanged;
    EXPECT_EQ(log->RegisterChannel(""), 0);
    EXPECT_EQ(log->RegisterChannel(nullptr), 0);
    EXPECT_EQ(log->m_ChannelsChanged, before);
    EXPECT_EQ(log->RegisterChannel("Parms"), 1);
}

TEST(LogChannels, TheSixtyFourthNameGetsTheDefaultChannel) {
    auto log = NewLog();
    for (int i = 1; i <= 63; ++i) {
        char name[16];
        snprintf(name, sizeof name, "Dev%02d", i);
        ASSERT_EQ(log->RegisterChannel(name), i);
    }
    int changed = log->m_ChannelsChanged;
    EXPECT_EQ(log->RegisterChannel("OneTooMany"), 0);
    EXPECT_EQ(log->m_ChannelsChanged, changed);
    EXPECT_EQ(log->RegisterChannel("Dev07"), 7);   // a known name is still found

    log->Printf(log->RegisterChannel("Dev63"), "x");
    EXPECT_EQ(log->Entry(log->WriteCount() - 1).channel, 63);
}

// Devices register their channels from the boot thread while other threads register theirs on
// first use: every name keeps a place of its own, and no place is taken over by another name.
TEST(LogChannels, NamesRegisteredTogetherFromManyThreadsEachKeepTheirPlace) {
    constexpr int THREADS = 6, NAMES = 10;   // 60 names: all of them fit
    for (int round = 0; round < 50; ++round) {
        auto log = NewLog();
        std::atomic<int> waiting{THREADS};
        int got[THREADS][NAMES];
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                --waiting;
                while (waiting.load() > 0) {}
                for (int n = 0; n < NAMES; ++n) {
                    char name[16];
                    snprintf(name, sizeof name, "T%d-%d", t, n);
                    got[t][n] = log->RegisterChannel(name);
                }
            });
        for (auto& th : threads) th.join();
        std::vector<int> all;
        for (int t = 0; t < THREADS; ++t)
            for (int n = 0; n < NAMES; ++n) {
                char name[16];
                snprintf(name, sizeof name, "T%d-%d", t, n);
                ASSERT_STREQ(log->ChannelName(got[t][n]), name) << "round " << round;
                all.push_back(got[t][n]);
            }
        std::sort(all.begin(), all.end());
        ASSERT_EQ(std::unique(all.begin(), all.end()), all.end()) << "round " << round;
    }
}

// ---- the ring ------------------------------------------------------------------------------------

TEST(LogRingLines, AppendStoresTimeChannelAndTextAndReturnsIt) {
    plat::ScopedVirtualClock vc(1767225600);
    vc.clock.AdvanceMs(1234);
    auto log = NewLog();
    int ch = log->RegisterChannel("Automat");
    int32_t before = log->WriteCount();
    const char* text = log->Printf(ch, "speed %d%%", 42);
    ASSERT_EQ(log->WriteCount(), before + 1);
    const LogEntry& e = log->Entry(before);
    EXPECT_EQ(text, e.text);
    EXPECT_STREQ(e.text, "speed 42%");
    EXPECT_EQ(e.channel, ch);
    EXPECT_EQ(e.time, 1767225601u);
    EXPECT_EQ(e.milliseconds, 234);
    EXPECT_STREQ(log->Entry(0).text, "Starting log");
}

TEST(LogRingLines, LongTextsAreCutAt119WithoutBreakingACharacter) {
    auto log = NewLog();
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {
        {std::string(119, 'a'), 119},
        {std::string(300, 'b'), 119},
        {std::string(118, 'c') + "\xC2\xB0", 118},            // "°" would not fit whole
        {std::string(117, 'd') + "\xC2\xB0", 119},            // it just fits
        {std::string(117, 'e') + "\xE2\x82\xAC", 117},        // a 3-byte character cut after 2
    };
    for (const Case& c : cases) {
        const char* stored = log->Printf(0, "%s", c.text.c_str());
        EXPECT_EQ(strlen(stored), c.length) << c.text.size();
        EXPECT_EQ(std::string(stored), c.text.substr(0, c.length));
    }
}

TEST(LogRingLines, CallbackRunsOnTheAppendingThreadAfterTheLineIsIn) {
    auto log = NewLog();
    struct Seen {
        LogRing* log;
        std::thread::id thread;
        std::string last;
    } seen{log.get(), {}, {}};
    log->SetNewLineCallback([](void* context) {
        auto* s = static_cast<Seen*>(context);
        s->thread = std::this_thread::get_id();
        s->last = s->log->Entry(s->log->WriteCount() - 1).text;
    }, &seen);
    std::thread t([&] { log->Printf(0, "from another thread"); });
    std::thread::id id = t.get_id();
    t.join();
    EXPECT_EQ(seen.thread, id);
    EXPECT_EQ(seen.last, "from another thread");
}

// The viewer sets and removes its callback while other threads log: a callback is only ever
// called with the context that was set together with it.
TEST(LogRingLines, ACallbackIsNeverCalledWithAnotherCallbacksContext) {
    auto log = NewLog();
    static int a, b;
    static std::atomic<int> mismatches{0};
    mismatches = 0;
    auto onA = [](void* context) { if (context != &a) ++mismatches; };
    auto onB = [](void* context) { if (context != &b) ++mismatches; };
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop.load()) log->Printf(0, "x");
    });
    for (int i = 0; i < 200000; ++i) {
        if (i % 3 == 0) log->SetNewLineCallback(nullptr, nullptr);
        else if (i % 3 == 1) log->SetNewLineCallback(onA, &a);
        else log->SetNewLineCallback(onB, &b);
    }
    stop = true;
    logger.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(LogRingLines, CopyEntryRefusesReplacedAndFutureLines) {
    auto log = NewLog();
    for (int i = 1; i <= LogRing::RING_SIZE; ++i) log->Printf(0, "line %d", i);
    LogEntry e;
    EXPECT_FALSE(log->CopyEntry(0, e));                // "Starting log" was replaced
    ASSERT_TRUE(log->CopyEntry(1, e));
    EXPECT_STREQ(e.text, "line 1");
    EXPECT_FALSE(log->CopyEntry(log->WriteCount(), e));
}

// ---- the writer and the file -------------------------------------------------------------------

TEST_F(LogFolder, TheFileIsNamedAfterTheLocalTimeOfOpening) {
    plat::ScopedVirtualClock vc(1767312245);
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    std::tm t = plat::LocalTime(1767312245);
    char expected[80];
    snprintf(expected, sizeof expected, "Logs/20%02d-%02d-%02d %02d.%02d.%02d.log", t.tm_year - 100,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    char name[160];
    log->FileName(name, sizeof name);
    EXPECT_STREQ(name, expected);
    EXPECT_TRUE(plat::FileExists(expected));
    EXPECT_EQ(log->Part(), 1);
}

TEST_F(LogFolder, LinesAreWrittenInTheLineFormat) {
    plat::ScopedVirtualClock vc(1767312245);
    vc.clock.AdvanceMs(7);
    auto log = NewLog();
    int ch = log->RegisterChannel("Parms");
    ASSERT_TRUE(log->OpenFile(false));
    log->Printf(ch, "Saved %s", "Settings.par");
    log->Flush(true);
    std::tm t = plat::LocalTime(1767312245);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &t);
    std::string expected = std::string(stamp) + ".007 KXF: Starting log\n" + stamp + ".007 Parms: Saved Settings.par\n";
    EXPECT_EQ(Read(LogFiles().at(0)), expected);
}

TEST_F(LogFolder, TheSixThousandOneHundredFortyFifthPendingLineWakesTheWriter) {
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    log->Flush(true);
    const int32_t start = log->WriteCount();
    ASSERT_EQ(log->ReadCount(), start);

    for (int i = 1; i <= LogRing::WAKE_PENDING; ++i) log->Printf(0, "pending %d", i);
    EXPECT_EQ(log->PendingWakes(), 0);
    EXPECT_EQ(log->ReadCount(), start);   // the writer was not woken: nothing written

    log->Printf(0, "pending %d", LogRing::WAKE_PENDING + 1);
    EXPECT_EQ(log->PendingWakes(), 1);
    ASSERT_TRUE(WaitForWriter(*log, start + LogRing::WAKE_PENDING + 1));
    auto lines = Lines(Read(LogFiles().at(0)));
    ASSERT_EQ(lines.size(), size_t(start + LogRing::WAKE_PENDING + 1));
    EXPECT_EQ(TextOf(lines.back()), "pending 6145");
}

TEST_F(LogFolder, LinesFromBeforeTheOpeningReachTheFileButReplacedOnesNever) {
    auto log = NewLog();
    const int total = 20000;
    for (int i = 1; i <= total; ++i) log->Printf(0, "early %d", i);
    ASSERT_TRUE(log->OpenFile(false));
    log->Flush(true);

    auto lines = Lines(Read(LogFiles().at(0)));
    ASSERT_EQ(lines.size(), size_t(LogRing::RING_SIZE));
    // The oldest line still in the ring comes first; "Starting log" and the first lines were
    // replaced before the writer got to them.
    EXPECT_EQ(TextOf(lines.front()), "early " + std::to_string(total - LogRing::RING_SIZE + 1));
    EXPECT_EQ(TextOf(lines.back()), "early " + std::to_string(total));
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(TextOf(lines[i]), "early " + std::to_string(total - LogRing::RING_SIZE + 1 + int(i)));
    EXPECT_EQ(log->ReadCount(), log->WriteCount());
}

// Several threads append faster than the writer can keep up: every line in the file must be whole
// (never half of a line that replaced it) and each thread's lines must come in order.
TEST_F(LogFolder, ALineReplacedWhileTheWriterCopiesItNeverReachesTheFileTorn) {
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    const int threads = 4, perThread = 60000;
    std::vector<std::thread> appenders;
    for (int t = 0; t < threads; ++t) {
        appenders.emplace_back([&, t] {
            for (int k = 0; k < perThread; ++k) {
                // "t k " then a filler made of one letter chosen by k: a torn line mixes letters.
                char fill[100];
                memset(fill, 'a' + k % 26, sizeof fill - 1);
                fill[sizeof fill - 1] = 0;
                log->Printf(0, "%d %d %s", t, k, fill);
                if (k % 5000 == 0) log->Flush(false);
            }
        });
    }
    for (auto& a : appenders) a.join();
    log->Flush(true);
    log->Flush(true);   // the "continued" line of a rotation in the last batch

    std::vector<int> last(threads, -1);
    int written = 0;
    for (const std::string& part : FilesInOrder()) {
        for (const std::string& line : Lines(part)) {
            std::string text = TextOf(line);
            if (text.empty() || text == "Starting log" || text.rfind("continued from", 0) == 0) continue;
            int t = -1, k = -1;
            char fill[128] = {};
            ASSERT_EQ(sscanf(text.c_str(), "%d %d %127s", &t, &k, fill), 3) << line;
            ASSERT_TRUE(t >= 0 && t < threads) << line;
            ASSERT_EQ(std::string(fill), std::string(99, char('a' + k % 26))) << line;
            ASSERT_GT(k, last[t]) << line;
            last[t] = k;
            ++written;
        }
    }
    EXPECT_GE(written, LogRing::RING_SIZE);
    EXPECT_EQ(log->ReadCount(), log->WriteCount());
}

TEST_F(LogFolder, AFileGrowingPastTenMiBIsContinuedInPartsTwoAndThree) {
    auto log = NewLog();
    // A flush asked from inside the writer (here from the new-line callback of the "continued"
    // line, which the writer appends) must not wait for the writer itself.
    struct Probe {
        LogRing* log;
        std::atomic<int> continuedLines{0};
    } probe{log.get()};
    log->SetNewLineCallback([](void* context) {
        auto* p = static_cast<Probe*>(context);
        LogEntry last;
        if (p->log->CopyEntry(p->log->WriteCount() - 1, last) && strncmp(last.text, "continued", 9) == 0) {
            p->log->Flush(true);
            ++p->continuedLines;
        }
    }, &probe);
    ASSERT_TRUE(log->OpenFile(false));

    const std::string filler(90, 'x');
    int n = 0;
    while (log->Part() < 3) {
        for (int i = 0; i < 4000; ++i, ++n) log->Printf(0, "%07d %s", n, filler.c_str());
        log->Flush(true);
        ASSERT_LT(n, 400000) << "no rotation";
    }
    log->Flush(true);   // writes the "continued" line of the newest part
    log->Close();
    EXPECT_EQ(probe.continuedLines, 2);

    // Identify the parts by their first line.
    std::string parts[4];
    for (const std::string& name : LogFiles()) {
        std::string text = Read(name);
        std::string first = TextOf(text.substr(0, text.find('\n')));
        if (first == "Starting log") parts[1] = text;
        else if (first == "continued from previous log (part 2)") parts[2] = text;
        else if (first == "continued from previous log (part 3)") parts[3] = text;
        else ADD_FAILURE() << "unexpected file " << name << " starting with " << first;
    }
    const std::string marker = "---------- Automatic log close ----------";
    for (int p = 1; p <= 2; ++p) {
        ASSERT_GT(parts[p].size(), size_t(LogRing::MAX_FILE_SIZE) + marker.size()) << p;
        EXPECT_EQ(parts[p].substr(parts[p].size() - marker.size() - 1), "\n" + marker) << p;
    }
    ASSERT_FALSE(parts[3].empty());
    EXPECT_EQ(parts[3].back(), '\n');

    // No line was lost or doubled across the parts.
    int expect = 0;
    for (int p = 1; p <= 3; ++p) {
        for (const std::string& line : Lines(parts[p])) {
            std::string text = TextOf(line);
            if (text.size() < 8 || text[7] != ' ') continue;   // the first lines, the marker
            ASSERT_EQ(atoi(text.c_str()), expect) << line;
            ++expect;
        }
    }
    EXPECT_EQ(expect, n);
}

// A close asked from inside the writer (from the new-line callback of the "continued" line, which
// the writer appends while it rotates) must not wait for the writer itself: the writer ends after
// that batch and takes the file with it; flushes and closes from other threads then return.
TEST_F(LogFolder, ACloseFromInsideTheWriterNeverHangs) {
    auto log = NewLog();
    struct Probe {
        LogRing* log;
        std::thread::id writer;
        std::atomic<bool> closed{false};
    } probe{log.get(), {}};
    log->SetNewLineCallback([](void* context) {
        auto* p = static_cast<Probe*>(context);
        LogEntry last;
        if (!p->closed && p->log->CopyEntry(p->log->WriteCount() - 1, last) &&
            strncmp(last.text, "continued", 9) == 0) {
            p->writer = std::this_thread::get_id();
            p->log->Close();
            p->closed = true;
        }
    }, &probe);
    ASSERT_TRUE(log->OpenFile(false));

    const std::string filler(90, 'x');
    for (int n = 0; !probe.closed;) {
        for (int i = 0; i < 4000; ++i, ++n) log->Printf(0, "%07d %s", n, filler.c_str());
        log->Flush(true);
        ASSERT_LT(n, 400000) << "no rotation";
    }
    EXPECT_NE(probe.writer, std::this_thread::get_id());
    EXPECT_FALSE(log->IsRunning());
    log->Flush(true);
    log->Close();
    EXPECT_FALSE(log->IsFileOpen());
    EXPECT_FALSE(log->OpenFile(false));

    // The rotated file is whole, with its closing marker.
    const std::string marker = "---------- Automatic log close ----------";
    bool markedFile = false;
    for (const std::string& text : FilesInOrder())
        markedFile |= text.size() > marker.size() && text.substr(text.size() - marker.size()) == marker;
    EXPECT_TRUE(markedFile);
}

TEST_F(LogFolder, AnExistingFileIsNeverEmptiedTheNewOneTakesAFreeName) {
    plat::ScopedVirtualClock vc(1767312245);
    std::string first;
    {
        auto log = NewLog();
        ASSERT_TRUE(log->OpenFile(false));
        log->Printf(0, "first run");
        log->Close();
        first = LogFiles().at(0);
    }
    // The clock was set back: the second run opens at the same second.
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    log->Printf(0, "second run");
    log->Close();

    auto names = LogFiles();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(Read(first).find("first run"), std::string::npos);
    std::string second = names[0] == first ? names[1] : names[0];
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + " (2).log");
    EXPECT_NE(Read(second).find("second run"), std::string::npos);
    EXPECT_EQ(Read(second).find("first run"), std::string::npos);
}

TEST_F(LogFolder, CloseWritesWhatIsPendingKeepsItsOwnLinesOutAndIsSafeTwice) {
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    for (int i = 0; i < 10; ++i) log->Printf(0, "before close %d", i);
    log->Close();
    EXPECT_FALSE(log->IsFileOpen());
    EXPECT_FALSE(log->IsRunning());
    int32_t count = log->WriteCount();
    EXPECT_STREQ(log->Entry(count - 2).text, "Waiting WriteLogThread termination...");
    EXPECT_STREQ(log->Entry(count - 1).text, "WriteLogThread terminated.");

    log->Close();          // nothing more
    log->Flush(true);      // the writer has ended: returns at once
    EXPECT_FALSE(log->OpenFile(false));
    EXPECT_EQ(log->WriteCount(), count);

    auto lines = Lines(Read(LogFiles().at(0)));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(TextOf(lines.back()), "before close 9");
}

TEST_F(LogFolder, WithoutAFileTheRingKeepsEverythingAndCloseDoesNothing) {
    auto log = NewLog();   // "-no_logs": the file is never opened
    for (int i = 0; i < 9000; ++i) log->Printf(0, "ring only %d", i);
    log->Flush(true);
    log->Close();
    EXPECT_TRUE(log->IsRunning());
    EXPECT_TRUE(LogFiles().empty());
    LogEntry e;
    ASSERT_TRUE(log->CopyEntry(log->WriteCount() - 1, e));
    EXPECT_STREQ(e.text, "ring only 8999");
    EXPECT_STREQ(log->Entry(log->WriteCount() - LogRing::RING_SIZE).text, "ring only 808");
}

TEST_F(LogFolder, WithoutTheLogsFolderNoFileIsOpen) {
    fs::remove("Logs");
    auto log = NewLog();
    EXPECT_FALSE(log->OpenFile(false));
    EXPECT_FALSE(log->IsFileOpen());
    log->Printf(0, "still in the ring");
    log->Close();
    EXPECT_TRUE(log->IsRunning());
    EXPECT_FALSE(fs::exists("Logs"));
}

// ---- the clean-up --------------------------------------------------------------------------------

namespace {
void MakeLogFile(const std::string& name, uint64_t size, int64_t mtime) {
    std::string path = "Logs/" + name;
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);   // sparse: costs no disk
    timeval times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}
constexpr uint64_t MiB = 1024 * 1024;
} // namespace

TEST_F(LogFolder, CleanLogKeepsTheNewestFilesUpToOneHundredMiB) {
    struct Case {
        const char* what;
        std::vector<uint64_t> sizesNewestFirst;
        size_t kept;
    } cases[] = {
        {"twelve of 10 MiB", std::vector<uint64_t>(12, 10 * MiB), 10},
        {"three of 40 MiB", {40 * MiB, 40 * MiB, 40 * MiB}, 2},
        {"one byte over", {50 * MiB, 50 * MiB, 1, 5 * MiB}, 2},
        {"all fit", {30 * MiB, 30 * MiB, 40 * MiB}, 3},
        {"the newest alone is too big", {120 * MiB, 1 * MiB}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator("Logs")) fs::remove_all(e.path());
        const int64_t now = 1767312245;
        for (size_t i = 0; i < c.sizesNewestFirst.size(); ++i) {
            char name[64];
            // Names in the opposite order of the times: the clean-up goes by last-write time.
            snprintf(name, sizeof name, "2026-01-01 00.00.%02zu.log", i);
            MakeLogFile(name, c.sizesNewestFirst[i], now - int64_t(i) * 60);
        }
        MakeLogFile(".hidden.log", 200 * MiB, now - 100000);
        MakeLogFile("other.txt", 200 * MiB, now - 100000);

        auto log = NewLog();
        log->CleanLog();
        for (size_t i = 0; i < c.sizesNewestFirst.size(); ++i) {
            char name[64];
            snprintf(name, sizeof name, "Logs/2026-01-01 00.00.%02zu.log", i);
            EXPECT_EQ(fs::exists(name), i < c.kept) << name;
        }
        EXPECT_TRUE(fs::exists("Logs/.hidden.log"));
        EXPECT_TRUE(fs::exists("Logs/other.txt"));
    }
}

// ---- time stamps ---------------------------------------------------------------------------------

TEST(LogFormatTime, FlagsTable) {
    const int64_t t = 1767312245;   // 2 January 2026 00:04:05 UTC
    struct Case {
        int flags;
        int64_t seconds;
        int ms;
        const char* expected;
    } cases[] = {
        {1, 0, 0, "00/00/00"},
        {0x20, 0, 0, "00/00/0000"},
        {8, 86400 + 3600 + 60 + 1, 0, "1:01:01:01"},
        {8, 3600 + 60 + 1, 0, "1:01:01"},
        {8, 0, 0, "0:00:00"},
        {8, 10 * 86400 + 23 * 3600 + 59 * 60 + 59, 0, "10:23:59:59"},
        {8 | 1 | 2 | 4, 3661, 500, "1:01:01"},           // the duration flag alone decides
        {1, t, 0, "02/01/26 "},
        {0x20, t, 0, "02/01/2026 "},
        {2, t, 0, "00:04:05"},
        {4, t, 7, ".007"},
        {6, t, 123, "00:04:05.123"},
        {1 | 2 | 4, t, 9, "02/01/26 00:04:05.009"},
        {0x20 | 2, t, 0, "02/01/2026 00:04:05"},
        {0x10, t, 0, "260102"},
        {0x40, t, 0, "00:04"},
        {0x10 | 0x40, t, 0, "26010200:04"},
        {0, t, 0, ""},
        // Every piece at once is cut to the buffer's 39 characters.
        {1 | 2 | 4 | 0x10 | 0x20 | 0x40, t, 1, "02/01/26 02/01/2026 00:04:05.0012601020"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FormatTime(c.flags, c.seconds, c.ms, true), c.expected)
            << "flags " << c.flags << " seconds " << c.seconds;
}

TEST(LogFormatTime, LocalTimeUnlessOnTheTargetOrAskedForUtc) {
    const char* oldTz = getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-2", 1);   // two hours east of UTC
    tzset();
    const int64_t t = 1767312245;
    EXPECT_STREQ(FormatTime(2, t, 0, false), "02:04:05");
    EXPECT_STREQ(FormatTime(2, t, 0, true), "00:04:05");
    theEmbeddedFlag = true;
    EXPECT_STREQ(FormatTime(2, t, 0, false), "00:04:05");
    theEmbeddedFlag = false;
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(LogFormatTime, AResultStaysValidForNineFurtherCalls) {
    const char* results[11];
    for (int i = 0; i < 11; ++i) results[i] = FormatTime(8, i, 0, true);
    EXPECT_STREQ(results[1], "0:00:01");
    EXPECT_STREQ(results[10], "0:00:10");
    EXPECT_EQ(results[0], results[10]);   // the eleventh call reuses the first buffer
    EXPECT_STREQ(results[0], "0:00:10");
}

// ---- faults: a stalled append, a kill, a full disk, a rotation without its next file -----------

namespace {

// A clock whose reading stops the one thread that is told to stop there, until it is let go.
class GateClock final : public plat::Clock {
public:
    int64_t Ticks() override { return m_real.Ticks(); }
    int64_t TicksPerSecond() override { return m_real.TicksPerSecond(); }
    plat::WallTime Now() override {
        if (std::this_thread::get_id() == m_stopped.load()) {
            m_arrived = true;
            while (!m_go.load()) std::this_thread::yield();
        }
        return m_real.Now();
    }
    void Sleep(unsigned ms) override { m_real.Sleep(ms); }

    std::atomic<std::thread::id> m_stopped{};
    std::atomic<bool> m_arrived{false}, m_go{false};

private:
    plat::RealClock m_real;
};

} // namespace

// The time-critical loop logs too: an append must never wait for another thread that stopped in
// the middle of its own append (preempted by a thread of higher priority, say). The stopped line
// keeps its place in the order, and the lines after it become visible once it is stored.
TEST(LogRingLines, AnAppendNeverWaitsForAnotherThatStoppedInTheMiddleOfItsOwn) {
    auto log = NewLog();
    GateClock clock;
    plat::InstallClock(&clock);
    std::thread stopped([&] {
        clock.m_stopped = std::this_thread::get_id();
        log->Printf(0, "stopped line");
    });
    while (!clock.m_arrived.load()) std::this_thread::yield();
    const int32_t before = log->WriteCount();

    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) log->Printf(0, "other %d", i);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const bool finished = done.load();
    EXPECT_TRUE(finished) << "the other thread waited for the stopped append";
    EXPECT_EQ(log->WriteCount(), before);   // the lines after the stopped one wait to be shown

    clock.m_go = true;
    stopped.join();
    other.join();
    plat::InstallClock(nullptr);
    ASSERT_EQ(log->WriteCount(), before + 101);
    EXPECT_STREQ(log->Entry(before).text, "stopped line");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(std::string(log->Entry(before + 1 + i).text), "other " + std::to_string(i));
}

namespace {
constexpr const char* KILL_CHILD_FOLDER = "DRYER_LOG_KILL_CHILD";
}

// Run only as the child of the test below: logs until it is killed. Its lines are laid out so
// that each page of 4 KiB of the file ends at a line end. The system may stop a write that crosses
// from one page of a file into the next between the two pages when the process is killed, and
// nothing in the process can prevent that; a line laid across a page would be torn that way now
// and then. Laid out like this, every write the log makes stays inside one page, and whatever is
// torn is torn by the log.
TEST(LogKillChild, LogsUntilKilled) {
    const char* folder = getenv(KILL_CHILD_FOLDER);
    if (!folder) GTEST_SKIP() << "runs only as the child process of LogKill";
    ASSERT_EQ(chdir(folder), 0);
    auto* log = new LogRing;   // never destroyed: the process is killed
    ASSERT_TRUE(log->OpenFile(false));
    constexpr int STAMP = 27;   // "dd/mm/yy HH:MM:SS.mmm KXF: "
    long offset = STAMP + long(strlen("Starting log")) + 1;
    unsigned seed = 12345;
    for (int n = 0;; ++n) {
        const long room = 4096 - offset % 4096;
        seed = seed * 1103515245u + 12345u;
        long length = STAMP + 21 + long(seed >> 16) % 80 + 1;
        if (room <= STAMP + 119 + 1) length = room;            // the page ends with this line
        else if (room - length < 48) length = room - 48;     // leaves room for one more whole line
        char text[120];
        const int head = snprintf(text, sizeof text, "line %07d ", n);
        memset(text + head, 'a' + n % 26, size_t(length - STAMP - 1 - head));
        text[length - STAMP - 1] = 0;
        log->Printf(0, "%s", text);
        offset += length;
        // Waits for the writer now and then, so that no line is replaced in the ring before it is
        // written (the layout counts every line).
        if (n % 1000 == 999) log->Flush(true);
    }
}

// A kill at any moment leaves a file that ends at a line end, its lines whole.
TEST_F(LogFolder, AKilledProcessLeavesTheFileAtALineEnd) {
    const std::string self = plat::ProgramPath();
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (const auto& e : fs::directory_iterator("Logs")) fs::remove(e.path());
        std::string folderVar = std::string(KILL_CHILD_FOLDER) + "=" + m_dir.Path();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(folderVar.data());
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=LogKillChild.LogsUntilKilled";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        // Killed once the file has grown by a trial's amount, at an instant nobody chose.
        const uintmax_t grown = 100000 + uintmax_t(trial) * 37013;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string name;
        for (;;) {
            std::error_code ec;
            auto files = LogFiles();
            if (!files.empty()) name = files[0];
            if (!name.empty() && fs::file_size("Logs/" + name, ec) >= grown && !ec) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ASSERT_FALSE(name.empty()) << "the child made no log file";
        std::string text = Read(name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "the file of " << text.size() << " bytes ends in: " << text.substr(text.size() > 80 ? text.size() - 80 : 0);
        int expect = 0;
        for (const std::string& line : Lines(text)) {
            std::string t = TextOf(line);
            if (t == "Starting log") continue;
            int n = -1;
            char filler[128] = {};
            ASSERT_EQ(sscanf(t.c_str(), "line %d %127s", &n, filler), 2) << line;
            ASSERT_EQ(n, expect++) << line;
            ASSERT_EQ(std::string(filler), std::string(strlen(filler), char('a' + n % 26))) << line;
        }
    }
}

namespace {
// Looks at every write to a file: counts those that do not end at a line end and those that cross
// from one page of 4 KiB of the file into the next with more than the one line that must.
std::atomic<long> gWrites{0}, gCutWrites{0}, gCrossingWrites{0};
long LookingWrite(int fd, const void* data, size_t size) {
    const off_t at = lseek(fd, 0, SEEK_END);
    const char* bytes = static_cast<const char*>(data);
    ++gWrites;
    if (size == 0 || bytes[size - 1] != '\n') ++gCutWrites;
    const bool crosses = at / 4096 != (at + off_t(size) - 1) / 4096;
    if (crosses && std::count(bytes, bytes + size, '\n') > 1) ++gCrossingWrites;
    return long(::write(fd, data, size));
}
} // namespace

// What a kill leaves depends on the writes: each ends at a line end, and only a line that lies
// across a page's end is written across it (alone).
TEST_F(LogFolder, EveryWriteEndsAtALineEndAndStaysInOnePage) {
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    gWrites = gCutWrites = gCrossingWrites = 0;
    plat::SetFileWriteHook(&LookingWrite);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20000; ++n) {
                log->Printf(0, "%d %d %.*s", t, n, n * 7 % 100, std::string(100, 'q').c_str());
                if (n % 2500 == 0) log->Flush(false);
            }
        });
    for (auto& th : threads) th.join();
    log->Flush(true);
    plat::SetFileWriteHook(nullptr);
    EXPECT_GT(gWrites.load(), 100);
    EXPECT_EQ(gCutWrites.load(), 0);
    EXPECT_EQ(gCrossingWrites.load(), 0);
    const std::string text = Read(LogFiles().at(0));
    EXPECT_EQ(text.back(), '\n');
}

namespace {
// The lines of the first log file that tell of lost lines, and how many they tell of in all.
int LostLinesTold(const std::vector<std::string>& lines, int* toldLines) {
    int told = 0;
    *toldLines = 0;
    for (const std::string& line : lines) {
        const std::string text = line.size() > 22 ? line.substr(line.find(": ", 22) + 2) : "";
        int n = 0;
        if (sscanf(text.c_str(), "%d lines lost: the log file could not be written", &n) == 1) {
            ++*toldLines;
            told += n;
        }
    }
    return told;
}
} // namespace

// A full disk cuts a batch short: the file keeps whole lines only, the lines that did not fit are
// counted, and one line tells how many once there is room again.
TEST_F(LogFolder, AFullDiskNeverTearsALineAndTheLostLinesAreToldOnceThereIsRoom) {
    for (bool failWhole : {false, true}) {
        SCOPED_TRACE(failWhole ? "writes refused whole" : "short writes");
        for (const auto& e : fs::directory_iterator("Logs")) fs::remove(e.path());
        auto log = NewLog();
        ASSERT_TRUE(log->OpenFile(false));
        log->Flush(true);
        {
            ScopedFullDisk disk(1000, failWhole);
            for (int i = 0; i < 100; ++i) log->Printf(0, "full %03d of a disk that has no more room", i);
            log->Flush(true);
            const std::string text = Read(LogFiles().at(0));
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            // A second batch while the disk is still full.
            for (int i = 100; i < 150; ++i) log->Printf(0, "full %03d of a disk that has no more room", i);
            log->Flush(true);
            EXPECT_EQ(Read(LogFiles().at(0)), text);
        }
        for (int i = 0; i < 10; ++i) log->Printf(0, "room again %d", i);
        log->Flush(true);
        log->Printf(0, "and later");
        log->Flush(true);

        auto lines = Lines(Read(LogFiles().at(0)));
        int written = 0, toldLines = 0;
        for (const std::string& line : lines) {
            int n = -1;
            if (sscanf(TextOf(line).c_str(), "full %d of a disk", &n) == 1) {
                ASSERT_EQ(n, written) << line;
                ++written;
            }
        }
        EXPECT_LT(written, 100);
        EXPECT_EQ(LostLinesTold(lines, &toldLines), 150 - written);
        EXPECT_EQ(toldLines, 1);
        ASSERT_GE(lines.size(), 12u);
        EXPECT_EQ(TextOf(lines[lines.size() - 12]).find(std::to_string(150 - written) + " lines lost"), 0u);
        EXPECT_EQ(TextOf(lines[lines.size() - 11]), "room again 0");
        EXPECT_EQ(TextOf(lines.back()), "and later");
        log->Close();
    }
}

// The same on a real file system of a few kilobytes (a tmpfs, which only root may mount).
TEST_F(LogFolder, ATinyFileSystemThatFillsUpKeepsWholeLines) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("tmpfs", "Logs", "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
    struct Unmount {
        ~Unmount() { EXPECT_EQ(umount2("Logs", MNT_DETACH), 0) << strerror(errno); }
    } unmount;
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    log->Flush(true);
    for (int i = 0; i < 400; ++i) log->Printf(0, "tiny %03d on a file system that fills up soon", i);
    log->Flush(true);
    const std::string name = LogFiles().at(0);
    std::string text = Read(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LT(text.size(), 400u * 60u) << "the file system did not fill up";

    // Room again: a truncated file gives its space back.
    ASSERT_EQ(truncate(("Logs/" + name).c_str(), off_t(text.size() / 2)), 0);
    log->Printf(0, "room again");
    log->Flush(true);
    log->Close();
    auto lines = Lines(Read(name));
    int toldLines = 0;
    const int told = LostLinesTold(lines, &toldLines);
    EXPECT_EQ(toldLines, 1);
    EXPECT_GT(told, 0);
    EXPECT_EQ(TextOf(lines.back()), "room again");
}

// The next file cannot be created (its folder is gone): the log goes on in the old file, says so
// once, and creates the next file at a later batch once it can.
TEST_F(LogFolder, ARotationThatCannotCreateTheNextFileGoesOnInTheOldOne) {
    auto log = NewLog();
    ASSERT_TRUE(log->OpenFile(false));
    char name[160];
    log->FileName(name, sizeof name);
    const std::string bare = std::string(name).substr(5);
    fs::rename("Logs", "Moved");

    const std::string filler(90, 'x');
    int n = 0;
    auto logMiB = [&](int mib) {
        for (int i = 0; i < mib * 10000; ++i, ++n) {
            log->Printf(0, "%07d %s", n, filler.c_str());
            if (i % 4000 == 3999) log->Flush(true);
        }
        log->Flush(true);
    };
    logMiB(12);   // past 10 MiB: the rotation fails, at every batch from here on
    logMiB(1);
    EXPECT_TRUE(log->IsFileOpen());
    EXPECT_EQ(log->Part(), 1);
    std::string old;
    ASSERT_TRUE(plat::ReadWholeFile("Moved/" + bare, old));
    auto lines = Lines(old);
    int said = 0;
    for (const std::string& line : lines)
        if (TextOf(line).rfind("Cannot open the next log file", 0) == 0) ++said;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(TextOf(lines.back()), std::string(7 - std::to_string(n - 1).size(), '0') + std::to_string(n - 1) + " " + filler);

    fs::create_directory("Logs");   // the folder is back: the next batch rotates
    logMiB(1);
    EXPECT_EQ(log->Part(), 2);
    log->Close();
    ASSERT_TRUE(plat::ReadWholeFile("Moved/" + bare, old));
    EXPECT_EQ(old.substr(old.size() - 41), "---------- Automatic log close ----------");
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(TextOf(Lines(Read(files[0])).at(0)), "continued from previous log (part 2)");
}
