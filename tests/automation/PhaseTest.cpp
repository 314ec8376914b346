/*
 * Checks how a Phase, a named state variable with a text for its state, behaves alone and as an
 * entry of the global thePhaseList. A named phase lists itself when built or passed to Init and
 * leaves when destroyed, so the tests use scopes and unique_ptr to control who is listed and in
 * what order. SetState and Next change the state and its text, and with trace on they also write
 * to theLog. List and log are shared by the whole program: a phase left alive would upset the
 * counts of a later test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/Phase.h"
#include "framework/Log.h"

namespace {

std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < thePhaseList.Count(); ++i) names.push_back(thePhaseList.At(i)->name);
    return names;
}

// The log lines written since a mark, as "channel|text".
std::vector<std::string> LinesSince(int32_t mark) {
    // Entries are fetched by write number, so the range from the mark up to WriteCount leaves out
    // whatever earlier tests logged.
    std::vector<std::string> lines;
    for (int32_t n = mark; n < theLog.WriteCount(); ++n) {
        const LogEntry& e = theLog.Entry(n);
        lines.push_back(std::string(theLog.ChannelName(e.channel)) + "|" + e.text);
    }
    return lines;
}

// The null ends the table and is not counted, which gives nameCount 3. Phases keep the pointer
// itself, so the table has to outlive them.
const char* const kPurgeStates[] = {"Idle", "Wait", "Purge", nullptr};

TEST(Phase, InitNamesResetsAndRegistersAndTheDestructorUnregisters) {
    ASSERT_EQ(thePhaseList.Count(), 0);
    {
        Phase a("Purge", kPurgeStates);
        // The stored name gains a colon, which later serves as the separator in trace lines such
        // as "Purge: Wait".
        EXPECT_STREQ(a.name, "Purge:");
        EXPECT_EQ(a.nameCount, 3);
        EXPECT_EQ(a.State(), 0);
        EXPECT_STREQ(a.stateText.load(), "Idle");
        EXPECT_FALSE(a.Tracing());
        EXPECT_EQ(a.stateNames, kPurgeStates);   // an existing table is used as it is
        Phase b("Heat", kPurgeStates);
        EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Purge:", "Heat:"}));
    }
    EXPECT_EQ(thePhaseList.Count(), 0);
}

TEST(Phase, ANameRegisteredAgainTakesTheOldPlaceAndRemovalMovesLaterEntriesUp) {
    auto a = std::make_unique<Phase>("A", kPurgeStates);
    auto b = std::make_unique<Phase>("B", kPurgeStates);
    auto c = std::make_unique<Phase>("C", kPurgeStates);
    // The list goes by name: b2 takes place 1 from b, so the count stays at 3 while b lives on
    // unlisted.
    auto b2 = std::make_unique<Phase>("B", kPurgeStates);
    ASSERT_EQ(thePhaseList.Count(), 3);
    EXPECT_EQ(thePhaseList.At(1), b2.get());
    EXPECT_FALSE(thePhaseList.Contains(b.get()));
    b.reset();                               // not listed any more: changes nothing
    EXPECT_EQ(thePhaseList.Count(), 3);

    a->Unregister();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"B:", "C:"}));
    EXPECT_EQ(thePhaseList.At(0), b2.get());
    a->Unregister();                         // twice: nothing
    EXPECT_EQ(thePhaseList.Count(), 2);

    // A listed phase named again keeps one entry.
    c->Init("D", nullptr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"B:", "D:"}));
    // Renamed onto another phase's name: it takes that place and leaves its own.
    c->Init("B", nullptr);
    // c takes place 0 from b2 and its own place 1 is removed, so the count falls from 2 to 1 and
    // no phase is listed twice.
    EXPECT_EQ(thePhaseList.Count(), 1);
    EXPECT_EQ(thePhaseList.At(0), c.get());
}

TEST(Phase, TheListHoldsAHundredAndTwentyEightPhases) {
    std::vector<std::unique_ptr<Phase>> phases;
    for (int i = 0; i < PhaseList::CAPACITY; ++i)
        phases.push_back(std::make_unique<Phase>(("P" + std::to_string(i)).c_str(), nullptr));
    EXPECT_EQ(thePhaseList.Count(), 128);
    Phase extra("Extra", kPurgeStates);
    EXPECT_EQ(thePhaseList.Count(), 128);
    EXPECT_FALSE(thePhaseList.Contains(&extra));
    // The match by name has to come before the check for room, otherwise a full list could not
    // replace P5.
    Phase again("P5", kPurgeStates);          // a known name still replaces
    EXPECT_EQ(thePhaseList.At(5), &again);
    // Destroys 128 phases, but the first P5 had already lost its place to again. So 127 entries go
    // and one stays.
    phases.clear();
    EXPECT_EQ(thePhaseList.Count(), 1);
}

TEST(Phase, StateTextIsTheTableEntryOrTheNumber) {
    struct Case { int32_t state; const char* text; };
    // State 3 is the index of the closing null, so it must give "3" and not a null text. The
    // negative and the largest value show that the index is checked at both ends before the table
    // is read.
    const Case cases[] = {{1, "Wait"}, {2, "Purge"}, {0, "Idle"}, {7, "7"}, {3, "3"}, {-1, "-1"},
                          {2147483647, "2147483647"}};
    Phase p("Purge", kPurgeStates);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        p.SetState(c.state);
        EXPECT_EQ(p.State(), c.state);
        EXPECT_EQ(p.shownState.load(), c.state);
        EXPECT_STREQ(p.stateText.load(), c.text);
        // Twelve characters hold the longest 32-bit number, "-2147483648", with its end. The text
        // read this way must agree with the one SetState has stored.
        char buf[12];
        EXPECT_STREQ(p.StateText(buf), c.text);
    }
    // Without a table the text stays empty.
    Phase bare("Bare", nullptr);
    bare.SetState(4);
    char buf[12];
    EXPECT_STREQ(bare.StateText(buf), "");
    EXPECT_STREQ(bare.stateText.load(), "");
    EXPECT_EQ(bare.nameCount, 0);
}

// A table with no names has no first entry to show: the state's number stands in for it.
TEST(Phase, AnEmptyTableShowsTheStateNumber) {
    // Unlike a null table, which gives an empty text, this one exists but has its end at index 0.
    // State 0 therefore already lies past the names and shows as "0".
    static const char* const none[] = {nullptr};
    Phase p("Empty", none);
    char buf[12];
    EXPECT_EQ(p.nameCount, 0);
    EXPECT_STREQ(p.stateText.load(), "0");
    EXPECT_STREQ(p.StateText(buf), "0");
    p.SetState(3);
    EXPECT_STREQ(p.stateText.load(), "3");
    EXPECT_STREQ(p.StateText(buf), "3");
}

TEST(Phase, TheListConstructorCopiesTheNamesWithOrWithoutANullEnd) {
    Phase a("JogManTap", "IDLE", "Start", "WaitStop", "Stop", nullptr);
    Phase b("JogManTraino", "IDLE", "Start");
    EXPECT_EQ(a.nameCount, 4);
    EXPECT_EQ(b.nameCount, 2);
    // The copied table gets one closing null whether or not the caller passed one, so code that
    // walks stateNames can rely on it.
    EXPECT_EQ(a.stateNames[4], nullptr);
    EXPECT_EQ(b.stateNames[2], nullptr);
    a.SetState(2);
    EXPECT_STREQ(a.stateText.load(), "WaitStop");
    EXPECT_EQ(b.Next(), 1);
    EXPECT_STREQ(b.stateText.load(), "Start");
    // Next adds one without stopping at the last name: after "Start" comes state 2, shown as its
    // number.
    EXPECT_EQ(b.Next(), 2);
    EXPECT_STREQ(b.stateText.load(), "2");
    EXPECT_EQ(thePhaseList.Count(), 2);
}

TEST(Phase, ALongNameIsCutToThirtyOneCharacters) {
    Phase p("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", nullptr);
    EXPECT_EQ(std::strlen(p.name), 31u);
    // The limit covers the colon too: 36 characters are cut to 26 letters and 5 digits, and no
    // colon is left at the end.
    EXPECT_STREQ(p.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
}

TEST(Phase, ATracedPhaseLogsEachChangeOfStateOnTheLoopChannel) {
    Phase p("Purge", kPurgeStates);
    int32_t mark = theLog.WriteCount();
    p.SetState(1);                            // trace off: nothing
    EXPECT_TRUE(LinesSince(mark).empty());

    p.trace = 1;
    p.SetState(1);                            // the current state: nothing
    p.SetState(2);
    // Next logs the move to 3, so the SetState(3) after it is no change and stays silent. The five
    // calls made with trace on give three lines.
    EXPECT_EQ(p.Next(), 3);
    p.SetState(3);
    p.SetState(0);
    EXPECT_EQ(LinesSince(mark),
              (std::vector<std::string>{"A.Loop|Purge: Purge", "A.Loop|Purge: 3", "A.Loop|Purge: Idle"}));

    mark = theLog.WriteCount();
    // Logs the current state on request, without a change of state.
    p.Trace();
    EXPECT_EQ(LinesSince(mark), (std::vector<std::string>{"A.Loop|Purge: Idle"}));
}

TEST(Phase, ClearEmptiesWithoutRegisteringAndInitTurnsTraceOff) {
    Phase p;
    EXPECT_EQ(thePhaseList.Count(), 0);
    EXPECT_STREQ(p.name, "");
    char buf[12];
    EXPECT_STREQ(p.StateText(buf), "");
    p.Init("Move", kPurgeStates);
    p.trace = 1;
    p.SetState(2);
    p.Clear();
    EXPECT_FALSE(p.Tracing());
    EXPECT_EQ(p.State(), 0);
    EXPECT_STREQ(p.name, "");
    EXPECT_STREQ(p.stateText.load(), "");
    // Set again so that only Init can be the reason trace is off below.
    p.trace = 1;
    p.Init("Move", kPurgeStates);
    EXPECT_FALSE(p.Tracing());
    EXPECT_EQ(thePhaseList.Count(), 1);
}

// The phase monitor reads state texts on the UI thread while the loop changes the state; it
// always gets a whole text of some recent state.
TEST(Phase, AnotherThreadAlwaysReadsAWholeStateText) {
    Phase p("Purge", kPurgeStates);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        // States 0 to 4 alternate with numbers from 100005 to 119997. Names, single digits and
        // six-digit texts differ in length, so a mix of two texts would match none of the accepted
        // forms.
        for (int i = 0; i < 20000; ++i) p.SetState(i % 6 == 5 ? 100000 + i : i % 6);
        done = true;
    });
    const std::set<std::string> names = {"Idle", "Wait", "Purge", "3", "4"};
    int reads = 0;
    // The second condition forces at least one read even when the loop thread finishes first.
    while (!done || reads == 0) {
        char buf[12];
        std::string text = p.StateText(buf);
        bool ok = names.count(text) || (text.size() == 6 && text[0] == '1');
        ASSERT_TRUE(ok) << text;
        ++reads;
    }
    loop.join();
}

}  // namespace
