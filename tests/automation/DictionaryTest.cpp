// Parameter dictionaries: registration, the verifying write with alarm 434, applying a
// dictionary file (write and compare mode) and the dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeAccessNode.h"
#include "support/TempFolder.h"
#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"

namespace {

// The row with a null name ends a table. 0x3000 uses sub-index 120 on purpose: its three digits
// push the data of a dictionary line one column to the right, and both the reader and the dump
// have to cope with that.
const DictionaryRow DRIVE_DICT[] = {
    {0x6040, 0, "Controlword"},
    {0x2000, 1, "SPD_Low: lowest speed"},
    {0x2000, 2, "SPD_High"},
    {0x3000, 120, "BigSub"},
    {0, 0, nullptr},
};
const DictionaryRow MOTOR_DICT[] = {
    {0x4000, 1, "MotorCurrent"},
    {0, 0, nullptr},
};
const DictionaryRow EXTRA_DICT[] = {
    {0x5000, 0, "Extra"},
    {0, 0, nullptr},
};

// Each test gets one drive wired to a fake node and a temporary folder as working directory, so
// the relative file names of the reader and the dump land there. The drive points at the node
// through m_pNode, while the node keeps a store of object values and a log of transfers in sdo.
// Tests prepare the store with Put, provoke failures with refuseWrite and failRead, then check the
// log, the store, the alarms or the files.
struct Dict : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    KXFdrv drive;
    FakeAccessNode* node = nullptr;
    TempFolder folder{"dicttest"};
    ScopedChdir inside;

    void SetUp() override {
        ResetFieldBus();
        snprintf(drive.m_Name, sizeof drive.m_Name, "Belt");
        // The downcast holds only because the FakeGateway member is there to have the bus create
        // fake nodes; with another node type behind this address it would be undefined behaviour.
        node = static_cast<FakeAccessNode*>(theFieldBus.AddDevice("Belt", "tirek_riq:1->can0:4", &drive));
        ASSERT_NE(node, nullptr);
        drive.m_pNode = node;
        ASSERT_TRUE(folder.Made());
        ASSERT_TRUE(inside.Enter(folder.Path()));
    }
    // The folder is left before it is removed, as it is still the working directory. The bus is
    // reset here, while the drive handed to AddDevice still exists; members are destroyed only
    // after TearDown.
    void TearDown() override {
        EXPECT_TRUE(inside.Leave());
        EXPECT_TRUE(folder.Remove());
        ResetFieldBus();
    }

    // A file that cannot be opened gives an empty string, so a dump that was not written shows up
    // as a text mismatch.
    static std::string Read(const char* name) {
        std::ifstream f(name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the reader opens it.
    static void Write(const char* name, const std::string& text) { std::ofstream(name) << text; }
};

// ---- registration ---------------------------------------------------------------------------------

TEST_F(Dict, EightPlacesAndNoDuplicateAfterARepeatedConfiguration) {
    drive.AddDictionary(DRIVE_DICT, "ccr");
    drive.AddDictionary(MOTOR_DICT, "cfm");
    // A place is identified by table pointer and extension together. Both pairs are already
    // present, so place 2 must stay free.
    drive.AddDictionary(DRIVE_DICT, "ccr");   // configuration runs again after a restart
    drive.AddDictionary(MOTOR_DICT, "cfm");
    // These compare addresses: a place refers to the caller's table and does not copy its rows, so
    // a table must live as long as the drive may use it.
    EXPECT_EQ(drive.m_Dictionaries[0].table, DRIVE_DICT);
    EXPECT_EQ(drive.m_Dictionaries[1].table, MOTOR_DICT);
    EXPECT_EQ(drive.m_Dictionaries[2].table, nullptr);
    drive.AddDictionary(DRIVE_DICT, "cfm");   // another file for the same table is another place
    EXPECT_EQ(drive.m_Dictionaries[2].table, DRIVE_DICT);
    const DictionaryRow tables[6][2] = {};
    // Three places are taken, so tables[0] to tables[4] fill places 3 to 7. The sixth finds no
    // room and must be dropped without overwriting an earlier entry.
    for (auto& t : tables) drive.AddDictionary(t, "x");
    for (int i = 3; i < 8; ++i) EXPECT_EQ(drive.m_Dictionaries[i].table, tables[i - 3]);
    EXPECT_STREQ(drive.m_Dictionaries[7].extension, "x");
}

// ---- the verifying write -------------------------------------------------------------------------

TEST_F(Dict, ARefusedWriteOfAKnownObjectRaises434AndClearsTheSdoFault) {
    drive.AddDictionary(MOTOR_DICT, "cfm");
    // The drive's table is registered second, so finding SPD_High below proves that the search
    // goes past the first dictionary.
    drive.AddDictionary(DRIVE_DICT, "ccr");
    node->refuseWrite.insert({0x2000, 2});
    // Sub-index 9 is refused as well but stands in no table, which separates the alarm path from
    // the plain SDO fault.
    node->refuseWrite.insert({0x2000, 9});
    EXPECT_TRUE(drive.WriteParameterV(0x2000, 1, 2, 0x0102, nullptr));
    EXPECT_TRUE(RecordedAlarms().empty());

    EXPECT_FALSE(drive.WriteParameterV(0x2000, 2, 2, 5, nullptr));
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    const AlarmRecord& a = RecordedAlarms()[0];
    EXPECT_EQ(a.device, &drive);
    EXPECT_EQ(a.axis, -1);
    EXPECT_EQ(a.code, 434);
    EXPECT_EQ(a.sub1, 0x2000);
    EXPECT_EQ(a.sub2, 2);
    EXPECT_EQ(a.text, "SPD_High");
    // The alarm takes the place of the SDO fault: once 434 is raised, the write fault is cleared
    // so that the same refusal is not reported twice.
    EXPECT_FALSE(theFieldBus.HasError());

    // Not in any dictionary: no alarm, the SDO fault stays for the loop.
    EXPECT_FALSE(drive.WriteParameterV(0x2000, 9, 1, 5, nullptr));
    EXPECT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(theFieldBus.GetError().code, 414);

    // A sticky fault survives the clear of a 434.
    ResetFieldBus();
    node = static_cast<FakeAccessNode*>(theFieldBus.AddDevice("Belt", "tirek_riq:1->can0:4", &drive));
    // After the reset the device is added again, so both the fixture's pointer and the drive's
    // have to be renewed before the next write.
    drive.m_pNode = node;
    node->refuseWrite.insert({0x6040, 0});
    theFieldBus.SetError(427, 0, 0, nullptr);
    EXPECT_FALSE(drive.WriteParameterV(0x6040, 0, 2, 6, nullptr));
    EXPECT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(theFieldBus.GetError().code, 427);
}

// Without a pattern the lowest byte goes first; pattern "4" reverses the four bytes. A length of 8
// is refused because the value supplies only four bytes, and a drive without a node answers false.
TEST_F(Dict, WriteParameterVSendsLittleEndianBytes) {
    EXPECT_TRUE(drive.WriteParameterV(0x6081, 0, 4, 0x11223344, nullptr));
    EXPECT_TRUE(drive.WriteParameterV(0x6082, 0, 4, 0x11223344, "4"));
    EXPECT_FALSE(drive.WriteParameterV(0x6083, 0, 8, 1, nullptr));
    EXPECT_EQ(node->Get(0x6081, 0), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(node->Get(0x6082, 0), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    drive.m_pNode = nullptr;
    EXPECT_FALSE(drive.WriteParameterV(0x6081, 0, 4, 1, nullptr));
}

// ---- applying a file ------------------------------------------------------------------------------

TEST_F(Dict, WriteModeWritesEveryLineInOrder) {
    // Fields sit at fixed columns: with a sub-index of up to two digits the data starts at column
    // 14, counted from 0, with three digits at column 15. Text behind the data is for people only,
    // and the index may be padded with blanks, so "0x   A" is 0x000A.
    Write("a.ccr",
          "# comment\n"
          "/ another\n"
          "0x6040,  0, 2,0F,00\t\t\t Controlword = 15\n"
          "0x3000, 120, 1,7E\t\t\t BigSub = 126\n"     // three-digit sub-index: one column on
          "0x2000,  1, 4,01,02,03,04\t\t SPD_Low = 67305985\r\n"
          "0x   A,  3, 3,AA,BB,CC\t\t\t Short\n");
    // Starts at 7 to show that the reader sets the flag itself. Write mode leaves it 0 although
    // four objects are written; only compare mode reports changes.
    uint8_t changed = 7;
    EXPECT_EQ(drive.ApplyConfigFile("a.ccr", false, &changed), 0);
    EXPECT_EQ(changed, 0);
    const std::vector<SdoRecord> expected = {
        SdoRecord{'W', 0x6040, 0, 2, {0x0F, 0x00}}, SdoRecord{'W', 0x3000, 120, 1, {0x7E}},
        SdoRecord{'W', 0x2000, 1, 4, {1, 2, 3, 4}}, SdoRecord{'W', 0x000A, 3, 3, {0xAA, 0xBB, 0xCC}}};
    EXPECT_EQ(node->Writes(), expected);
}

TEST_F(Dict, MalformedLinesAreSkippedAndLoggedWithoutStaleBytes) {
    // The second line announces two bytes but holds one. The line before had CD at exactly that
    // column, so a reader that looked past the line end into an uncleared buffer would send EF,CD.
    Write("m.ccr",
          "0x2000,  1, 2,AB,CD\n"     // good
          "0x2000,  2, 2,EF\n"        // second byte beyond the line
          "0x2000,  3, 0\t\t\t\t Read Error!\n"
          "0x2000,  4, 10,01,02,03,04,05,06,07,08,09,0A\n"
          "0x2000,  5, 1,ZZ\n"
          "0x2000, 300, 1,01\n"       // sub-index beyond a byte
          "0x2000, 6, 1,01\n"         // the data is not at its column
          "garbage\n"
          "\n"
          "0x2000,  7, 1,5A\n"        // good
          + std::string(300, '0') + "\n");
    // Marks the log position so that only messages of this run are counted.
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(drive.ApplyConfigFile("m.ccr", false, nullptr), 0);
    const std::vector<SdoRecord> expected = {SdoRecord{'W', 0x2000, 1, 2, {0xAB, 0xCD}},
                                             SdoRecord{'W', 0x2000, 7, 1, {0x5A}}};
    EXPECT_EQ(node->Writes(), expected);
    // Ten lines carry text and two of them are good, which leaves eight messages. The empty line
    // is passed over without one.
    EXPECT_EQ(CountLogLines(mark, "skipped"), 8);
}

// A line may hold 259 characters; the line end ("\n" or "\r\n") is not one of them.
TEST_F(Dict, LinesOfTheLongestLengthAreReadWithEitherLineEnd) {
    std::string longest = "0x2000,  1, 1,11 ";
    longest += std::string(259 - longest.size(), 'n');
    // The prefix has 17 characters, so 243 more make 260, one over the limit. Its "\r\n" must not
    // be what decides; the CRLF line of 259 characters before it is accepted.
    std::string tooLong = "0x2000,  2, 1,22 " + std::string(259 - 17 + 1, 'n');
    std::string crlf = longest;
    crlf[9] = '3';   // sub-index 3
    Write("l.ccr", longest + "\n" + crlf + "\r\n" + tooLong + "\r\n");
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(drive.ApplyConfigFile("l.ccr", false, nullptr), 0);
    const std::vector<SdoRecord> expected = {SdoRecord{'W', 0x2000, 1, 1, {0x11}},
                                             SdoRecord{'W', 0x2000, 3, 1, {0x11}}};
    EXPECT_EQ(node->Writes(), expected);
    EXPECT_EQ(CountLogLines(mark, "skipped"), 1);
}

TEST_F(Dict, CompareModeWritesOnlyWhatDiffers) {
    node->Put(0x6040, 0, {0x0F, 0x00});
    node->Put(0x2000, 1, {0x01, 0x02});
    // Numerically 5 in both places, but the node holds one byte and the file two. A difference in
    // length counts as a difference, so the object is written.
    node->Put(0x2000, 2, {0x05});   // shorter than the file's value: differs
    Write("c.ccr",
          "0x6040,  0, 2,0F,00\n"
          "0x2000,  1, 2,01,03\n"
          "0x2000,  2, 2,05,00\n");
    uint8_t changed = 0;
    EXPECT_EQ(drive.ApplyConfigFile("c.ccr", true, &changed), 0);
    EXPECT_EQ(changed, 1);
    const std::vector<SdoRecord> expected = {SdoRecord{'W', 0x2000, 1, 2, {0x01, 0x03}},
                                             SdoRecord{'W', 0x2000, 2, 2, {0x05, 0x00}}};
    EXPECT_EQ(node->Writes(), expected);
    // Everything matches now: nothing written, nothing changed.
    node->sdo.clear();
    // The fake stored the writes of the first run, so every object now matches. The flag still
    // holds 1 from before and must be set back to 0.
    EXPECT_EQ(drive.ApplyConfigFile("c.ccr", true, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(node->Writes().empty());
}

TEST_F(Dict, FailuresOfTheReader) {
    drive.AddDictionary(DRIVE_DICT, "ccr");
    Write("f.ccr",
          "0x6040,  0, 2,0F,00\n"
          "0x2000,  2, 2,01,00\n"     // refused
          "0x2000,  1, 2,01,00\n");   // not read any more
    node->refuseWrite.insert({0x2000, 2});
    uint8_t changed = 9;
    // Result 5 means that a transfer failed and the rest of the file was abandoned. The log holds
    // two writes because the refused one is recorded too; the third line is never sent.
    EXPECT_EQ(drive.ApplyConfigFile("f.ccr", false, &changed), 5);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(node->Writes().size(), 2u);
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(RecordedAlarms()[0].code, 434);
    EXPECT_EQ(RecordedAlarms()[0].text, "SPD_High");

    changed = 9;
    // Result 2 stands for a file that cannot be opened, and for a null name. The flag is cleared
    // even on this early way out.
    EXPECT_EQ(drive.ApplyConfigFile("missing.ccr", false, &changed), 2);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(drive.ApplyConfigFile(nullptr, false, nullptr), 2);

    // Compare mode stopped by a failed read: a failure, not "nothing differed".
    node->sdo.clear();
    node->Put(0x6040, 0, {0x0F, 0x00});
    // Starts from a clean error state, so the 413 checked at the end belongs to the failed read of
    // 0x7000.
    theFieldBus.ClearError();
    Write("r.ccr",
          "0x6040,  0, 2,0F,01\n"     // differs: written
          "0x7000,  0, 2,01,00\n"     // cannot be read
          "0x2000,  1, 2,01,00\n");
    EXPECT_EQ(drive.ApplyConfigFile("r.ccr", true, &changed), 5);
    // The flag stays 1 beside the failure, since 0x6040 was already written before the read
    // failed. A caller has to look at both the result and the flag.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(node->Writes().size(), 1u);
    EXPECT_EQ(theFieldBus.GetError().code, 413);
}

// ---- the dump -------------------------------------------------------------------------------------

TEST_F(Dict, DumpLineFormatTable) {
    const DictionaryRow rows[] = {{0x6040, 0, "Controlword"}, {0, 0, nullptr}};
    drive.AddDictionary(rows, "ccr");
    // The value behind the name depends on the length: one byte is shown unsigned (C8 is 200), two
    // and four bytes signed (FF,FF is -1), other lengths without a value. At most 16 bytes are
    // dumped, so the 20-byte object is cut. The number of tabs shrinks as the data grows, to keep
    // the names aligned.
    struct Case { std::vector<uint8_t> bytes; std::string line; } cases[] = {
        {{0x0F, 0x00}, "0x6040,  0, 2,0F,00\t\t\t Controlword = 15\n"},
        {{0xFF, 0xFF}, "0x6040,  0, 2,FF,FF\t\t\t Controlword = -1\n"},
        {{}, "0x6040,  0, 0\t\t\t\t Read Error!\n"},
        {{0xC8}, "0x6040,  0, 1,C8\t\t\t Controlword = 200\n"},
        {{1, 2, 3}, "0x6040,  0, 3,01,02,03\t\t\t Controlword\n"},
        {{0xFE, 0xFF, 0xFF, 0xFF}, "0x6040,  0, 4,FE,FF,FF,FF\t\t Controlword = -2\n"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "0x6040,  0, 8,01,02,03,04,05,06,07,08\t Controlword\n"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         "0x6040,  0, 11,01,02,03,04,05,06,07,08,09,0A,0B Controlword\n"},
        {std::vector<uint8_t>(20, 0xAB), "0x6040,  0, 16" + [] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += ",AB";
             return s;
         }() + " Controlword\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // An object missing from the store makes the read fail, which gives the line with length 0
        // and "Read Error!".
        if (c.bytes.empty()) node->store.erase({0x6040, 0});
        else node->Put(0x6040, 0, c.bytes);
        drive.DumpDictionaries();
        // Comparing the whole file also proves that each dump starts it afresh; otherwise the
        // lines of earlier cases would pile up.
        EXPECT_EQ(Read("Belt.ccr"), c.line);
    }
}

TEST_F(Dict, DumpGoesOnAfterAFailedReadAndSharesFilesByExtension) {
    drive.AddDictionary(DRIVE_DICT, "ccr");
    drive.AddDictionary(EXTRA_DICT, "ccr");
    drive.AddDictionary(MOTOR_DICT, "cfm");
    node->Put(0x6040, 0, {0x06, 0x00});
    node->failRead.insert({0x2000, 1});
    node->Put(0x2000, 2, {0x10, 0x00, 0x00, 0x00});
    node->Put(0x3000, 120, {0x01});
    node->Put(0x5000, 0, {0x02});
    node->Put(0x4000, 1, {0x03, 0x01});
    // Leftover text from an earlier dump must vanish, while the second "ccr" table of this same
    // dump is appended. The file name is the drive's name plus the extension.
    Write("Belt.ccr", "old content\n");
    drive.DumpDictionaries();
    EXPECT_EQ(Read("Belt.ccr"),
              "0x6040,  0, 2,06,00\t\t\t Controlword = 6\n"
              "0x2000,  1, 0\t\t\t\t Read Error!\n"
              "0x2000,  2, 4,10,00,00,00\t\t SPD_High = 16\n"
              "0x3000, 120, 1,01\t\t\t BigSub = 1\n"
              "0x5000,  0, 1,02\t\t\t Extra = 2\n");
    EXPECT_EQ(Read("Belt.cfm"), "0x4000,  1, 2,03,01\t\t\t MotorCurrent = 259\n");
    EXPECT_EQ(theFieldBus.GetError().code, 413);   // the failed read stored its fault
    // The dump reads directly: no SDO statistics.
    EXPECT_EQ(theFieldBus.m_SdoStats.RdCount, 0u);
}

TEST_F(Dict, AnExtensionMetAgainContinuesItsFile) {
    drive.AddDictionary(DRIVE_DICT, "ccr");
    drive.AddDictionary(MOTOR_DICT, "cfm");
    // "ccr" returns after "cfm" has come between. The dump must then append to Belt.ccr; opening
    // it anew would lose the drive's lines.
    drive.AddDictionary(EXTRA_DICT, "ccr");
    node->Put(0x6040, 0, {0x06, 0x00});
    node->Put(0x5000, 0, {0x02});
    node->Put(0x4000, 1, {0x03});
    drive.DumpDictionaries();
    const std::string ccr = Read("Belt.ccr");
    // Position 0 shows that the first table's lines are still at the start. The whole text is not
    // compared, because the drive objects without a stored value add error lines.
    EXPECT_EQ(ccr.find("0x6040,  0, 2,06,00"), 0u);
    EXPECT_NE(ccr.find("0x5000,  0, 1,02\t\t\t Extra = 2\n"), std::string::npos);
    EXPECT_EQ(Read("Belt.cfm"), "0x4000,  1, 1,03\t\t\t MotorCurrent = 3\n");
}

TEST_F(Dict, RoundTripDumpThenCompareRestoresOnlyTheChangedObjects) {
    drive.AddDictionary(DRIVE_DICT, "ccr");
    node->Put(0x6040, 0, {0x0F, 0x00});
    node->Put(0x2000, 1, {0x01, 0x02, 0x03, 0x04});
    node->Put(0x2000, 2, {0x2A});
    node->Put(0x3000, 120, {0x55, 0x66, 0x77});
    // A copy of the whole store, taken before the changes, so the final comparison also catches an
    // object written wrongly or one added by mistake.
    const auto saved = node->store;
    drive.DumpDictionaries();

    node->Put(0x2000, 1, {0x09, 0x09, 0x09, 0x09});
    // Only the last of three bytes differs, so the comparison must cover the full length.
    node->Put(0x3000, 120, {0x55, 0x66, 0x78});
    node->sdo.clear();
    uint8_t changed = 0;
    EXPECT_EQ(drive.ApplyConfigFile("Belt.ccr", true, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(node->Writes().size(), 2u);
    EXPECT_EQ(node->store, saved);
    EXPECT_FALSE(theFieldBus.HasError());

    // And a plain write of the same file writes all four objects.
    node->sdo.clear();
    EXPECT_EQ(drive.ApplyConfigFile("Belt.ccr", false, &changed), 0);
    EXPECT_EQ(node->Writes().size(), 4u);
}

} // namespace
