// The ATV340 drive against a fake access node on the virtual clock: construction, tables,
// configuration with and without a parameter download, decoding, emergencies, warnings, the fault
// reset and the jog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FakeAccessNode.h"
#include "support/FanConfigFile.h"
#include "support/TempFolder.h"
#include "automation/ATV340.h"
#include "automation/ATV340Tables.h"
#include "automation/FieldBus.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"

namespace {

// Records the alarms the drive raises (code, subs, composed text) and drops the records.
struct AlarmApp : KXFapp {
    // One alarm as SetError received it. The text is held in a std::string of its own, so it stays
    // readable when the record is gone.
    struct Seen {
        int code, sub1, sub2;
        std::string message;
    };
    // In order of arrival. It belongs to the fixture object, so calling TearDown and SetUp by hand
    // within a test does not empty it; such a test clears it itself.
    std::vector<Seen> seen;
    bool SetError(ErrorRecord* r) override {
        seen.push_back(Seen{r->head.code, r->head.sub1, r->head.sub2, r->message});
        return false;
    }
};

constexpr const char* kAddress = "tirek_riq:2->can0:12";
// Must agree with the last number in kAddress and with the number given to CreateATV340. The
// expected message identifiers are built from it, for example 0x180 + 12 = 0x18C.
constexpr uint8_t kNodeId = 12;

// An expected read: the byte list stays empty, whereas an expected write carries the bytes sent.
SdoRecord R(uint16_t index, uint8_t sub, int len) { return SdoRecord{'R', index, sub, len, {}}; }

// The name words of 0x2003:29..30 as the drive keeps a name: two characters per word, each
// word's bytes swapped.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> nameWords(const std::string& name) {
    // The zeros pad a shorter name. A name of 16 characters fills the array without a terminator,
    // which does no harm because the loop reads it by index and not as a string.
    char text[16] = {};
    memcpy(text, name.data(), std::min(name.size(), sizeof text));
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> words;
    // "Fan1" gives {'a','F'} at sub-index 0x29 and {'1','n'} at 0x2A, then zero words up to 0x30.
    // All eight words are produced whatever the length, so a short name also wipes the rest of a
    // longer one.
    for (int k = 0; k < 8; ++k)
        words.push_back({uint8_t(0x29 + k), {uint8_t(text[2 * k + 1]), uint8_t(text[2 * k])}});
    return words;
}

// One drive on a fake node. The virtual clock is declared first, so it is in place before the
// other members are built and goes after them. The fixture deletes the drive, while the node
// belongs to the bus and is only borrowed. Some tests call TearDown and SetUp themselves to get a
// new drive per case, so the pair must be repeatable within one test.
struct Atv340Test : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    AlarmApp app;
    ATV340* drive = nullptr;
    FakeAccessNode* node = nullptr;

    void SetUp() override {
        ResetFieldBus();
        drive = CreateATV340("Fan1", 12, kAddress);
        ASSERT_NE(drive->m_pNode, nullptr);
        // The cast is unchecked: it relies on the bus making its nodes as FakeAccessNode while the
        // fake gateway is in place.
        node = static_cast<FakeAccessNode*>(drive->m_pNode);
        // PDO communication objects with five entries, so that inhibit and event time are set.
        for (uint16_t obj : {0x1800, 0x1801}) node->Put(obj, 0, {5});
    }
    void TearDown() override {
        // The nodes go first, as at the program's stop: the bus clears the device's node.
        ResetFieldBus();
        EXPECT_EQ(drive->m_pNode, nullptr);
        delete drive;
        ClearErrorRegistry();
    }

    // Seeds the three objects that identityReads expects at the end of a configuration: the
    // version, the motor type and the motor choice. The last two decide which dictionaries the
    // drive gets.
    void SeedIdentity(uint16_t version = 0x1234, uint16_t ctt = 0, uint16_t mpc = 0) {
        node->Put(0x2003, 0x03, LeBytes(version, 2));
        node->Put(0x2042, 0x08, LeBytes(ctt, 2));
        node->Put(0x2042, 0x0F, LeBytes(mpc, 2));
    }
    // Configure compares this name with the stem of the configuration file's path to decide
    // whether the parameters are downloaded.
    void SeedStoredName(const std::string& name) {
        for (auto& [sub, bytes] : nameWords(name)) node->Put(0x2003, sub, bytes);
    }
    // A received status word (and actual speed, drive state) as the cyclic receive leaves it.
    void Receive(uint16_t status, int16_t speed = 0, uint16_t driveState = 0) {
        // Words lie low byte first. The speed is made unsigned before the shift, so a negative
        // value keeps its two's complement bytes: -1500 is 0xFA24 and is stored as 0x24, 0xFA.
        drive->m_Rx1[0] = uint8_t(status);
        drive->m_Rx1[1] = uint8_t(status >> 8);
        drive->m_Rx1[2] = uint8_t(uint16_t(speed));
        drive->m_Rx1[3] = uint8_t(uint16_t(speed) >> 8);
        drive->m_Rx2[0] = uint8_t(driveState);
        drive->m_Rx2[1] = uint8_t(driveState >> 8);
        node->m_RxUpdated = 1;
    }
    // One pass of the cyclic loop: decode first, then act on what was decoded. Clearing the mark
    // afterwards means that a further RunCycle without Receive sees no new message, though the
    // last bytes are still in the receive images.
    void RunCycle() {
        drive->ReadInputs();
        drive->Cycle();
        node->m_RxUpdated = 0;
    }
    // Counts the attempts in the node's transfer log, failed reads included, since the log was
    // last cleared or the node was made.
    int Reads(uint16_t index, uint8_t sub) {
        int n = 0;
        for (const SdoRecord& r : node->sdo) n += r.kind == 'R' && r.index == index && r.sub == sub;
        return n;
    }
    // The buffer starts with a text no drive message has, so a Get that writes nothing cannot pass
    // for an empty message.
    std::string Message(const char* key) {
        char buffer[128] = "unchanged";
        drive->Get(key, buffer, int(sizeof buffer));
        return buffer;
    }
    int Places() {
        int n = 0;
        for (const DictionaryPlace& p : drive->m_Dictionaries) n += p.table != nullptr;
        return n;
    }
};

// The SDO transfers of a configuration up to the parameter download: the fault reset, the
// mapping of the second messages, then their communication parameters.
std::vector<SdoRecord> resetAndPdoTransfers() {
    // A mapping is changed in the CANopen order: entry count to 0, the entries, then the count
    // again. An entry packs object, sub-index and bit length: 0x20022910 is 0x2002, sub-index
    // 0x29, 0x10 = 16 bits. Four such entries fill the 64 bits of 0x1A01, and two make the 32 bits
    // of 0x1601. The reads of 0x1800:0 and 0x1801:0 find the 5 seeded in SetUp, which is why
    // sub-indexes 3 and 5 are written after them.
    return {
        W(0x6040, 0, 2, 0), W(0x6040, 0, 2, 0x80), W(0x6040, 0, 2, 6),
        W(0x1A01, 0, 1, 0), W(0x1A01, 1, 4, 0x20022910), W(0x1A01, 2, 4, 0x20160310),
        W(0x1A01, 3, 4, 0x20162110), W(0x1A01, 4, 4, 0x20162210), W(0x1A01, 0, 1, 4),
        W(0x1601, 0, 1, 0), W(0x1601, 1, 4, 0x20160D10), W(0x1601, 2, 4, 0x20163E10),
        W(0x1601, 0, 1, 2),
        R(0x1800, 0, 1), W(0x1800, 1, 4, 0x180 + kNodeId), W(0x1800, 2, 1, 255),
        W(0x1800, 3, 2, 100), W(0x1800, 5, 2, 0),
        R(0x1801, 0, 1), W(0x1801, 1, 4, 0x280 + kNodeId), W(0x1801, 2, 1, 255),
        W(0x1801, 3, 2, 100), W(0x1801, 5, 2, 0),
        W(0x1400, 1, 4, 0x200 + kNodeId), W(0x1400, 2, 1, 255),
        W(0x1401, 1, 4, 0x300 + kNodeId), W(0x1401, 2, 1, 255),
    };
}

// Expected as the last transfers of a configuration that completes, so they come last in the
// joined lists.
std::vector<SdoRecord> identityReads() {
    return {R(0x2003, 0x03, 2), R(0x2042, 0x08, 2), R(0x2042, 0x0F, 2)};
}

// Takes the first list by value, so it can grow and be returned without touching the caller's. The
// comma fold appends from left to right, which makes the order of the arguments the expected order
// of the transfers.
template <class... V> std::vector<SdoRecord> joined(std::vector<SdoRecord> first, const V&... more) {
    (first.insert(first.end(), more.begin(), more.end()), ...);
    return first;
}

// ---- construction and tables -------------------------------------------------------------------

TEST_F(Atv340Test, ConstructionSetsNodeImagesLayoutPhaseAndErrorTexts) {
    const uint8_t config[8] = {0x0E, 0x88, 0x88, 0x80, 0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(memcmp(node->m_NodeConfig, config, 8), 0);
    EXPECT_EQ(node->m_Options, 2);
    EXPECT_STREQ(drive->m_Name, "Fan1");
    EXPECT_EQ(drive->m_Number, 12);
    ASSERT_NE(drive->m_Axis[0].hDone, nullptr);
    // The event is set from the start because an axis without a jog counts as done. Jog clears it,
    // and the end of the jog sets it again.
    EXPECT_TRUE(drive->m_Axis[0].hDone->IsSet());

    ASSERT_EQ(node->m_RxPdoCount, 2);
    ASSERT_EQ(node->m_TxPdoCount, 2);
    // These are the base identifiers without the node number; Configure writes them to the drive
    // with the 12 added.
    EXPECT_EQ(node->m_RxPdo[0].m_CobId, 0x180);
    EXPECT_EQ(node->m_RxPdo[1].m_CobId, 0x280);
    EXPECT_EQ(node->m_TxPdo[0].m_CobId, 0x200);
    EXPECT_EQ(node->m_TxPdo[1].m_CobId, 0x300);
    // The messages point straight into the drive's own arrays. That is why the nodes have to go
    // before the drive is deleted.
    EXPECT_EQ(node->m_RxPdo[0].m_pVariable, drive->m_Rx1);
    EXPECT_EQ(node->m_RxPdo[1].m_pVariable, drive->m_Rx2);
    EXPECT_EQ(node->m_TxPdo[0].m_pVariable, drive->m_Tx1);
    EXPECT_EQ(node->m_TxPdo[1].m_pVariable, drive->m_Tx2);
    EXPECT_EQ(node->m_HasDirect, 0u);

    // The layout: 52 rows with the end row; each message's fields cover its 64 bits exactly as
    // far as the Part lays them out (the first messages 32 bits, the second 64 and 32).
    const PdoMonitorRow* rows = node->m_pMonitorLayout;
    ASSERT_NE(rows, nullptr);
    int count = 0;
    while (rows[count].kind != 0) ++count;
    // The count stops before the end row, hence the one added: 51 rows and the end row make 52.
    EXPECT_EQ(count + 1, ATV340::MONITOR_ROWS);
    std::vector<std::pair<int, int>> bitsPerMessage;   // (kind, bits)
    for (int i = 0; i < count; ++i) {
        // A kind above 100 opens a message and one of exactly 100 carries no bits. Other kinds are
        // a field's width in bits, where the sign does not change the width: -16 for "Actual
        // speed" adds 16. A message row must come before the first field, because back() needs an
        // element.
        const int k = rows[i].kind;
        if (k == 100) continue;
        if (k > 100) bitsPerMessage.push_back({k, 0});
        else bitsPerMessage.back().second += k < 0 ? -k : k;
    }
    const std::vector<std::pair<int, int>> want = {{101, 32}, {102, 64}, {111, 32}, {112, 32}};
    EXPECT_EQ(bitsPerMessage, want);
    EXPECT_STREQ(static_cast<const char*>(rows[0].pointer), "Status and inputs");
    EXPECT_EQ(rows[1].pointer, &node->m_RxPdo[0]);
    EXPECT_STREQ(static_cast<const char*>(rows[17].pointer), "Actual speed");
    EXPECT_EQ(rows[17].kind, -16);

    char buf[12];
    EXPECT_STREQ(drive->m_JogPhase.name, "Fan1::Jog:");
    EXPECT_STREQ(drive->m_JogPhase.StateText(buf), "IDLE");
    EXPECT_EQ(drive->m_JogPhase.nameCount, 6);

    // Alarm 500 with a listed code shows the table's text; other codes the generic one.
    drive->RaiseAlarm(500, 16, 0);
    drive->RaiseAlarm(500, 2, 0);
    ASSERT_EQ(app.seen.size(), 2u);
    EXPECT_NE(app.seen[0].message.find("Drive Overheating (OHF)"), std::string::npos) << app.seen[0].message;
    EXPECT_NE(app.seen[1].message.find("(EEF1)"), std::string::npos) << app.seen[1].message;
}

TEST(Atv340Tables, CountsMatchTheDrivesLists) {
    // The counts leave out the end row, so the 828 rows of the main dictionary end at index 827.
    EXPECT_EQ(Atv340CountRows(kAtv340Errors), 112);
    EXPECT_EQ(Atv340CountRows(kAtv340Warnings), 66);
    EXPECT_EQ(Atv340CountRows(kAtv340DriveStates), 25);
    EXPECT_EQ(Atv340CountRows(kAtv340MainDictionary), 828);
    EXPECT_EQ(Atv340CountRows(kAtv340CosPhiDictionary), 1);
    // Type 12 is the synchronous set's first 12 rows, then RTC and RCSP.
    const int motorRows[13] = {15, 0, 15, 0, 35, 13, 0, 15, 0, 12, 23, 0, 14};
    // Types 1, 3, 6, 8 and 11 have an empty table, not a null one. The difference matters to
    // Configure: an empty table still takes a dictionary place, while a type outside 0 to 12 takes
    // none.
    for (int ctt = 0; ctt <= 12; ++ctt) {
        ASSERT_NE(Atv340MotorDictionary(ctt), nullptr) << ctt;
        EXPECT_EQ(Atv340CountRows(Atv340MotorDictionary(ctt)), motorRows[ctt]) << ctt;
    }
    for (int ctt : {-1, 13, 255}) EXPECT_EQ(Atv340MotorDictionary(ctt), nullptr) << ctt;
    const DictionaryRow* t12 = Atv340MotorDictionary(12);
    EXPECT_STREQ(t12[11].name, "PHS");
    EXPECT_STREQ(t12[12].name, "RTC");
    EXPECT_STREQ(t12[13].name, "RCSP");
    const DictionaryRow* t4 = Atv340MotorDictionary(4);
    EXPECT_STREQ(t4[15].name, "U1 (12403)");
    EXPECT_STREQ(t4[34].name, "JAPL");
}

TEST(Atv340Tables, CodesAreUniqueAndEveryTextNamesItsMnemonic) {
    for (const Atv340CodeText* table : {kAtv340Errors, kAtv340Warnings, kAtv340DriveStates}) {
        std::set<int> codes;
        for (const Atv340CodeText* r = table; r->text; ++r) {
            // insert reports false for a code already in the set. Two rows with one code would
            // leave a lookup by code able to return only one of them.
            EXPECT_TRUE(codes.insert(r->code).second) << "code " << r->code << " twice";
            const std::string t = r->text;
            EXPECT_EQ(t.back(), ')') << t;
            EXPECT_NE(t.find(" ("), std::string::npos) << t;
        }
    }
    // Only the error texts are checked for this prefix. It stays in the table: the "ErrorMessage"
    // text for code 16 reads "E16 Drive Overheating (OHF)" without it.
    for (const Atv340CodeText* r = kAtv340Errors; r->text; ++r)
        EXPECT_EQ(strncmp(r->text, "$u|", 3), 0) << r->text;
    // Objects appear once in the main dictionary.
    std::set<uint32_t> objects;
    // The sub-index fills the low 8 bits, so each pair gives its own key: 0x2000 with 0x17 becomes
    // 0x200017.
    for (const DictionaryRow* r = kAtv340MainDictionary; r->index; ++r)
        EXPECT_TRUE(objects.insert(uint32_t(r->index) << 8 | r->sub).second) << std::hex << r->index;
}

TEST(Atv340Tables, LookupsGiveTheTellingRowsAndAGenericTextForTheOthers) {
    struct Case {
        const Atv340CodeText* table;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {kAtv340Errors, 0, "$u|No Error (NOF)"},
        {kAtv340Errors, 9, "$u|Overcurrent (OCF)"},
        {kAtv340Errors, 23, "$u|Motor short circuit (SCF1)"},
        {kAtv340Errors, 200, "$u|FDR 1 Error (FDR1)"},
        {kAtv340Errors, 201, "$u|Drive fault (FDR2)"},
        {kAtv340Errors, 1, nullptr},
        {kAtv340Warnings, 0, "No Warning stored (NOA)"},
        {kAtv340Warnings, 41, "Undervoltage Warning (USA)"},
        {kAtv340Warnings, 126, "Drive warning (TPEA)"},
        {kAtv340Warnings, 5, nullptr},
        {kAtv340DriveStates, 4, "Running (RUN)"},
        {kAtv340DriveStates, 38, "Angle test (ASA)"},
        {kAtv340DriveStates, 10, nullptr},
    };
    for (const Case& c : cases) {
        // A null text in a case means that the code is not in the table, as for error 1. That
        // differs from a listed code with a generic text, such as 201, "Drive fault (FDR2)".
        const char* got = Atv340Lookup(c.table, c.code);
        if (c.text) EXPECT_STREQ(got, c.text) << c.code;
        else EXPECT_EQ(got, nullptr) << c.code;
    }
    // The dictionary rows keep their index, hexadecimal sub-index and mnemonic.
    EXPECT_EQ(kAtv340MainDictionary[0].index, 0x2000);
    EXPECT_EQ(kAtv340MainDictionary[0].sub, 0x17);
    EXPECT_STREQ(kAtv340MainDictionary[0].name, "FRY: Factory setting group");
    EXPECT_EQ(kAtv340MainDictionary[827].index, 0x208C);
    EXPECT_EQ(kAtv340MainDictionary[827].sub, 0x39);
    EXPECT_STREQ(kAtv340MainDictionary[827].name, "PTOU");
}

// ---- configuration ---------------------------------------------------------------------------

TEST_F(Atv340Test, ConfigureWithoutFileResetsMapsReadsIdentityAndEndsShutDown) {
    SeedIdentity(0x1234, 1, 0);
    // The transmit image starts with an enabling command and a speed, so the 6 and the 0 checked
    // below show that Configure itself put them back.
    drive->m_Tx1[0] = 0x0F;
    drive->m_Tx1[2] = 0x55;
    // The counter belongs to the virtual clock, so the difference is exactly the time Configure
    // spends in its pauses, however slow the computer is.
    const int64_t t0 = plat::PerfCounter();
    EXPECT_EQ(drive->Configure(), 0);
    EXPECT_EQ(plat::TicksToMs(plat::PerfCounter() - t0), 400);   // the reset's two pauses
    EXPECT_EQ(node->sdo, joined(resetAndPdoTransfers(), identityReads()));
    // Version 0x1234 is split by bytes: 0x12 gives "V1.2" and 0x34 gives "IE34".
    EXPECT_STREQ(drive->m_Version, "ATV340 V1.2 IE34");
    EXPECT_EQ(drive->CommandWord(), 6);
    EXPECT_EQ(drive->SpeedReference(), 0);
    // The main dictionary and the (empty) one of type 1.
    EXPECT_EQ(drive->m_Dictionaries[0].table, kAtv340MainDictionary);
    EXPECT_EQ(drive->m_Dictionaries[1].table, Atv340MotorDictionary(1));
    EXPECT_STREQ(drive->m_Dictionaries[1].extension, "ccr");
    EXPECT_EQ(Places(), 2);
}

TEST_F(Atv340Test, MotorTypeAndMotorChoiceChooseTheDictionaries) {
    struct Case {
        uint16_t ctt, mpc;
        const DictionaryRow* motor;
        bool cos;
    };
    // Type 13 lies past the last motor table, so that dictionary is left out without failing the
    // configuration. A motor choice of 1 or 2 adds the cos phi dictionary, with or without a motor
    // table: type 5 with choice 1 gives three places, type 13 with choice 2 gives two.
    const Case cases[] = {
        {4, 0, Atv340MotorDictionary(4), false},
        {5, 1, Atv340MotorDictionary(5), true},
        {13, 0, nullptr, false},
        {13, 2, nullptr, true},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, not per case, so the drive is replaced by hand.
        // The framework's own TearDown then takes the last one.
        TearDown();
        SetUp();
        SeedIdentity(0x1234, c.ctt, c.mpc);
        ASSERT_EQ(drive->Configure(), 0);
        std::vector<const DictionaryRow*> want = {kAtv340MainDictionary};
        if (c.motor) want.push_back(c.motor);
        if (c.cos) want.push_back(kAtv340CosPhiDictionary);
        // Unused places are skipped but the order is kept, so the comparison also checks that the
        // main dictionary comes first and the cos phi one last.
        std::vector<const DictionaryRow*> got;
        for (const DictionaryPlace& p : drive->m_Dictionaries)
            if (p.table) got.push_back(p.table);
        EXPECT_EQ(got, want) << "CTT " << c.ctt << " MPC " << c.mpc;
    }
}

// A configuration file in a folder of its own; the drive's objects seeded.
struct Atv340Download : Atv340Test {
    // Declared before the directory change, so that on destruction the change is undone before the
    // folder object goes.
    TempFolder folder{"atv340"};
    ScopedChdir inside;
    const char* path = kFanConfigFile;

    // The folder must be entered before the file is written, since WriteFanConfigFile is given no
    // path. The seeded objects are what the download compares with the file.
    void SetUp() override {
        Atv340Test::SetUp();
        ASSERT_TRUE(folder.Made());
        ASSERT_TRUE(inside.Enter(folder.Path()));
        ASSERT_TRUE(WriteFanConfigFile());
        SeedIdentity();
        // Low byte first, this is 0x05DC = 1500, equal to the file's value. The next object holds
        // 0x64 = 100 against the file's 0x1E = 30, so a full download has exactly one compared
        // parameter to write.
        node->Put(0x2001, 5, {0xDC, 0x05});   // as in the file
        node->Put(0x203C, 2, {0x64, 0x00});   // differs
        drive->Set("ConfigFile", path);
    }
    // The working directory is left before the folder is removed, because some systems refuse to
    // remove a directory in use. The drive goes last.
    void TearDown() override {
        EXPECT_TRUE(inside.Leave());
        EXPECT_TRUE(folder.Remove());
        Atv340Test::TearDown();
    }
    std::vector<SdoRecord> NameReads() {
        std::vector<SdoRecord> r;
        for (int k = 0; k < 8; ++k) r.push_back(R(0x2003, uint8_t(0x29 + k), 2));
        return r;
    }
    // "Fan1-ATV340-02" has 14 characters, so it takes seven words and the eighth is written as two
    // zero bytes.
    std::vector<SdoRecord> NameWrites(const std::string& name) {
        std::vector<SdoRecord> w;
        for (auto& [sub, bytes] : nameWords(name)) w.push_back(SdoRecord{'W', 0x2003, sub, 2, bytes});
        return w;
    }
};

TEST_F(Atv340Download, TheDriveKeepingTheFilesNameSkipsTheDownload) {
    SeedStoredName("Fan1-ATV340-02");
    EXPECT_EQ(drive->Configure(), 0);
    EXPECT_STREQ(drive->m_DictionaryStem, "Fan1-ATV340-02");
    // After the eight name reads the configuration goes straight to the identity. Object 0x203C:2
    // still differs from the file here, so the name alone decides and a changed parameter goes
    // unnoticed.
    EXPECT_EQ(node->sdo, joined(resetAndPdoTransfers(), NameReads(), identityReads()));
}

TEST_F(Atv340Download, AnotherNameWritesTheDifferencesSavesAndStoresTheName) {
    SeedStoredName("Old");
    const int32_t logAt = theLog.WriteCount();
    EXPECT_EQ(drive->Configure(), 0);
    EXPECT_EQ(CountLogLines(logAt, "ATV340 send dict (Fan1-ATV340-02!=Old)"), 1);
    // Compared parameters are read first and written only when they differ: 0x2001:5 matches,
    // while 0x203C:2 goes from 0x64 to 0x1E. The write to 0x2037:5 is the save and follows the
    // last parameter. The name comes after it, so that a download cut short does not leave a name
    // claiming it was done.
    const std::vector<SdoRecord> download = {
        W(0x2000, 7, 2, 3),
        R(0x2001, 5, 2),
        R(0x203C, 2, 2), W(0x203C, 2, 2, 0x1E),
        W(0x2037, 5, 2, 2),
    };
    EXPECT_EQ(node->sdo, joined(resetAndPdoTransfers(), NameReads(), download,
                                NameWrites("Fan1-ATV340-02"), identityReads()));
    // The stem kept by the drive reads back as the stem.
    char stored[17] = {};
    // Undoes the byte swap: the second byte of each word is the earlier character. The array has
    // one byte more than the 16 read, so the text stays terminated.
    for (int k = 0; k < 8; ++k) {
        const auto w = node->Get(0x2003, uint8_t(0x29 + k));
        ASSERT_EQ(w.size(), 2u);
        stored[2 * k] = char(w[1]);
        stored[2 * k + 1] = char(w[0]);
    }
    EXPECT_STREQ(stored, "Fan1-ATV340-02");
    EXPECT_TRUE(RecordedAlarms().empty());
}

TEST_F(Atv340Download, NothingToChangeMeansNoSaveButTheNameIsStored) {
    node->Put(0x203C, 2, {0x1E, 0x00});
    SeedStoredName("Old");
    EXPECT_EQ(drive->Configure(), 0);
    // With both values equal, the parameter write and the save at 0x2037:5 drop out. The name is
    // still stored, which lets the next start skip the comparison.
    const std::vector<SdoRecord> download = {W(0x2000, 7, 2, 3), R(0x2001, 5, 2), R(0x203C, 2, 2)};
    EXPECT_EQ(node->sdo, joined(resetAndPdoTransfers(), NameReads(), download,
                                NameWrites("Fan1-ATV340-02"), identityReads()));
}

TEST_F(Atv340Download, AFailedCompareReadFailsTheDownloadAndTheNextStartTriesAgain) {
    SeedStoredName("Old");
    // The failure hits the second comparison, after the download has begun, so the test can tell
    // whether a partly finished run is taken for a complete one.
    node->failRead.insert({0x203C, 2});
    EXPECT_EQ(drive->Configure(), 7);
    EXPECT_EQ(theFieldBus.GetError().code, 413);   // the read's own fault, raised by the loop
    // Not marked done: the name stays, nothing was saved.
    EXPECT_EQ(node->Get(0x2003, 0x29), (std::vector<uint8_t>{'l', 'O'}));
    for (const SdoRecord& r : node->Writes()) {
        EXPECT_FALSE(r.index == 0x2037) << "saved";
        EXPECT_FALSE(r.index == 0x2003) << "name written";
    }
    // The bring-up reports the result as the initialisation alarm.
    node->ReportInitError(7);
    // A count of one also shows that Configure recorded no alarm of its own; until here the failed
    // read stood only as the bus error 413.
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(RecordedAlarms()[0].code, 428);

    // The next start compares again and completes.
    node->failRead.clear();
    // The log and the bus error would otherwise carry over from the failed run into the second
    // one.
    node->sdo.clear();
    theFieldBus.ClearError();
    EXPECT_EQ(drive->Configure(), 0);
    EXPECT_EQ(node->Get(0x203C, 2), (std::vector<uint8_t>{0x1E, 0x00}));
    EXPECT_EQ(node->Get(0x2003, 0x29), (std::vector<uint8_t>{'a', 'F'}));
}

TEST_F(Atv340Download, ARefusedWriteNamesTheParameterAndFailsTheConfiguration) {
    SeedStoredName("Old");
    // The comparison read still works, so the failure comes at the write. Unlike a failed read, it
    // records an alarm at once, with object, sub-index and parameter name.
    node->refuseWrite.insert({0x203C, 2});
    EXPECT_EQ(drive->Configure(), 7);
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(RecordedAlarms()[0].code, 434);
    EXPECT_EQ(RecordedAlarms()[0].sub1, 0x203C);
    EXPECT_EQ(RecordedAlarms()[0].sub2, 2);
    EXPECT_EQ(RecordedAlarms()[0].text, "ACC");
    for (const SdoRecord& r : node->Writes()) EXPECT_FALSE(r.index == 0x2003) << "name written";
}

TEST_F(Atv340Download, AMissingFileFailsTheConfiguration) {
    drive->Set("ConfigFile", "DeviceConfigs/Nope.ccr");
    EXPECT_EQ(drive->Configure(), 7);
    // The stem is taken from the path before the file is opened, so it changes even though the
    // configuration fails.
    EXPECT_STREQ(drive->m_DictionaryStem, "Nope");
}

TEST_F(Atv340Test, TextsAreCutToTheirFields) {
    const std::string longPath = "Dir/" + std::string(400, 'x') + ".ccr";
    // The key is matched without regard to case. The field has 260 bytes, so 259 characters of the
    // path and the terminator fit.
    drive->Set("configfile", longPath.c_str());
    EXPECT_EQ(strlen(drive->m_ConfigFile), sizeof drive->m_ConfigFile - 1);
    EXPECT_EQ(std::string(drive->m_ConfigFile), longPath.substr(0, 259));
    drive->Set("ConfigFile", "A/ABCDEFGHIJKLMNOPQRST.ccr");
    SeedIdentity();
    ASSERT_EQ(drive->Configure(), 7);   // no such file, but the stem is made first
    // The 20 letters are cut after the 16th, "P", which is as much as the eight name words in the
    // drive can hold.
    EXPECT_STREQ(drive->m_DictionaryStem, "ABCDEFGHIJKLMNOP");
    // A path without '/' leaves the stem as it was.
    drive->Set("ConfigFile", "plain.ccr");
    drive->Configure();
    EXPECT_STREQ(drive->m_DictionaryStem, "ABCDEFGHIJKLMNOP");

    // A small buffer gets a cut text.
    char small[8];
    // A device error other than 0 puts "E16 " before the text. Seven characters and the terminator
    // fill the eight bytes, which leaves "E16 Dri".
    drive->m_Axis[0].DeviceError = 16;
    snprintf(drive->m_ErrorText, sizeof drive->m_ErrorText, "Drive Overheating (OHF)");
    drive->Get("ErrorMessage", small, int(sizeof small));
    EXPECT_STREQ(small, "E16 Dri");
}

// ---- decoding and emergencies ----------------------------------------------------------------

TEST_F(Atv340Test, StatusDecodingSetsSpeedFaultAndReadyOnlyWhenAMessageArrived) {
    struct Case {
        uint16_t status;
        int16_t speed;
        uint8_t ready, fault;
    };
    // Ready follows bit 0 and Fault bit 3 of the status word, each on its own: 0x0027 has only the
    // first, 0x0008 only the second, 0xFFFF both and 0x0040 neither. The speed must keep its sign
    // down to -32768.
    const Case cases[] = {
        {0x0000, 0, 0, 0}, {0x0001, 10, 1, 0}, {0x0027, 1500, 1, 0},
        {0x0008, -1500, 0, 1}, {0xFFFF, -1, 1, 1}, {0x0040, -32768, 0, 0},
    };
    for (const Case& c : cases) {
        Receive(c.status, c.speed);
        drive->ReadInputs();
        EXPECT_EQ(drive->m_Axis[0].ActualSpeed, c.speed) << std::hex << c.status;
        EXPECT_EQ(drive->m_Axis[0].Ready, c.ready) << std::hex << c.status;
        EXPECT_EQ(drive->m_Axis[0].Fault, c.fault) << std::hex << c.status;
    }
    // Nothing received in this cycle: the decoded values stay.
    Receive(0x0001, 77);
    // The new bytes are in the image but not marked as received. Decoding them would give speed 77
    // and Ready 1 instead of the last case's values.
    node->m_RxUpdated = 0;
    drive->ReadInputs();
    EXPECT_EQ(drive->m_Axis[0].ActualSpeed, -32768);
    EXPECT_EQ(drive->m_Axis[0].Ready, 0);
}

TEST_F(Atv340Test, EmergencyRaisesTheDriveErrorOrADeviceFailure) {
    struct Case {
        bool readable;
        uint16_t errorCode;     // 0x2029:16
        uint16_t emcy;
        uint8_t reg;
        int alarm, sub1, sub2;
        const char* message;    // "ErrorMessage" afterwards
    };
    // A drive error code that can be read and is not 0 leads to alarm 500 with that code. When it
    // is 0 or the read fails, alarm 418 carries the emergency's own code and register instead.
    // Code 250 is in no table row, so its message is the number with no text, "E250 ".
    const Case cases[] = {
        {true, 16, 0x4310, 0x09, 500, 16, 0, "E16 Drive Overheating (OHF)"},
        {true, 2, 0x5530, 0x01, 500, 2, 0, "E2 Drive fault (EEF1)"},
        {true, 250, 0x1000, 0x01, 500, 250, 0, "E250 "},
        {true, 0, 0x8130, 0x11, 418, 0x8130, 0x11, ""},
        {false, 0, 0x3210, 0x05, 418, 0x3210, 0x05, ""},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // The recorder is not rebuilt by the two calls above, so the previous case's alarm has to
        // be dropped here.
        app.seen.clear();
        if (c.readable) node->Put(0x2029, 0x16, LeBytes(c.errorCode, 2));
        // Starts from an enabling command, so the 0 checked below shows that the emergency took
        // the command away.
        drive->m_Tx1[0] = 0x0F;
        const uint8_t data[5] = {};
        node->StoreEmcy(c.emcy, c.reg, data);
        RunCycle();
        ASSERT_EQ(app.seen.size(), 1u) << c.errorCode;
        EXPECT_EQ(app.seen[0].code, c.alarm);
        EXPECT_EQ(app.seen[0].sub1, c.sub1);
        EXPECT_EQ(app.seen[0].sub2, c.sub2);
        EXPECT_EQ(drive->m_Axis[0].AlarmCode, c.alarm);
        EXPECT_EQ(drive->m_Axis[0].DeviceError, c.alarm == 500 ? c.errorCode : 0);
        EXPECT_EQ(Message("ErrorMessage"), c.message);
        // Handling the message also clears it. That keeps the second cycle below from raising the
        // alarm and reading the error code again.
        EXPECT_EQ(node->m_Emcy.m_ErrorCode, 0);
        EXPECT_EQ(drive->CommandWord(), 0);
        // Once per message.
        RunCycle();
        EXPECT_EQ(app.seen.size(), 1u);
        EXPECT_EQ(Reads(0x2029, 0x16), 1);
    }
}

TEST_F(Atv340Test, ResetFaultWritesTheControlWordWithPausesAndClearsTheError) {
    node->Put(0x2029, 0x16, LeBytes(16, 2));
    const uint8_t data[5] = {};
    node->StoreEmcy(0x4310, 0, data);
    RunCycle();
    ASSERT_EQ(drive->CommandWord(), 0);
    // Drops the transfers logged so far, such as the read of the error code, so that only those of
    // the reset are compared.
    node->sdo.clear();

    const int64_t t0 = plat::PerfCounter();
    EXPECT_TRUE(drive->ResetFault());
    EXPECT_EQ(plat::TicksToMs(plat::PerfCounter() - t0), 400);
    // CiA 402 resets a fault on the rising edge of bit 7, so a 0 has to go out before 0x80. The 6
    // then leaves the drive shut down. These are direct transfers; the cyclic command word is
    // still 0 until the loop's next cycle.
    EXPECT_EQ(node->sdo, (std::vector<SdoRecord>{W(0x6040, 0, 2, 0), W(0x6040, 0, 2, 0x80),
                                                 W(0x6040, 0, 2, 6)}));
    EXPECT_EQ(drive->m_Axis[0].DeviceError, 0);
    EXPECT_EQ(Message("ErrorMessage"), "");
    // The loop puts the reset into the transmit image at its next cycle.
    RunCycle();
    EXPECT_EQ(drive->CommandWord(), 6);
}

// ---- warnings --------------------------------------------------------------------------------

TEST_F(Atv340Test, WarningCodeIsReadOncePerWarningAndTheDriveStateShownOtherwise) {
    Receive(0x0023, 0, 4);
    RunCycle();
    EXPECT_EQ(Message("WarningMessage"), "Running (RUN)");
    Receive(0x0023, 0, 99);
    RunCycle();
    EXPECT_EQ(Message("WarningMessage"), "");

    node->Put(0x2062, 0x5B, LeBytes(35, 2));
    // 0x00A3 is 0x0023 with bit 7 set, the warning bit. While it stands, the warning's text takes
    // the place of the drive state's.
    Receive(0x00A3, 0, 4);
    // Twenty cycles with the bit up cost one read, because a code other than 0 is kept until the
    // bit falls.
    for (int i = 0; i < 20; ++i) RunCycle();
    EXPECT_EQ(Reads(0x2062, 0x5B), 1);
    EXPECT_EQ(drive->m_WarningCode, 35);
    EXPECT_EQ(Message("WarningMessage"), "Drive Thermal Warning (THA)");

    // The bit falls: no warning; it rises again: read again at once.
    Receive(0x0023, 0, 4);
    RunCycle();
    EXPECT_EQ(drive->m_WarningCode, 0);
    EXPECT_EQ(Message("WarningMessage"), "Running (RUN)");
    node->Put(0x2062, 0x5B, LeBytes(41, 2));
    Receive(0x00A3, 0, 4);
    RunCycle();
    EXPECT_EQ(Reads(0x2062, 0x5B), 2);
    EXPECT_EQ(Message("WarningMessage"), "Undervoltage Warning (USA)");
}

TEST_F(Atv340Test, AWarningReadThatGivesNothingWaitsAtLeastASecond) {
    struct Case {
        bool readable;     // false: the read fails
    };
    // A code of 0 and a failed read must behave alike: neither is an answer, and neither may be
    // retried in the next cycle, which would load the bus with a transfer each millisecond.
    for (const Case c : {Case{true}, Case{false}}) {
        TearDown();
        SetUp();
        if (c.readable) node->Put(0x2062, 0x5B, LeBytes(0, 2));
        // One message is enough for the whole case: the warning bit stays in the receive image, so
        // later cycles go on seeing the warning.
        Receive(0x00A3);
        RunCycle();
        EXPECT_EQ(Reads(0x2062, 0x5B), 1);
        // Cleared here so that the check after the 999 cycles would show an error from a retry in
        // between.
        theFieldBus.ClearError();
        // 999 ms of 1 ms cycles: no further read.
        for (int ms = 1; ms < 1000; ++ms) {
            vc.clock.AdvanceMs(1);
            RunCycle();
        }
        EXPECT_EQ(Reads(0x2062, 0x5B), 1);
        EXPECT_FALSE(theFieldBus.HasError());
        // The 999 steps and this one make the full 1000 ms, at which the second read is due.
        vc.clock.AdvanceMs(1);
        RunCycle();
        EXPECT_EQ(Reads(0x2062, 0x5B), 2);
        EXPECT_EQ(drive->m_WarningCode, 0);
        // Once the code is there, it is taken at the next try and not read again.
        theFieldBus.ClearError();
        node->Put(0x2062, 0x5B, LeBytes(4, 2));
        node->failRead.clear();
        vc.clock.AdvanceMs(1000);
        RunCycle();
        // The extra cycle shows that the code just taken is kept: the total stays at three reads.
        RunCycle();
        EXPECT_EQ(Reads(0x2062, 0x5B), 3);
        EXPECT_EQ(Message("WarningMessage"), "Ref Frequency Warning (SRA)");
    }
}

// ---- jog ---------------------------------------------------------------------------------------

// A CiA 402 drive as far as the jog needs it: its status follows the command word.
struct DriveState {
    uint16_t status = 0x0040;    // switch on disabled
    int16_t speed = 0;
    // Moves one state per call, as each command counts only from the state before it: from 0x0040,
    // command 6 gives 0x0021, 7 gives 0x0023 and 0x0F gives 0x0027. A 0x0F sent too early changes
    // nothing. Command 7 while enabled falls back to 0x0023, which starts the ramp.
    void Follow(uint16_t command, int16_t reference) {
        if (status & 0x0008) return;                        // faulted: stays
        if ((command & 0x0F) == 0x0F && (status & 0x0003) == 0x0003) status = 0x0027;
        else if ((command & 0x0F) == 0x07 && (status & 0x0001)) status = 0x0023;
        else if ((command & 0x07) == 0x06) status = 0x0021;
        // An enabled drive takes the reference at once; otherwise the speed runs down by 500 per
        // call without crossing 0: -1200, -700, -200, 0.
        if (status == 0x0027) speed = reference;
        else if (speed > 0) speed = int16_t(speed > 500 ? speed - 500 : 0);
        else if (speed < 0) speed = int16_t(speed < -500 ? speed + 500 : 0);
    }
};

struct Atv340Jog : Atv340Test {
    DriveState sim;
    std::vector<uint16_t> commands;
    // Closes the loop between drive object and simulation. The simulation follows after the cycle,
    // so the drive object sees the effect of a command one step later.
    void Step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            Receive(sim.status, sim.speed);
            RunCycle();
            commands.push_back(drive->CommandWord());
            sim.Follow(drive->CommandWord(), drive->SpeedReference());
            vc.clock.AdvanceMs(1);
        }
    }
    int State() { return drive->m_JogPhase.State(); }
};

TEST_F(Atv340Jog, AJogWalksTheDriveUpFollowsTheSpeedAndRampsDownOnRelease) {
    AxisRecord& a = drive->m_Axis[0];
    // The third argument is the direction, 1 for a positive speed and 0 for a negative one.
    // KXF_KEEP leaves a setting as it was, which lets the later calls change one thing only.
    drive->Jog(0, true, 1, 750, KXF_KEEP, KXF_KEEP);
    EXPECT_FALSE(a.hDone->IsSet());
    Step(3);
    EXPECT_EQ(commands, (std::vector<uint16_t>{6, 7, 0x0F}));
    EXPECT_EQ(State(), ATV340::JOG_WAIT_RELEASE);
    EXPECT_EQ(drive->SpeedReference(), 750);
    Step();
    EXPECT_EQ(sim.speed, 750);

    // The speed follows JogSpeed in every cycle, with the direction's sign.
    a.JogSpeed = 1200;
    Step();
    EXPECT_EQ(drive->SpeedReference(), 1200);
    drive->Jog(0, true, 0, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    Step();
    EXPECT_EQ(drive->SpeedReference(), -1200);
    Step();
    EXPECT_EQ(sim.speed, -1200);

    // Release: enable bit off, the drive ramps to 0, the jog ends shut down and signalled.
    commands.clear();
    a.JogSpeed = 0;
    drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    Step();
    // From 0x0F to 0x07 only bit 3 goes, so the drive stays switched on while it slows down.
    EXPECT_EQ(commands.back(), 0x07);
    EXPECT_EQ(State(), ATV340::JOG_WAIT_END);
    // The release step left the simulated speed at -700, and these two bring it to -200 and 0. The
    // last value received is still -200, so the jog must go on waiting.
    Step(2);
    EXPECT_EQ(State(), ATV340::JOG_WAIT_END);
    EXPECT_FALSE(a.hDone->IsSet());
    Step(2);   // speed 0 seen, then the end step
    EXPECT_EQ(sim.speed, 0);
    EXPECT_EQ(State(), ATV340::JOG_IDLE);
    EXPECT_EQ(drive->CommandWord(), 6);
    EXPECT_TRUE(a.hDone->IsSet());
    EXPECT_FALSE(drive->IsJogging(0));
    // Between jogs the command word stays 6 and the speed follows JogSpeed.
    a.JogSpeed = 300;
    Step(3);
    EXPECT_EQ(drive->CommandWord(), 6);
    EXPECT_EQ(drive->SpeedReference(), 300);
}

TEST_F(Atv340Jog, ADriveThatFallsToSwitchOnDisabledEndsTheJogWithoutAlarm) {
    drive->Jog(0, true, 1, 600, KXF_KEEP, KXF_KEEP);
    Step(4);
    ASSERT_EQ(State(), ATV340::JOG_WAIT_RELEASE);
    // Set by hand, with neither fault bit nor emergency, as when a drive drops out of operation by
    // itself. The jog has to end and signal, or whoever waits on hDone would hang.
    sim.status = 0x0040;
    sim.speed = 0;
    Step(2);
    EXPECT_EQ(State(), ATV340::JOG_IDLE);
    EXPECT_TRUE(drive->m_Axis[0].hDone->IsSet());
    EXPECT_FALSE(drive->IsJogging(0));
    EXPECT_TRUE(app.seen.empty());
}

TEST_F(Atv340Jog, AFaultDuringTheJogIsResetAndTheJogEnds) {
    // Seeded before the fault, because the emergency makes the drive object read this code in the
    // same cycle.
    node->Put(0x2029, 0x16, LeBytes(9, 2));
    drive->Jog(0, true, 1, 600, KXF_KEEP, KXF_KEEP);
    Step(4);
    // With bit 3 set the simulation ignores commands, so it stays faulted until the test changes
    // its status.
    sim.status = 0x0008;
    sim.speed = 0;
    const uint8_t data[5] = {};
    node->StoreEmcy(0x2310, 0x03, data);
    Step();
    ASSERT_EQ(app.seen.size(), 1u);
    EXPECT_EQ(app.seen[0].code, 500);
    EXPECT_EQ(app.seen[0].sub1, 9);
    EXPECT_EQ(drive->CommandState(0), -1);
    EXPECT_EQ(Message("ErrorMessage"), "E9 Overcurrent (OCF)");
    // The reset takes the drive to switch on disabled; the jog ends there.
    drive->ResetFault();
    // The reset's transfers reach the fake node but not the simulation, so its new status is set
    // here.
    sim.status = 0x0040;
    Step(3);
    EXPECT_EQ(State(), ATV340::JOG_IDLE);
    EXPECT_TRUE(drive->m_Axis[0].hDone->IsSet());
    EXPECT_EQ(drive->CommandWord(), 6);
    EXPECT_EQ(drive->CommandState(0), 0);
}

TEST_F(Atv340Jog, AJogStoppedBeforeTheDriveWasEnabledEndsAndSignals) {
    sim.status = 0x0040;
    drive->Jog(0, true, 1, 600, KXF_KEEP, KXF_KEEP);
    Step(2);   // 6, then 7
    // The release falls between 7 and 0x0F. There is no speed to run down, so the next cycle
    // already ends with command 6 and the signal.
    drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    Step();
    EXPECT_TRUE(drive->m_Axis[0].hDone->IsSet());
    EXPECT_EQ(drive->CommandWord(), 6);
    Step(3);
    EXPECT_EQ(State(), ATV340::JOG_IDLE);
    EXPECT_NE(sim.status, 0x0027);
}

TEST_F(Atv340Jog, TerminalControlSetsBit11AndLeavesJogRequestsAlone) {
    drive->m_Axis[0].JogSpeed = 450;
    // In this mode the command word is bit 11 alone, 0x0800, while the speed reference goes on
    // following JogSpeed.
    drive->Set("Terminal Control", 1);
    EXPECT_EQ(drive->SpeedReference(), 450);
    drive->Jog(0, true, 1, 600, KXF_KEEP, KXF_KEEP);
    Step(4);
    for (uint16_t c : commands) EXPECT_EQ(c, 0x0800);
    EXPECT_EQ(State(), ATV340::JOG_IDLE);
    EXPECT_EQ(drive->SpeedReference(), 600);
    drive->Set("TERMINAL CONTROL", 0);
    commands.clear();
    // Jog is not called again. The request made under terminal control was kept, and the usual
    // walk up starts once that mode is off.
    Step(3);
    EXPECT_EQ(commands, (std::vector<uint16_t>{6, 7, 0x0F}));
}

TEST_F(Atv340Jog, StatusChangesAreTracedAtDebugLevelFour) {
    drive->m_DebugLevel = 4;
    const int32_t at = theLog.WriteCount();
    Receive(0x0027);
    RunCycle();
    // The second cycle brings no new status, so the trace must still count one line. In 0x27 bits
    // 0, 1, 2 and 5 are set, which are the four words of that line.
    RunCycle();
    EXPECT_EQ(CountLogLines(at, "ETAD: 0x27: READY  ON  ENABLE  QSTOP  "), 1);
    drive->m_DebugLevel = 3;
    Receive(0x0021);
    RunCycle();
    EXPECT_EQ(CountLogLines(at, "ETAD:"), 1);
}

// ---- mapping ---------------------------------------------------------------------------------

TEST_F(Atv340Test, MappingReachesTheRightBitsAndWords) {
    // The 7 is a mark: a mapping that is refused must leave its variable alone.
    bool in1 = false, in5 = false, relay2 = false, out21 = false, out22 = false, ignored = true;
    int16_t ai1 = 0, ai2 = 0, ao1 = 0, none = 7;
    drive->MapDigitalIn(0, 1, &in1);
    drive->MapDigitalIn(3, 5, &in5);
    drive->MapDigitalOut(1, 2, &relay2);
    drive->MapDigitalOut(2, 1, &out21);
    drive->MapDigitalOut(2, 2, &out22);
    drive->MapDigitalOut(3, 1, &ignored);
    drive->MapAnalogIn(0, 1, &ai1);
    drive->MapAnalogIn(0, 2, &ai2);
    drive->MapAnalogIn(0, 3, &none);
    drive->MapAnalogOut(0, 1, &ao1);
    drive->MapAnalogOut(0, 2, &none);
    // Four digital outputs were asked for and three are counted, so the one on 3 was dropped.
    // Analog input 3 and analog output 2 were dropped likewise.
    EXPECT_EQ(drive->m_DigitalOutLinks.count, 3);
    EXPECT_EQ(drive->m_AnalogInLinks.count, 2);
    EXPECT_EQ(drive->m_AnalogOutLinks.count, 1);

    // Digital inputs start at bit 0 of the second word, so 0x11 sets inputs 1 and 5. The analog
    // words follow low byte first: 0x34, 0x12 is 0x1234 and 0xFE, 0xFF is -2.
    const uint8_t rx2[8] = {0, 0, 0x11, 0x00, 0x34, 0x12, 0xFE, 0xFF};
    memcpy(drive->m_Rx2, rx2, 8);
    drive->CopyInputs();
    EXPECT_TRUE(in1);
    EXPECT_TRUE(in5);
    EXPECT_EQ(ai1, 0x1234);
    EXPECT_EQ(ai2, -2);
    EXPECT_EQ(none, 7);

    // Each output takes the bit below its number, in the byte of its group: output 2 of group 1
    // sets 0x02 in byte 0, output 2 of group 2 sets 0x02 in byte 1. out21 stays false, so bit 0
    // there stays clear. The analog value fills bytes 2 and 3, where -300 is 0xD4, 0xFE.
    relay2 = true;
    out22 = true;
    ao1 = -300;
    drive->CopyOutputs();
    EXPECT_EQ(drive->m_Tx2[0], 0x02);
    EXPECT_EQ(drive->m_Tx2[1], 0x02);
    EXPECT_EQ(int16_t(drive->m_Tx2[2] | drive->m_Tx2[3] << 8), -300);
}

} // namespace
