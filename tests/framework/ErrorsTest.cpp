// The error registry: choice of the definition, composition of the record, posting and the dump.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "support/TempFolder.h"

namespace {

// Checks the error registry from registration to delivery. Definitions registered through the free
// functions land in the fixture's app object, ComposeError picks the best one for an occurrence
// and expands its template, and the finished record goes to an installed receiver or waits in a
// queue. Registry, receiver and queue are shared by the whole process, so the fixture empties them
// around each test. A record has one owner at a time, and whoever takes it last must free it. The
// later tests raise errors from inside callbacks and from several threads, then check the text
// file that dump_errors writes.
class TestApp : public KXFapp {
public:
    // With true, SetError answers false, and RaiseError then posts nothing, though the record was
    // still offered.
    bool veto = false;
    // A plain vector without a lock, so RaiseError must not run on two threads at the same moment
    // with this app.
    std::vector<std::string> offered;
    std::function<void(const ErrorRecord&)> onSetError;   // runs before the answer
    // Notes the message before running the callback, so an error raised from inside the callback
    // is listed after the one that caused it.
    bool SetError(ErrorRecord* record) override {
        offered.push_back(record->message);
        if (onSetError) onSetError(*record);
        return !veto;
    }
};

// Stands in for a device with a unit number, a name and a list of axis names. The pointers it
// hands out point into its own strings and die with it.
class FakeDevice : public ErrorUnitInfo {
public:
    FakeDevice(int number, std::string name, std::vector<std::string> axes)
        : m_Number(number), m_Name(std::move(name)), m_Axes(std::move(axes)) {}
    int ErrorUnitNumber() const override { return m_Number; }
    const char* ErrorUnitName() const override { return m_Name.c_str(); }
    const char* ErrorAxisName(int axis) const override {
        // The sign is tested before the cast, because a negative axis turned into size_t would
        // become a huge index. An axis outside the list has no name and gives null.
        return axis >= 0 && size_t(axis) < m_Axes.size() ? m_Axes[size_t(axis)].c_str() : nullptr;
    }

private:
    int m_Number;
    std::string m_Name;
    std::vector<std::string> m_Axes;
};

// Taking a record from the queue passes ownership to the caller, so each one is freed here. A null
// return means the queue is empty.
void DrainQueue() {
    while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
}

class ErrorRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The receiver goes first: with none installed, nothing is handed to a context that
        // belonged to an earlier test while the rest is cleared.
        InstallErrorReceiver(nullptr, nullptr);
        ClearErrorRegistry();
        DrainQueue();
    }
    void TearDown() override {
        // A receiver's context is often a local of the test body and is already gone here, so the
        // receiver is taken out before anything else happens.
        InstallErrorReceiver(nullptr, nullptr);
        ClearErrorRegistry();
        DrainQueue();
    }

    // Copies of a record's texts and flags, which stay valid after the record is freed.
    struct Composed {
        std::string message, id;
        int32_t flags;
    };
    // Composes one record, checks that its head agrees with its own texts, and copies what the
    // tests compare before freeing it. Nothing is posted, so neither the queue nor a receiver is
    // involved.
    Composed Compose(const ErrorDefinition& occ, bool dump = false) {
        ErrorRecord* r = app.ComposeError(&occ, dump);
        EXPECT_EQ(r->head.text, r->message);
        EXPECT_EQ(r->head.id, r->idText);
        Composed c{r->message, r->idText, r->head.flags};
        FreeErrorRecord(r);
        return c;
    }

    // Built before SetUp runs and destroyed after TearDown, so it exists whenever the registry is
    // cleared.
    TestApp app;
};

// Builds what a caller reports, in the same type that holds a definition. The text field has two
// roles: in a definition it is the template, here it is the info text. In these tests unit 0 and
// axis -1 stand for an error without unit or axis.
ErrorDefinition Occurrence(int unit, const char* unitName, int axis, const char* axisName, int code,
                           int sub1 = 0, int sub2 = 0, int sub3 = 0, const char* info = nullptr,
                           int flags = 0) {
    ErrorDefinition o;
    o.unit = unit;
    o.unitName = unitName;
    o.axis = axis;
    o.axisName = axisName;
    o.code = code;
    o.sub1 = sub1;
    o.sub2 = sub2;
    o.sub3 = sub3;
    o.text = info;
    o.flags = flags;
    return o;
}

// One row of the table: the occurrence, the mode, and the three parts of the record it must give.
struct ComposeCase {
    const char* what;
    ErrorDefinition occ;
    bool dump;
    const char* message;
    const char* id;
    // The flags expected in the record. They come from the chosen definition, not from the
    // occurrence: an occurrence with ERR_HEX that matches a definition with flags 0 still gives 0.
    int32_t flags;
};

// Registers templates that cover the placeholders and their odd forms, then composes one
// occurrence per row. Rows share definitions, so a changed template can affect several of them.
TEST_F(ErrorRegistryTest, ComposesMessagesAndIdTexts) {
    // The three definitions for 512 differ in sub-code 1 only: none, 1 and 2. An occurrence with 3
    // matches neither special one and falls back to this one.
    RegisterAxisError(ANY_DEVICE, -2, 512, "$d|<Limit switch reached>", ERR_RESTART);
    RegisterAxisSubError(ANY_DEVICE, -2, 512, 1, "$d|<Min. limit switch reached>", ERR_RETRY);
    RegisterAxisSubError(ANY_DEVICE, -2, 512, 2, "$d|<Max. limit switch reached>", ERR_IGNORE);
    RegisterAxisError(ANY_DEVICE, -2, 501, "$u|<Following error> $e", 0);
    // Sub-codes of zero are left out of the id text: 255, 0, 16 gives "#503,0xFF,0x10", with no
    // trace of the middle one.
    RegisterGlobalError(503, "<Hex> $i", ERR_HEX | ERR_MAINTENANCE);
    // "$x" and "$$" are both unknown placeholders and vanish with their second character, which
    // leaves "AB1C". So "$$" is no way to write a dollar sign.
    RegisterGlobalError(20, "A$xB$$1C", 0);
    RegisterGlobalError(21, "End$", 0);
    // The template ends in '$' so that the info text, appended before expansion, completes a
    // placeholder: "1 more" makes "$1 more", and with sub-code 7 the message is "Info: 7 more".
    RegisterGlobalError(22, "Info: $", 0);
    // The literals are split after each hexadecimal escape because B, C and D are hexadecimal
    // digits themselves and would otherwise be read as part of the escape.
    RegisterGlobalError(23, "A$\xC2\xB0" "B $\xE2\x82\xAC" "C $\xF0\x9F\x98\x80" "D", 0);
    RegisterGlobalError(24, "E$\xE2\x82" "F", 0);   // a broken character after the '$'
    // One definition with each placeholder the table tests, so a single row shows them all and
    // others show what is left when names are missing.
    RegisterError(ANY_DEVICE, -2, 30, 0, 0, 0, "$1/$2/$3 c=$c a=$a u=$u d=$d [$i]", ERR_NO_LOG);

    // Names come in through the occurrence, not through a device, which lets rows combine an axis
    // name with a missing unit name. Outside dump mode a missing name expands to nothing; in dump
    // mode a bracketed mark takes its place.
    const ComposeCase cases[] = {
        {"512 with sub-code 1 = 1 takes the second (score 14)",
         Occurrence(3, "Belt", 0, "Main", 512, 1), false, "<Belt:Main unit>|<Min. limit switch reached>",
         "#512,U3:0,1", ERR_RETRY},
        {"512 with sub-code 1 = 3 takes the first through the generic choice",
         Occurrence(3, "Belt", 0, "Main", 512, 3), false, "<Belt:Main unit>|<Limit switch reached>",
         "#512,U3:0,3", ERR_RESTART},
        {"512 without sub-codes takes the first", Occurrence(3, "Belt", 0, "Main", 512), false,
         "<Belt:Main unit>|<Limit switch reached>", "#512,U3:0", ERR_RESTART},
        {"501 with the hexadecimal flag on the occurrence",
         Occurrence(3, "Belt", 0, "Main", 501, 0x21, 0, 0, nullptr, ERR_HEX), false,
         "<Belt unit>|<Following error> #501,U3:0,0x21", "#501,U3:0,0x21", 0},
        {"501 without the flag", Occurrence(3, "Belt", 0, "Main", 501, 0x21), false,
         "<Belt unit>|<Following error> #501,U3:0,33", "#501,U3:0,33", 0},
        {"the definition's hexadecimal flag counts too", Occurrence(0, nullptr, -1, nullptr, 503, 255, 0, 16),
         false, "<Hex> #503,0xFF,0x10", "#503,0xFF,0x10", ERR_HEX | ERR_MAINTENANCE},
        {"unknown placeholders go with their character", Occurrence(0, nullptr, -1, nullptr, 20), false,
         "AB1C", "#20", 0},
        {"a trailing '$' goes alone", Occurrence(0, nullptr, -1, nullptr, 21), false, "End", "#21", 0},
        {"a '$' before a non-ASCII character drops the whole character",
         Occurrence(0, nullptr, -1, nullptr, 23), false, "AB C D", "#23", 0},
        {"a '$' before a broken character drops one byte", Occurrence(0, nullptr, -1, nullptr, 24), false,
         "E\x82" "F", "#24", 0},
        {"a '$' ending the template before a non-ASCII info text",
         Occurrence(0, nullptr, -1, nullptr, 22, 0, 0, 0, "\xC2\xB0" "C"), false, "Info: C", "#22", 0},
        {"the info text follows the template before the expansion",
         Occurrence(0, nullptr, -1, nullptr, 22, 7, 0, 0, "1 more"), false, "Info: 7 more", "#22,7", 0},
        {"every placeholder", Occurrence(4, "Fan1", 1, "Aux", 30, 1, 2, 3), false,
         "1/2/3 c=30 a=<Aux axis> u=<Fan1 unit> d=<Fan1:Aux unit> [#30,U4:1,1,2,3]", "#30,U4:1,1,2,3",
         ERR_NO_LOG},
        {"placeholders without names", Occurrence(0, nullptr, -1, nullptr, 30), false,
         "0/0/0 c=30 a= u= d= [#30]", "#30", ERR_NO_LOG},
        {"an axis name without a unit name", Occurrence(0, nullptr, 2, "Pend", 30), false,
         "0/0/0 c=30 a=<Pend axis> u= d=<:Pend unit> [#30:2]", "#30:2", ERR_NO_LOG},
        {"dump mode marks the missing names", Occurrence(0, nullptr, 2, "Pend", 30, 0, 0, 0, "ignored"),
         true, "0/0/0 c=30 a=<Pend axis> u=[Unit] d=<[UnitName]:Pend unit> [#30:2]", "#30:2", ERR_NO_LOG},
        {"dump mode without any name", Occurrence(-1, nullptr, -2, nullptr, 30), true,
         "0/0/0 c=30 a=[Axis] u=[Unit] d=[Unit:Axis] [#30]", "#30", ERR_NO_LOG},
        {"a '$' brought in by a name is copied, not expanded", Occurrence(5, "$u", 0, "$a", 30), false,
         "0/0/0 c=30 a=<$a axis> u=<$u unit> d=<$u:$a unit> [#30,U5:0]", "#30,U5:0", ERR_NO_LOG},
        {"no definition: the code and an info text", Occurrence(0, nullptr, -1, nullptr, 12, 0, 0, 0, "Oil low"),
         false, "Error #12|Oil low", "#12", 0},
        {"no definition: unit, axis and sub-codes (always decimal)",
         Occurrence(7, "Belt", 0, "Main", 13, 0x21, 0, 4, nullptr, ERR_HEX), false,
         "<Belt:Main unit>|Error #13,33,4", "#13,U7:0,0x21,0x4", 0},
        {"no definition: unit only and an empty info text", Occurrence(7, "Fan1", -1, nullptr, 14, 0, 0, 0, ""),
         false, "<Fan1 unit>|Error #14|", "#14,U7", 0},
        {"a negative code has no definition", Occurrence(0, nullptr, -1, nullptr, -3), false, "Error #-3",
         "#-3", 0},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Composed got = Compose(c.occ, c.dump);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.id, c.id);
        EXPECT_EQ(got.flags, c.flags);
    }
}

// The definitions in this test use their template as a label, so the composed message tells which
// of them was chosen.
struct ScoreCase {
    const char* what;
    ErrorDefinition occ;
    const char* message;
};

// Tests the choice alone. The score adds up matching unit, axis and sub-codes, and among equal
// scores the first registered wins, so the order of the registrations below is part of the test.
TEST_F(ErrorRegistryTest, ChoosesByUnitAxisAndSubCodes) {
    // Occurrences name this device by its number 3 only; the object itself is needed just for
    // registering.
    FakeDevice belt(3, "Belt", {"Main", "Second"});
    RegisterAxisError(ANY_DEVICE, -2, 501, "any", 0);
    // Registered before the definition for the whole device on purpose: an occurrence without an
    // axis scores 46 for both, and swapping the two lines would change the expected answer to
    // "belt device".
    RegisterAxisError(&belt, 0, 501, "belt main", 0);
    RegisterDeviceError(&belt, 501, "belt device", 0);
    RegisterDeviceSubError(&belt, 600, 7, "belt 600.7", 0);
    // Two identical keys are both kept; the second never wins against the first.
    RegisterGlobalSubError(700, 1, "first 700.1", 0);
    RegisterGlobalSubError(700, 1, "second 700.1", 0);
    // For sub-codes 1, 7, 9 the first one matches and the second does not, so the matching 9 no
    // longer counts. This definition and the next both stay at 8, and this one wins by its place.
    RegisterError(ANY_DEVICE, -2, 800, 1, 2, 9, "800 1.2.9", 0);
    RegisterError(ANY_DEVICE, -2, 800, 1, 5, 0, "800 1.5", 0);
    RegisterError(ANY_DEVICE, -2, 800, 0, 0, 4, "800 generic 12", 0);

    const ScoreCase cases[] = {
        {"same device and axis (32 + 16) beats any device", Occurrence(3, "Belt", 0, "Main", 501), "belt main"},
        {"another axis of the device: only the wildcard fits", Occurrence(3, "Belt", 1, "Second", 501), "any"},
        {"no axis: both device definitions score 46, the first wins", Occurrence(3, "Belt", -1, nullptr, 501),
         "belt main"},
        {"another device: the wildcard", Occurrence(4, "Fan1", 0, "Main", 501), "any"},
        {"unit 0 scores on the sub-codes only", Occurrence(0, nullptr, -1, nullptr, 600, 7), "belt 600.7"},
        {"another device finds no definition", Occurrence(5, "Fan2", -1, nullptr, 600, 7), "<Fan2 unit>|Error #600,7"},
        {"equal scores: the first registered", Occurrence(0, nullptr, -1, nullptr, 700, 1), "first 700.1"},
        {"the sub-code chain stops at the first difference", Occurrence(0, nullptr, -1, nullptr, 800, 1, 2, 9),
         "800 1.2.9"},
        {"sub-code 2 differs: 8 for both, the first wins", Occurrence(0, nullptr, -1, nullptr, 800, 1, 7, 9),
         "800 1.2.9"},
        {"generic choice: sub-codes 1 and 2 zero count 12", Occurrence(0, nullptr, -1, nullptr, 800, 2), "800 generic 12"},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compose(c.occ).message, c.message);
    }
}

// Checks the stored fields and that entries survive the growth of the table.
TEST_F(ErrorRegistryTest, RegistrationFillsDefinitionsAndGrowsBy20) {
    FakeDevice belt(3, "Belt", {"Main"});
    // With steps of 20 the table grows at 20 and again at 40, so 45 entries cross both limits.
    for (int i = 0; i < 45; ++i) RegisterGlobalError(i, "x", 0);
    RegisterAxisSubError(&belt, 0, 900, 5, "t", 8);
    RegisterAxisError(ANY_DEVICE, -2, 901, "t", 0);
    // A null device means an error of no unit and is stored as unit 0, unlike ANY_DEVICE, which is
    // stored as unit -1.
    RegisterDeviceError(nullptr, 902, "t", 0);
    // The 45 global ones plus the three after them.
    ASSERT_EQ(app.m_ErrorCount, 48);
    for (int i = 0; i < 45; ++i) ASSERT_EQ(app.m_ErrorDefs[i].code, i);
    // Index 45 is the first entry after the loop. The reference is taken once all registrations
    // are done, so no growth can move the entry under it.
    const ErrorDefinition& d = app.m_ErrorDefs[45];
    EXPECT_EQ(d.unit, 3);
    EXPECT_STREQ(d.unitName, "Belt");
    EXPECT_EQ(d.axis, 0);
    EXPECT_STREQ(d.axisName, "Main");
    EXPECT_EQ(d.sub1, 5);
    EXPECT_EQ(d.flags, 8);
    EXPECT_EQ(app.m_ErrorDefs[46].unit, -1);
    EXPECT_EQ(app.m_ErrorDefs[46].axis, -2);
    EXPECT_EQ(app.m_ErrorDefs[46].unitName, nullptr);
    EXPECT_EQ(app.m_ErrorDefs[47].unit, 0);
}

// A definition must hold names of its own, since a pointer into the device's strings would dangle
// after the reset.
TEST_F(ErrorRegistryTest, DefinitionKeepsNamesOfADeviceThatIsGone) {
    auto device = std::make_unique<FakeDevice>(9, "Winder", std::vector<std::string>{"Roll"});
    RegisterAxisError(device.get(), 0, 510, "$d|<Gone>", 0);
    device.reset();   // a device deleted after a failed start
    EXPECT_STREQ(app.m_ErrorDefs[0].unitName, "Winder");
    EXPECT_STREQ(app.m_ErrorDefs[0].axisName, "Roll");
    // The definition serves as its own occurrence here, which needs dump mode: otherwise its
    // template would also count as info text and be appended to itself.
    EXPECT_EQ(Compose(app.m_ErrorDefs[0], true).message, "<Winder:Roll unit>|<Gone>");
}

// Covers the limit on each way a message can grow: a long template, a character across the limit,
// many expansions, and a long info text.
TEST_F(ErrorRegistryTest, MessageIsCutAt511CharactersOnAWholeCharacter) {
    std::string longText(600, 'x');
    // The whole would be 512 bytes, one too many. Keeping 511 would leave half a character, so
    // both of its bytes must go.
    std::string almost = std::string(510, 'y') + "\xC2\xB0";   // 510 + a two-byte character
    std::string manyIds;
    // The template is only 200 bytes long, but each "$e" expands to at least 36 characters, so the
    // limit is reached during expansion and not while copying the template.
    for (int i = 0; i < 100; ++i) manyIds += "$e";
    RegisterGlobalError(40, longText.c_str(), 0);
    RegisterGlobalError(41, almost.c_str(), 0);
    RegisterGlobalError(42, manyIds.c_str(), 0);

    EXPECT_EQ(Compose(Occurrence(0, nullptr, -1, nullptr, 40)).message, std::string(511, 'x'));
    EXPECT_EQ(Compose(Occurrence(0, nullptr, -1, nullptr, 41)).message, std::string(510, 'y'));
    std::string ids = Compose(Occurrence(0, nullptr, -1, nullptr, 42, -2000000000, -2000000000,
                                         -2000000000)).message;
    EXPECT_EQ(ids.size(), 511u);
    // Only the first 36 characters are compared: the code, two full sub-codes and the beginning of
    // the third.
    EXPECT_EQ(ids.compare(0, 36, "#42,-2000000000,-2000000000,-2000000"), 0);
    // A long info text without a definition is cut the same way.
    std::string info(700, 'i');
    std::string noDef = Compose(Occurrence(0, nullptr, -1, nullptr, 43, 0, 0, 0, info.c_str())).message;
    // "Error #43|" takes 10 characters, which leaves 501 of the 511 for the info text.
    EXPECT_EQ(noDef, "Error #43|" + std::string(501, 'i'));
}

// Follows RaiseError through both outcomes: offered and posted, or offered and refused.
TEST_F(ErrorRegistryTest, RaiseErrorOffersTheRecordAndPostsItWhole) {
    RegisterGlobalSubError(12, 1, "<Pump> $1", ERR_RETRY);
    // The info text is joined to the template before expansion: "<Pump> $1" and " left" become
    // "<Pump> 1 left".
    app.RaiseError(12, 1, 0, 0, " left");
    app.RaiseError(99);
    ASSERT_EQ(app.offered.size(), 2u);

    ErrorRecord* first = TakeQueuedErrorRecord();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->message, "<Pump> 1 left");
    EXPECT_STREQ(first->idText, "#12,1");
    EXPECT_EQ(first->head.code, 12);
    EXPECT_EQ(first->head.unit, 0);
    EXPECT_EQ(first->head.axis, -1);
    EXPECT_EQ(first->head.flags, ERR_RETRY);
    FreeErrorRecord(first);

    ErrorRecord* second = TakeQueuedErrorRecord();
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->message, "Error #99|");   // no info: an empty one
    EXPECT_EQ(second->head.flags, 0);
    FreeErrorRecord(second);
    EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);

    app.veto = true;
    // The list of offered messages grows to three while the queue stays empty, which shows that
    // the veto acts after the offer and before the post.
    app.RaiseError(12, 1);
    EXPECT_EQ(app.offered.size(), 3u);
    EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);
}

// The context of Receive: it collects what arrives, in order of arrival.
struct Received {
    std::vector<uint32_t> tags;
    std::vector<std::string> messages;
};

// The receiver owns the record it is given, so it copies the message and then frees the record.
void Receive(uint32_t wParam, ErrorRecord* record, void* context) {
    auto* r = static_cast<Received*>(context);
    r->tags.push_back(wParam);
    r->messages.push_back(record->message);
    FreeErrorRecord(record);
}

TEST_F(ErrorRegistryTest, InstalledReceiverTakesWaitingRecordsInOrderThenNewOnes) {
    app.RaiseError(1);
    app.RaiseError(2);
    Received got;
    // The waiting records are handed over during this call, which is why they can be checked right
    // after it.
    InstallErrorReceiver(&Receive, &got);
    EXPECT_EQ(got.messages, (std::vector<std::string>{"Error #1|", "Error #2|"}));
    app.RaiseError(3);
    EXPECT_EQ(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[2], "Error #3|");
    EXPECT_EQ(got.tags, (std::vector<uint32_t>(3, KXF_ERROR_TAG)));
    EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);
    EXPECT_EQ(WM_KXF_ERROR, 0x8041u);
    EXPECT_EQ(KXF_ERROR_TAG, 0x4B584645u);
}

// Runs `body` on a thread of its own; a body that does not finish in time is a deadlock, and the
// test program stops there rather than hang.
void WithoutDeadlock(const std::function<void()>& body) {
    // The packaged task stores an exception thrown by the body, so it does not end the program on
    // the other thread but comes out again at get().
    std::packaged_task<void()> task(body);
    // The future must be fetched before the task is moved into the thread.
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    // Joining a stuck thread would hang as well, so the wait has a limit and the failure path
    // aborts instead of joining.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        fprintf(stderr, "the error road is deadlocked\n");
        std::abort();
    }
    thread.join();
    done.get();
}

// The context of ReceiveAndRaise, which needs the app to raise through as well as a place for the
// messages.
struct Reentrant {
    TestApp* app;
    std::vector<std::string> messages;
};

// Takes a record and raises a follow-up error for code 1, from inside the receiver.
void ReceiveAndRaise(uint32_t, ErrorRecord* record, void* context) {
    auto* r = static_cast<Reentrant*>(context);
    r->messages.push_back(record->message);
    // Read before the record is freed, since it is needed afterwards.
    const bool first = record->head.code == 1;
    FreeErrorRecord(record);
    // Only code 1 raises again, so the follow-up 2 ends the chain.
    if (first) r->app->RaiseError(2);
}

// No lock may be held while the receiver or SetError runs, or raising from inside them would
// block. The expected order follows from that: 0 at the installation, 1 and then its follow-up 2,
// and 6 before 5, because 5 is posted only after its veto has answered.
TEST_F(ErrorRegistryTest, ReceiverAndVetoMayRaiseAgain) {
    Reentrant got{&app, {}};
    // The veto raises a follow-up error for code 5 before it answers.
    app.onSetError = [this](const ErrorRecord& r) {
        if (r.head.code == 5) app.RaiseError(6);
    };
    WithoutDeadlock([&] {
        app.RaiseError(0);                            // waits in the queue
        InstallErrorReceiver(&ReceiveAndRaise, &got);
        app.RaiseError(1);                            // its receiver raises 2
        app.RaiseError(5);                            // its veto raises 6 first
        InstallErrorReceiver(nullptr, nullptr);
        app.RaiseError(1);                            // queued again: no receiver
    });
    // A record raised from inside the receiver follows the one being handed on.
    EXPECT_EQ(got.messages,
              (std::vector<std::string>{"Error #0|", "Error #1|", "Error #2|", "Error #6|", "Error #5|"}));
    // The last error was raised after the receiver was taken out, so it must be here and not in
    // the list above.
    ErrorRecord* queued = TakeQueuedErrorRecord();
    ASSERT_NE(queued, nullptr);
    EXPECT_STREQ(queued->message, "Error #1|");
    FreeErrorRecord(queued);
}

// Two signals, one in each direction: "inside" says that the receiver call is open, "posted" lets
// it return.
struct Slow {
    std::promise<void> inside, posted;
    std::vector<std::string> messages;
};

// The first record holds its receiver until another thread has posted.
void ReceiveSlowly(uint32_t, ErrorRecord* record, void* context) {
    auto* s = static_cast<Slow*>(context);
    s->messages.push_back(record->message);
    FreeErrorRecord(record);
    // Only the first call signals and waits. A second call doing the same would throw, since a
    // promise can be set, and its future fetched, just once.
    if (s->messages.size() == 1) {
        s->inside.set_value();
        s->posted.get_future().wait();
    }
}

// If raising waited for the open receiver call, "posted" would never be set, both threads would
// hang, and WithoutDeadlock would stop the program.
TEST_F(ErrorRegistryTest, RaisingNeverWaitsForAReceiverOnAnotherThread) {
    Slow slow;
    InstallErrorReceiver(&ReceiveSlowly, &slow);
    WithoutDeadlock([&] {
        std::thread loop([&] { app.RaiseError(1); });   // its receiver call stays open
        // Without this wait the second error could be raised before the first receiver call is
        // open, and the test would prove nothing.
        slow.inside.get_future().wait();
        app.RaiseError(2);                              // returns while that call is open
        slow.posted.set_value();
        // The second record is delivered on this thread, so the messages are complete only after
        // the join.
        loop.join();
    });
    // The waiting record went to the receiver once the first call returned, on that thread.
    EXPECT_EQ(slow.messages, (std::vector<std::string>{"Error #1|", "Error #2|"}));
    EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);
}

// One receiver context per installation. The counters are plain integers, so they rely on receiver
// calls not overlapping; the flag is atomic because the installing thread sets it while posters
// read it.
struct Sink {
    std::atomic<bool> replaced{false};
    int count = 0;
    int late = 0;   // records handed over after the receiver was replaced
};
std::atomic<int> g_OutOfOrder{0};
// Indexed by poster number 1 to 3, so element 0 stays unused.
int g_LastSequence[4];

// Checks that each poster's records come in the order they were posted.
void CountInOrder(int poster, int sequence) {
    // Sequences start at 1 and the stored value at 0, so the first record passes. After 5, another
    // 5 or a 4 counts as out of order; a gap does not, and shows up only in the total of delivered
    // records.
    if (sequence <= g_LastSequence[poster]) ++g_OutOfOrder;
    g_LastSequence[poster] = sequence;
}

void ReceiveIntoSink(uint32_t, ErrorRecord* record, void* context) {
    auto* sink = static_cast<Sink*>(context);
    ++sink->count;
    if (sink->replaced) ++sink->late;
    CountInOrder(record->head.sub1, record->head.sub2);
    FreeErrorRecord(record);
}

// Each record must arrive exactly once, in its poster's order, and never at a receiver that has
// already been replaced.
TEST_F(ErrorRegistryTest, ReplacingTheReceiverWhileOthersPostLosesNothing) {
    constexpr int kPosters = 3, kEach = 3000;
    // These are globals, so a repeated run in the same process would otherwise start with the last
    // values of the previous one.
    std::fill(std::begin(g_LastSequence), std::end(g_LastSequence), 0);
    g_OutOfOrder = 0;
    std::atomic<int> running{kPosters};
    std::vector<std::thread> posters;
    for (int t = 1; t <= kPosters; ++t)
        posters.emplace_back([&, t] {
            for (int n = 1; n <= kEach; ++n) {
                // The sub-codes carry the poster and its sequence number to the receiver.
                ErrorDefinition occ = Occurrence(0, nullptr, -1, nullptr, 60, t, n);
                // Composes and posts directly: RaiseError would call SetError, which appends to
                // the app's unguarded vector from three threads.
                PostErrorRecord(app.ComposeError(&occ));
            }
            --running;
        });
    std::vector<std::unique_ptr<Sink>> sinks;
    // Goes on while posters run, but makes at least 50 sinks even if they finish early and at most
    // 2000 if they are slow.
    while (sinks.size() < 2000 && (running > 0 || sinks.size() < 50)) {
        // Each sink is allocated on its own, so its address stays the same when the vector grows,
        // and it is kept to the end so that a late call would be counted.
        sinks.push_back(std::make_unique<Sink>());
        InstallErrorReceiver(&ReceiveIntoSink, sinks.back().get());
        // Set only after the installation has returned. From then on the old sink must get nothing
        // more, so a record that still arrives there counts as late.
        if (sinks.size() > 1) sinks[sinks.size() - 2]->replaced = true;
        if (sinks.size() % 3 == 0) {
            InstallErrorReceiver(nullptr, nullptr);   // now and then no receiver: records wait
            sinks.back()->replaced = true;
        }
    }
    // Nothing new can be posted after the joins, which makes the counts below final.
    for (auto& t : posters) t.join();
    InstallErrorReceiver(nullptr, nullptr);
    int delivered = 0, late = 0;
    for (const auto& sink : sinks) {
        delivered += sink->count;
        late += sink->late;
    }
    // What waited without a receiver is younger than what was delivered, so the order check simply
    // continues here.
    while (ErrorRecord* r = TakeQueuedErrorRecord()) {
        ++delivered;
        CountInOrder(r->head.sub1, r->head.sub2);
        FreeErrorRecord(r);
    }
    EXPECT_EQ(delivered, kPosters * kEach);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(g_OutOfOrder.load(), 0);
}

// Composing reads the table while this thread makes it grow; a reader caught by the growth would
// show a wrong message.
TEST_F(ErrorRegistryTest, CompositionOnOtherThreadsWhileRegistering) {
    RegisterGlobalSubError(50, 1, "fifty $1", 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            ErrorDefinition occ = Occurrence(0, nullptr, -1, nullptr, 50, 1);
            // At least 100 rounds, so each thread does some work even if the registrations finish
            // first, and at most 20000, which bounds the queue.
            for (int n = 0; n < 20000 && (n < 100 || !stop.load()); ++n) {
                ErrorRecord* r = app.ComposeError(&occ);
                // Counted in an atomic and checked after the joins, on the test's own thread.
                if (strcmp(r->message, "fifty 1") != 0) ++bad;
                PostErrorRecord(r);
            }
        });
    for (int i = 0; i < 500; ++i) RegisterGlobalError(1000 + i, "filler", 0);
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // The 500 fillers and the one definition registered at the start.
    EXPECT_EQ(app.m_ErrorCount, 501);
    int taken = 0;
    while (ErrorRecord* r = TakeQueuedErrorRecord()) {
        ++taken;
        FreeErrorRecord(r);
    }
    EXPECT_GT(taken, 0);
}

// Reads a file without its line ends. A file that cannot be opened gives an empty list, so the
// count of lines checked by the caller fails.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The registrations are mixed in code, unit and sub-code, so the sorted file and the untouched
// registry cannot be mistaken for each other.
TEST_F(ErrorRegistryTest, DumpWritesSortedDefinitionsAndKeepsTheRegistryOrder) {
    TempFolder folder("errors-test-");
    // dump_errors writes errors.txt into the current directory, so the test works in a folder of
    // its own.
    ScopedChdir inside(folder.Path());
    EXPECT_TRUE(inside.Entered());
    FakeDevice fan(4, "Fan1", {"Motor"});
    RegisterDeviceSubError(&fan, 7, 2, "$u|<Two>", 0);
    RegisterGlobalError(7, "<Global seven>", 0);
    RegisterAxisSubError(ANY_DEVICE, -2, 7, 2, "$d|<Any>", ERR_HEX);
    RegisterDeviceSubError(&fan, 7, 1, "$u|<One>", 0);
    RegisterAxisError(&fan, 0, 3, "$a $e", 0);
    RegisterGlobalError(3, "<Three>", 0);
    RegisterGlobalError(3, "<Three again>", 0);

    // The count before the call is the index of the next log entry, which is the one dump_errors
    // writes first.
    int32_t mark = theLog.WriteCount();
    ASSERT_TRUE(app.dump_errors());
    EXPECT_STREQ(theLog.Entry(mark).text, "dump_errors(7 entries)");

    std::vector<std::string> lines = Lines(folder.Path() + "/errors.txt");
    ASSERT_EQ(lines.size(), 7u);
    // Each line: the id text in 24 columns, then the message as the operator reads it.
    auto line = [&](const char* id, const char* message) {
        wchar_t wide[1024];
        app.Translate(message, wide, 1024);
        std::string shown;
        for (const wchar_t* w = wide; *w; ++w) shown += char(*w);   // the texts here are ASCII
        char head[32];
        // Pads on the right: "#7" is followed by 22 blanks.
        snprintf(head, sizeof head, "%-24s", id);
        return head + shown;
    };
    // Code 3: the two global ones (unit 0; equal keys, so in either order), then the device's.
    // Each line is composed as the occurrence of its own definition, so the two equal ones show
    // the same text: the first of them in the sorted order.
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_TRUE(lines[0] == line("#3", "<Three>") || lines[0] == line("#3", "<Three again>")) << lines[0];
    EXPECT_EQ(lines[2], line("#3,U4:0", "<Motor axis> #3,U4:0"));
    // The definition for any device has unit -1 and so sorts before the global one with unit 0.
    // Its own ERR_HEX makes the sub-code appear as 0x2.
    EXPECT_EQ(lines[3], line("#7,0x2", "[Unit:Axis]|<Any>"));
    EXPECT_EQ(lines[4], line("#7", "<Global seven>"));
    // Spelled out in full, so the column width and the translation are also checked without the
    // help of the lambda.
    EXPECT_EQ(lines[4], "#7                      Global seven");   // no language table: the key
    // Registered after sub-code 2 but listed before it: within a unit the sub-codes decide the
    // order.
    EXPECT_EQ(lines[5], line("#7,U4,1", "<Fan1 unit>|<One>"));
    EXPECT_EQ(lines[6], line("#7,U4,2", "<Fan1 unit>|<Two>"));

    // The registry itself keeps the order of registration, so later choices do not change.
    const int codes[] = {7, 7, 7, 7, 3, 3, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(app.m_ErrorDefs[i].code, codes[i]);
    EXPECT_STREQ(app.m_ErrorDefs[5].text, "<Three>");
    EXPECT_STREQ(app.m_ErrorDefs[6].text, "<Three again>");
    // All three definitions of code 3 score the same for an error without unit, so the earliest
    // wins. Its "$a" has no name to show and leaves only the blank before the id.
    EXPECT_EQ(Compose(Occurrence(0, nullptr, -1, nullptr, 3)).message, " #3");   // still the first: "$a $e"
}

TEST_F(ErrorRegistryTest, DumpStopsWhenTheFileCannotBeCreated) {
    TempFolder folder("errors-test-");
    ScopedChdir inside(folder.Path());
    EXPECT_TRUE(inside.Entered());
    // A directory of the same name keeps the file from being created.
    std::filesystem::create_directory(folder.Path() + "/errors.txt");
    RegisterGlobalError(1, "<One>", 0);
    int32_t mark = theLog.WriteCount();
    EXPECT_FALSE(app.dump_errors());
    // The entry in the log is written even though the dump fails.
    EXPECT_STREQ(theLog.Entry(mark).text, "dump_errors(1 entries)");
}

} // namespace
