// The servo drive: its tables, the configuration at bus start against a fake access node, the
// status and fault decoding, the queries and the idle power logic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "Lxm32Harness.h"
#include "framework/Log.h"
#include "support/TempFolder.h"

namespace {

std::vector<uint8_t> Le(uint32_t v, int len) { return LeBytes(v, len); }

// ---- tables ----------------------------------------------------------------------------------

size_t Rows(const DictionaryRow* t) {
    // Counts up to the first row with index 0 and leaves that row out. A table must therefore end
    // with such a row, or the loop runs past its end, and no real object may have index 0.
    size_t n = 0;
    while (t[n].index != 0) ++n;
    return n;
}

// The counts are exact, so adding or removing a dictionary row means changing the number here as
// well.
TEST(Lxm32Tables, DictionariesHoldTheirRows) {
    EXPECT_EQ(Rows(kLxm32MainDictionary), 188u);
    EXPECT_EQ(Rows(kLxm32Di45Dictionary), 5u);
    EXPECT_EQ(Rows(kLxm32EncoderDictionary), 9u);
    EXPECT_EQ(Rows(kLxm32Iom1Dictionary), 34u);
    EXPECT_EQ(Rows(kLxm32MotorDictionary), 28u);
    for (const DictionaryRow* t : {kLxm32Iom1Dictionary})
        for (size_t i = 0; i < Rows(t); ++i) EXPECT_EQ(strncmp(t[i].name, "IOM1 ", 5), 0) << i;
    // No object twice in the drive's own dictionary.
    for (size_t i = 0; i < Rows(kLxm32MainDictionary); ++i)
        for (size_t j = i + 1; j < Rows(kLxm32MainDictionary); ++j)
            EXPECT_FALSE(kLxm32MainDictionary[i].index == kLxm32MainDictionary[j].index &&
                         kLxm32MainDictionary[i].sub == kLxm32MainDictionary[j].sub)
                << kLxm32MainDictionary[i].name;
}

// EXPECT_LT is strict, so a code that appears twice fails just like one out of order.
TEST(Lxm32Tables, ErrorTableIsAscendingWithItsButtons) {
    ASSERT_EQ(kLxm32ErrorCount, 379u);
    for (size_t i = 1; i < kLxm32ErrorCount; ++i) EXPECT_LT(kLxm32Errors[i - 1].code, kLxm32Errors[i].code);
    for (size_t i = 0; i < kLxm32ErrorCount; ++i) {
        const Lxm32ErrorRow& r = kLxm32Errors[i];
        // Each text starts with the marker "$u|". The fault messages built from this table are
        // shown without it: 0x7100 reads "E7100 System error: ..." in the fault test below.
        EXPECT_EQ(strncmp(r.text, "$u|", 3), 0);
        // Only these two codes carry ERR_CONTINUE; the rest of the table must have no button at
        // all, so a new code with a button has to be named here too.
        const bool limit = r.code == 0xA302 || r.code == 0xA303;
        EXPECT_EQ(r.buttons, limit ? ERR_CONTINUE : 0) << std::hex << r.code;
    }
    ASSERT_NE(FindLxm32Error(0xB700), nullptr);
    EXPECT_STREQ(FindLxm32Error(0x1300)->text, "$u|Safety function STO activated (STO_A, STO_B)");
    // A code that is missing from the table gives a null pointer, and so does 0. Callers have to
    // test the result before they read its text.
    EXPECT_EQ(FindLxm32Error(0x1105), nullptr);
    EXPECT_EQ(FindLxm32Error(0), nullptr);
}

TEST_F(Lxm32Rig, MonitorLayoutHas72RowsOfWholeMessages) {
    const PdoMonitorRow* rows = node->m_pMonitorLayout;
    ASSERT_NE(rows, nullptr);
    // bits adds up the width of the message being walked, and -1 means that no message is open. A
    // heading (kind 100) closes the open message, while kinds 101 to 119 close it and start the
    // next one at 0.
    int n = 0, headings = 0, bits = -1;
    for (; rows[n].kind != 0; ++n) {
        const int k = rows[n].kind;
        if (k == 100 || (k > 100 && k < 120)) {
            if (bits >= 0) {
                EXPECT_LE(bits, 64) << "message before row " << n;
            }
            bits = k == 100 ? -1 : 0;
            headings += k == 100;
            // Kinds 101 to 104 must point to receive PDO 0 to 3 of this very node, and 111 to 114
            // to the transmit PDOs in the same way: kind 103 belongs to m_RxPdo[2].
            if (k >= 101 && k <= 104) {
                EXPECT_EQ(rows[n].pointer, &node->m_RxPdo[k - 101]);
            }
            if (k >= 111 && k <= 114) {
                EXPECT_EQ(rows[n].pointer, &node->m_TxPdo[k - 111]);
            }
        } else {
            // Other rows are fields whose kind is their width in bits. The sign does not change
            // the width, so -16 and 16 both add 16.
            bits += k < 0 ? -k : k;
        }
    }
    // No row follows the last message to trigger the check in the loop, so its width is tested
    // here, and it has to fill all 8 bytes exactly.
    EXPECT_EQ(bits, 64);
    // n stops at the closing row of kind 0, so 71 rows with content plus that one make 72.
    EXPECT_EQ(n + 1, 72);
    EXPECT_STREQ(static_cast<const char*>(rows[n - 1].pointer), "A.OUT:12");
    EXPECT_EQ(headings, 3);
}

TEST_F(Lxm32Rig, ConstructionSetsNodeConfigPdosAndDefaults) {
    const uint8_t config[8] = {0x0E, 0x88, 0x88, 0x88, 0x88, 0x80, 0x80, 0x80};
    EXPECT_EQ(memcmp(node->m_NodeConfig, config, 8), 0);
    ASSERT_EQ(node->m_RxPdoCount, 4);
    ASSERT_EQ(node->m_TxPdoCount, 4);
    // Receive and transmit are seen from this side of the bus: 0x180 to 0x480 are what the drive
    // sends, 0x200 to 0x500 what it listens to. These are base values; the node number is added
    // when the drive is configured.
    const uint16_t rx[4] = {0x180, 0x280, 0x380, 0x480}, tx[4] = {0x200, 0x300, 0x400, 0x500};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(node->m_RxPdo[i].m_CobId, rx[i]);
        EXPECT_EQ(node->m_TxPdo[i].m_CobId, tx[i]);
        EXPECT_EQ(node->m_RxPdo[i].m_Flags, i >= 2 ? PDO_DIRECT : 0);
    }
    EXPECT_EQ(node->m_RxPdo[0].m_pVariable, drive->m_Rx1);
    EXPECT_EQ(node->m_TxPdo[3].m_pVariable, drive->m_Tx4);
    EXPECT_EQ(drive->m_Axis[0].Timeout, 90000);
    EXPECT_EQ(drive->m_PowerTimeout, 500);
    EXPECT_EQ(drive->m_ScaleRevolutions, 1);
    // Until EncoderScaling is set, one revolution counts 131072 units. The ramp query further down
    // depends on this default.
    EXPECT_EQ(drive->m_ScaleUnits, 131072);
    EXPECT_TRUE(Done());
    char text[12];
    EXPECT_STREQ(drive->m_MovePhase.name, "Belt::Move:");
    drive->m_JogPhase.SetState(LXM32::JOG_HALT_ACK);
    EXPECT_STREQ(drive->m_JogPhase.StateText(text), "7");
}

// ---- configuration ---------------------------------------------------------------------------

// The name a drive keeps in 0x3001:27..2A, stored as the drive holds it (each four characters
// in reversed order, as they travel with the pattern "4").
void StoreName(FakeAccessNode* node, const char* name) {
    // The zero fill matters for short names, because all 16 bytes are stored whatever the length.
    // "Tapp-LXI-01" has 11 characters and gives "Tapp", "-LXI", "-01" with one zero, and a last
    // chunk of zeros. Longer names are cut at 15 characters.
    char padded[16] = {};
    snprintf(padded, sizeof padded, "%s", name);
    for (int i = 0; i < 4; ++i)
        node->Put(0x3001, uint8_t(0x27 + i),
                  {uint8_t(padded[4 * i + 3]), uint8_t(padded[4 * i + 2]), uint8_t(padded[4 * i + 1]),
                   uint8_t(padded[4 * i])});
}

// Runs Configure inside a temporary folder, so that the relative DeviceConfigs paths lead there.
// The default state is a drive that already holds the right name and asks for no restart; each
// test changes only what it needs.
struct Lxm32Config : Lxm32Rig {
    TempFolder folder{"lxm32cfg"};
    ScopedChdir inside;

    void SetUp() override {
        // The base set-up has to come first, because Seed and the Set calls use the node and the
        // drive.
        Lxm32Rig::SetUp();
        ASSERT_TRUE(folder.Made());
        ASSERT_TRUE(inside.Enter(folder.Path()));
        mkdir("DeviceConfigs", 0755);
        Seed();
        drive->Set("ConfigFile", "DeviceConfigs/Tapp-LXI-01.ccr");
        drive->Set("EncoderScaling", 1, 2000);
        // Becomes the inhibit time of the third PDO the drive sends, checked below as 2500 in
        // units of 100 us.
        drive->m_Axis[0].PositionEventTime = 250;
    }
    void TearDown() override {
        EXPECT_TRUE(inside.Leave());
        Lxm32Rig::TearDown();
    }
    // Fills in the objects that Configure reads. It stands apart from SetUp because a test that
    // calls Make for another model has to seed again.
    void Seed() {
        // The first three values make up the version text: 1234 becomes "PR12.34", 105 becomes
        // "V01.05" and 7 the closing ".07".
        node->Put(0x3001, 0x01, Le(1234, 4));   // firmware number
        node->Put(0x3001, 0x02, Le(105, 2));
        node->Put(0x3001, 0x04, Le(7, 2));
        for (int n = 0; n < 4; ++n) node->Put(uint16_t(0x1800 + n), 0, {5});
        node->Put(0x3006, 0x40, Le(20, 4));
        // This current limit is the one written back when the axis sets no MaxCurrent of its own.
        node->Put(0x300D, 0x06, Le(1200, 2));
        for (int i = 1; i <= 4; ++i) node->Put(0x3007, uint8_t(i), Le(0, 2));
        // 0 means that the drive does not ask for a restart; the restart test puts 0x110E here.
        node->Put(0x301C, 0x09, Le(0, 2));
        StoreName(node, "Tapp-LXI-01");
    }
    static void Write(const char* path, const std::string& text) { std::ofstream(path) << text; }

    // The writes after the PDO set-up (0x14xx to 0x1Axx objects), in order.
    std::vector<SdoRecord> WritesAfterPdos() {
        std::vector<SdoRecord> out;
        for (const SdoRecord& r : node->Writes())
            if (r.index < 0x1400 || r.index > 0x1BFF) out.push_back(r);
        return out;
    }
};

// The writes expected after the PDO set-up on every run, with or without a download. The last
// three put 0, 0x80 and 0 into the controlword 0x6040, the same sequence as in the ResetFault test
// at the end.
std::vector<SdoRecord> FixedAndReset() {
    return {W(0x3006, 0x3D, 2, 1), W(0x3006, 0x03, 2, 0), W(0x3041, 0x0B, 2, 3), W(0x3041, 0x0C, 2, 1),
            W(0x3041, 0x0D, 2, 1), W(0x3041, 0x0E, 2, 7), W(0x300B, 0x02, 2, 1), W(0x300B, 0x03, 2, 1),
            W(0x300B, 0x04, 2, 0), W(0x300B, 0x05, 2, 1), W(0x6040, 0, 2, 0),    W(0x6040, 0, 2, 0x80),
            W(0x6040, 0, 2, 0)};
}

// The closing writes: the scaling of 2000 units to 1 revolution from SetUp, then the current
// limit. They come after any download, so a run that stops early or ends in a restart does not
// reach them.
std::vector<SdoRecord> Tail(uint32_t currentLimit) {
    return {W(0x3006, 0x07, 4, 2000), W(0x3006, 0x08, 4, 1), W(0x3006, 0x06, 2, 1),
            W(0x3011, 0x0C, 2, currentLimit)};
}

// The write expected for one quarter of the name, with the same padding and byte reversal as
// StoreName. The two must stay in step.
SdoRecord NameChunk(int i, const char* name) {
    char padded[16] = {};
    snprintf(padded, sizeof padded, "%s", name);
    return SdoRecord{'W', 0x3001, uint8_t(0x27 + i), 4,
                     {uint8_t(padded[4 * i + 3]), uint8_t(padded[4 * i + 2]), uint8_t(padded[4 * i + 1]),
                      uint8_t(padded[4 * i])}};
}

std::string Show(const SdoRecord& r) {
    std::ostringstream os;
    PrintTo(r, &os);
    return os.str();
}

// Records are compared as text, so a failure shows both in readable form. A difference in count
// does not stop the comparison of the part both lists share, which helps to find the first write
// that went astray.
void ExpectWrites(const std::vector<SdoRecord>& got, const std::vector<SdoRecord>& want) {
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) EXPECT_EQ(Show(got[i]), Show(want[i])) << i;
}

// The fold over the comma operator runs from left to right, so the parts land in the order of the
// arguments. The order counts, as ExpectWrites compares by position.
template <class... V> std::vector<SdoRecord> Join(V... parts) {
    std::vector<SdoRecord> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

TEST_F(Lxm32Config, StoredNameEqualToTheStemSkipsDownloadSaveAndRestart) {
    ASSERT_EQ(drive->Configure(), 0);
    EXPECT_STREQ(drive->m_Version, "LXM32i PR12.34 V01.05.07");
    EXPECT_STREQ(drive->m_DictionaryStem, "Tapp-LXI-01");
    ExpectWrites(WritesAfterPdos(), Join(FixedAndReset(), Tail(1200)));
    EXPECT_EQ(node->stops, 0);
    EXPECT_EQ(drive->PosReg1(), -100000);
    EXPECT_EQ(drive->PosReg2(), 100000);
    EXPECT_EQ(drive->m_StandstillWindow, 20);
    EXPECT_EQ(drive->m_Dictionaries[0].table, kLxm32MainDictionary);
    // This model uses the main dictionary alone; the next entry stays null. The second model fills
    // five entries.
    EXPECT_EQ(drive->m_Dictionaries[1].table, nullptr);
}

TEST_F(Lxm32Config, PdoCommunicationComesBeforeMappingWithThePositionInhibitTime) {
    ASSERT_EQ(drive->Configure(), 0);
    const std::vector<SdoRecord> w = node->Writes();
    size_t lastComm = 0, firstMap = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i].index >= 0x1400 && w[i].index < 0x1600) lastComm = std::max(lastComm, i);
        if (w[i].index >= 0x1800 && w[i].index < 0x1A00) lastComm = std::max(lastComm, i);
        if ((w[i].index >= 0x1600 && w[i].index < 0x1800) || (w[i].index >= 0x1A00 && w[i].index < 0x1C00))
            firstMap = std::min(firstMap, i);
    }
    // The latest communication write, in 0x14xx or 0x18xx, must come before the earliest mapping
    // write, in 0x16xx or 0x1Axx. Comparing the two extremes covers every pair.
    EXPECT_LT(lastComm, firstMap);
    EXPECT_EQ(node->Get(0x1802, 3), Le(2500, 2));   // 250 ms in units of 100 us
    EXPECT_EQ(node->Get(0x1803, 3), Le(100, 2));
    // The node number here is 14, so the drive's first PDO gets 0x180 + 14 = 0x18E.
    EXPECT_EQ(node->Get(0x1800, 1), Le(0x180 + 14, 4));
    EXPECT_EQ(node->Get(0x1403, 1), Le(0x500 + 14, 4));
    EXPECT_EQ(node->Get(0x1A00, 0), Le(3, 1));
    // A mapping entry packs index, subindex and width in bits: 0x60410010 is object 0x6041,
    // subindex 0, 16 bits. Subindex 0 of the mapping holds the number of entries, here 3.
    EXPECT_EQ(node->Get(0x1A00, 1), Le(0x60410010, 4));
    EXPECT_EQ(node->Get(0x1A00, 3), Le(0x60640020, 4));
    EXPECT_EQ(node->Get(0x1603, 0), Le(3, 1));
    EXPECT_EQ(node->Get(0x1603, 2), Le(0x60400010, 4));
    EXPECT_EQ(node->Get(0x1603, 3), Le(0x60600008, 4));
}

TEST_F(Lxm32Config, DownloadWritesTheFileTheNameAndSavesWithAPoll) {
    // Each line gives index, subindex, length and then the data bytes. The subindex is decimal (20
    // stays 20) but the data is hexadecimal, low byte first: 10,27,00,00 is 0x2710, or 10000. The
    // line starting with # produces no write.
    Write("DeviceConfigs/Tapp-LXI-01.ccr", "# belt\n0x6065,  0, 4,10,27,00,00\n0x3006, 20, 2,05,00\n");
    StoreName(node, "Other");
    // The drive answers "still saving" twice and then 0 for done. That makes three reads and 300
    // ms on the clock, so a period of 100 ms goes with each read, the successful one included.
    node->Script(0x3004, 0x01, {Le(1, 2), Le(1, 2), Le(0, 2)});
    const int64_t t0 = plat::PerfCounter();
    const int32_t logMark = theLog.WriteCount();
    ASSERT_EQ(drive->Configure(), 0);
    const std::vector<SdoRecord> download = {
        SdoRecord{'W', 0x6065, 0, 4, {0x10, 0x27, 0, 0}}, SdoRecord{'W', 0x3006, 20, 2, {5, 0}},
        NameChunk(0, "Tapp-LXI-01"), NameChunk(1, "Tapp-LXI-01"), NameChunk(2, "Tapp-LXI-01"),
        NameChunk(3, "Tapp-LXI-01"), W(0x3004, 0x01, 2, 1)};
    ExpectWrites(WritesAfterPdos(), Join(FixedAndReset(), download, Tail(1200)));
    EXPECT_EQ(node->Count('R', 0x3004, 0x01), 3);
    EXPECT_EQ(plat::MsSince(t0), 300);
    EXPECT_EQ(CountLogLines(logMark, "LXM32 send dict (Tapp-LXI-01!=Other)"), 1);
    EXPECT_EQ(node->stops, 0);
}

TEST_F(Lxm32Config, DriveAskingForARestartGetsTheAccessCodeAndAWarmStart) {
    Write("DeviceConfigs/Tapp-LXI-01.ccr", "0x6065,  0, 4,10,27,00,00\n");
    StoreName(node, "");
    node->Script(0x3004, 0x01, {Le(0, 2)});
    node->Put(0x301C, 0x09, Le(0x110E, 2));
    const int32_t logMark = theLog.WriteCount();
    // Result 1 means that a restart was started. Configure ends there, so the warm start is the
    // last write and the closing scaling and current writes are absent.
    ASSERT_EQ(drive->Configure(), 1);
    const std::vector<SdoRecord> w = WritesAfterPdos();
    ASSERT_GE(w.size(), 2u);
    // The access code has to go out directly before the warm start command. Only its object and
    // length are checked here, so that the value does not appear in the test.
    const SdoRecord& code = w[w.size() - 2];
    EXPECT_EQ(code.index, 0x3001);
    EXPECT_EQ(code.sub, 0x0B);
    EXPECT_EQ(code.len, 4);
    EXPECT_EQ(w.back(), W(0x3001, 0x1D, 2, 0xA55A));
    EXPECT_EQ(node->stops, 1);
    // The warm start line is written only with debugging on; the motor test, with level 1, finds
    // it once.
    EXPECT_EQ(CountLogLines(logMark, "Execute warmstart"), 0);   // debug level 0
    // The access code never reaches the log.
    const uint32_t value = uint32_t(code.bytes[0] | code.bytes[1] << 8 | code.bytes[2] << 16 | code.bytes[3] << 24);
    // The value is searched for as decimal and as hexadecimal in both cases, since a log line
    // could print it in each of these forms.
    char forms[3][16];
    snprintf(forms[0], 16, "%u", value);
    snprintf(forms[1], 16, "%X", value);
    snprintf(forms[2], 16, "%x", value);
    for (auto& f : forms) EXPECT_EQ(CountLogLines(logMark, f), 0) << f;
}

TEST_F(Lxm32Config, MotorDownloadAlwaysEndsWithARestart) {
    Write("DeviceConfigs/Tapp-LXI-01.ccr", "0x6065,  0, 4,10,27,00,00\n");
    Write("DeviceConfigs/Motor.cfm", "0x305D,  3, 2,20,03\n");
    drive->Set("MotorConfigFile", "DeviceConfigs/Motor.cfm");
    drive->m_DebugLevel = 1;
    StoreName(node, "Old");
    // The low 16 bits of 0x3004:10 tell when the drive is ready.
    node->Script(0x3004, 0x10, {Le(4, 4), Le(0x10000, 4), Le(0, 4)});
    // The motor part waits on two objects, 0x3004:10 and 0x3004:0F. In the second answer above,
    // 0x10000, the low 16 bits are 0 although the whole value is not, so a poll that compared all
    // 32 bits would misread it.
    node->Script(0x3004, 0x0F, {Le(0x40, 4), Le(0, 4)});
    node->Script(0x3004, 0x01, {Le(0, 2)});
    const int32_t logMark = theLog.WriteCount();
    // 0x301C:09 is still 0 from Seed, so the drive asks for nothing; the motor download alone is
    // the reason for the restart.
    ASSERT_EQ(drive->Configure(), 1);
    std::vector<SdoRecord> w = WritesAfterPdos();
    w.erase(w.begin(), w.begin() + long(FixedAndReset().size()));
    // After the fixed part come the access code, the 4 that opens the motor download, its one row,
    // the 3 that closes it, the 0x40, the one row of the main file, four name chunks (6 to 9), the
    // save, the code again and the warm start: 13 in all.
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w[0].index, 0x3001);
    EXPECT_EQ(w[0].sub, 0x0B);
    EXPECT_EQ(w[1], W(0x3004, 0x10, 4, 4));
    EXPECT_EQ(w[2], (SdoRecord{'W', 0x305D, 3, 2, {0x20, 0x03}}));
    EXPECT_EQ(w[3], W(0x3004, 0x10, 4, 3));
    EXPECT_EQ(w[4], W(0x3004, 0x0F, 4, 0x40));
    EXPECT_EQ(w[5], (SdoRecord{'W', 0x6065, 0, 4, {0x10, 0x27, 0, 0}}));
    EXPECT_EQ(w[10], W(0x3004, 0x01, 2, 1));
    EXPECT_EQ(w[11].bytes, w[0].bytes);   // the same access code again
    EXPECT_EQ(w[12], W(0x3001, 0x1D, 2, 0xA55A));
    EXPECT_EQ(CountLogLines(logMark, "LXM32 send motor dict (DeviceConfigs/Motor.cfm)"), 1);
    EXPECT_EQ(CountLogLines(logMark, "Execute warmstart"), 1);
}

TEST_F(Lxm32Config, EveryPollIsBoundedAndAFailedReadEndsIt) {
    Write("DeviceConfigs/Tapp-LXI-01.ccr", "0x6065,  0, 4,10,27,00,00\n");
    StoreName(node, "Other");
    // The drive never reports the save done: the poll ends after its bound.
    node->Put(0x3004, 0x01, Le(1, 2));
    const int64_t t0 = plat::PerfCounter();
    EXPECT_EQ(drive->Configure(), 5);
    // A drive that stays busy costs exactly POLL_MAX_READS reads, one period each, and then gives
    // result 5 just like a refused transfer.
    EXPECT_EQ(node->Count('R', 0x3004, 0x01), LXM32::POLL_MAX_READS);
    EXPECT_EQ(plat::MsSince(t0), LXM32::POLL_MAX_READS * LXM32::POLL_PERIOD_MS);
    EXPECT_EQ(node->Count('W', 0x3006, 0x07), 0);   // the configuration stopped there

    // A refused read ends it at once.
    StoreName(node, "Other");
    // The empty entry plays a refused read. The old name had to be stored again above, because the
    // first run had already written the new one before the save, and with equal names there would
    // be no download to poll for.
    node->Script(0x3004, 0x01, {Le(1, 2), {}});
    const int reads = node->Count('R', 0x3004, 0x01);
    EXPECT_EQ(drive->Configure(), 5);
    EXPECT_EQ(node->Count('R', 0x3004, 0x01), reads + 2);
}

TEST_F(Lxm32Config, MissingFileIsResult2AndARefusedWriteIs5) {
    EXPECT_EQ(drive->Configure(), 0);   // the stored name matches: no file needed
    StoreName(node, "Other");
    // The file is opened only once the names differ. Without it the result is 2, and no alarm is
    // recorded: the single one counted below comes from the refused write.
    EXPECT_EQ(drive->Configure(), 2);
    Write("DeviceConfigs/Tapp-LXI-01.ccr", "0x6065,  0, 4,10,27,00,00\n");
    node->refuseWrite.insert({0x6065, 0});
    EXPECT_EQ(drive->Configure(), 5);
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(RecordedAlarms()[0].code, 434);
    // The alarm text is the dictionary name of the refused object 0x6065, so the operator sees
    // which parameter failed.
    EXPECT_EQ(RecordedAlarms()[0].text, "Following error window");
}

TEST_F(Lxm32Config, CurrentLimitScalingAndSwitchInputs) {
    struct Case {
        int32_t maxCurrent;
        uint32_t written;
    };
    // 0 keeps the drive's own limit of 1200. Other values are divided by 10 and rounded down, so
    // 25 is written as 2 and 1500 as 150, while m_AppliedCurrent keeps the undivided figure.
    for (const Case c : {Case{0, 1200}, Case{25, 2}, Case{1500, 150}}) {
        drive->m_Axis[0].MaxCurrent = c.maxCurrent;
        ASSERT_EQ(drive->Configure(), 0);
        EXPECT_EQ(node->Get(0x3011, 0x0C), Le(c.written, 2)) << c.maxCurrent;
        EXPECT_EQ(drive->m_AppliedCurrent, c.maxCurrent);
    }

    // A zero in the scaling reads it from the drive.
    drive->Set("EncoderScaling", 0, 2000);
    node->Put(0x3006, 0x07, Le(4096, 4));
    node->Put(0x3006, 0x08, Le(3, 4));
    // The mark limits the check to the next run, because the three runs above did write the
    // scaling objects.
    const size_t mark = node->Mark();
    node->Put(0x3007, 3, Le(21, 2));   // DI2: reference switch
    node->Put(0x3007, 1, Le(22, 2));
    node->Put(0x3007, 4, Le(23, 2));
    ASSERT_EQ(drive->Configure(), 0);
    for (const SdoRecord& r : node->WritesSince(mark)) EXPECT_FALSE(r.index == 0x3006 && (r.sub == 7 || r.sub == 8));
    EXPECT_EQ(drive->m_ScaleUnits, 4096);
    EXPECT_EQ(drive->m_ScaleRevolutions, 3);
    // The masks follow the subindex, which counts from 1: the function at subindex 3 gives bit 2,
    // mask 4; subindex 1 gives mask 1 and subindex 4 gives mask 8. Function 21 is the reference
    // switch, 22 the positive limit and 23 the negative one.
    EXPECT_EQ(drive->m_RefMask, 4u);
    EXPECT_EQ(drive->m_PosLimitMask, 1u);
    EXPECT_EQ(drive->m_NegLimitMask, 8u);

    drive->m_Rx4[0] = 0x04;
    Step();
    EXPECT_EQ(drive->m_Axis[0].Home, 1);
    EXPECT_EQ(drive->m_Axis[0].PosLimit, 0);
    // 0x09 sets bits 0 and 3, the two limits, and clears bit 2, so Home has to fall in the same
    // step.
    drive->m_Rx4[0] = 0x09;
    Step();
    EXPECT_EQ(drive->m_Axis[0].Home, 0);
    EXPECT_EQ(drive->m_Axis[0].PosLimit, 1);
    EXPECT_EQ(drive->m_Axis[0].NegLimit, 1);
}

TEST_F(Lxm32Config, SecondModelAddsItsDictionariesAndTheIom1Mapping) {
    Make(LXM32::MODEL_M);
    // Make is followed by a fresh seed and a fresh ConfigFile, since the set-up done in SetUp was
    // for the first model.
    Seed();
    drive->Set("ConfigFile", "DeviceConfigs/Tapp-LXI-01.ccr");
    ASSERT_EQ(drive->Configure(), 0);
    EXPECT_STREQ(drive->m_Version, "LXM32M PR12.34 V01.05.07");
    const DictionaryRow* tables[] = {kLxm32MainDictionary, kLxm32Di45Dictionary, kLxm32EncoderDictionary,
                                     kLxm32Iom1Dictionary, kLxm32MotorDictionary};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(drive->m_Dictionaries[i].table, tables[i]);
    EXPECT_STREQ(drive->m_Dictionaries[4].extension, "cfm");
    EXPECT_EQ(node->Get(0x1600, 0), Le(4, 1));
    // The IOM1 module adds one 16-bit entry in each direction: subindex 0x37 of 0x304F towards the
    // drive and subindex 0x05 back from it.
    EXPECT_EQ(node->Get(0x1600, 2), Le(0x304F3710, 4));
    EXPECT_EQ(node->Get(0x1A03, 4), Le(0x304F0510, 4));
}

// ---- decoding ---------------------------------------------------------------------------------

TEST_F(Lxm32Rig, StatusDecodingAsATable) {
    struct Case {
        uint16_t sw;
        uint8_t ready, refDone, fault;
    };
    // Bit 15 gives RefDone and bit 3 gives Fault, independently of each other, as 0x8088 shows.
    // 0x00A7 differs from 0x0027 only in bit 7, and that alone takes Ready away.
    const Case cases[] = {
        {0x0027, 1, 0, 0}, {0x8027, 1, 1, 0}, {0x00A7, 0, 0, 0}, {0x0008, 0, 0, 1}, {0x8088, 0, 1, 1},
    };
    for (const Case& c : cases) {
        sw = c.sw;
        Step();
        const AxisRecord& a = drive->m_Axis[0];
        EXPECT_EQ(a.Ready, c.ready) << std::hex << c.sw;
        EXPECT_EQ(a.RefDone, c.refDone) << std::hex << c.sw;
        EXPECT_EQ(a.Fault, c.fault) << std::hex << c.sw;
    }
    // Nothing arrived: nothing decoded.
    sw = 0x8027;
    // The last case left Fault at 1 and 0x8027 would clear it. With no PDO marked as arrived the
    // old state has to stay, so a silent bus does not look like a recovered drive.
    updated = 0;
    Step();
    EXPECT_EQ(drive->m_Axis[0].Fault, 1);
}

TEST_F(Lxm32Rig, FaultEdgeReadsTheCodeOnceAndRaises500) {
    struct Case {
        uint16_t code;
        const char* message;
    };
    const Case cases[] = {
        {0x7100, "E7100 System error: Invalid power stage data"},
        // A text longer than the field is cut.
        {0xA32D, nullptr},
        {0x1234, "E1234 "},   // not in the table
    };
    for (const Case& c : cases) {
        drive->alarms.clear();
        node->Put(0x603F, 0, Le(c.code, 2));
        // The step without the fault bit comes first because the report hangs on the rising edge.
        // Without it the second and third case would find the fault still standing and raise
        // nothing.
        sw = SW_ON;
        Step();
        sw = SW_ON | LXM_SW_FAULT;
        Step();
        Step();   // no second report while the fault stays
        ASSERT_EQ(drive->alarms.size(), 1u);
        EXPECT_EQ(drive->alarms[0], std::make_tuple(500, int(c.code), 0));
        EXPECT_EQ(drive->m_Axis[0].DeviceError, c.code);
        char text[128];
        drive->Get("ErrorMessage", text, int(sizeof text));
        if (!c.message) {
            // The field holds 79 characters and the closing zero. An unknown code still gives its
            // number, as "E1234 " with nothing after the space.
            EXPECT_EQ(strlen(drive->m_ErrorText), 79u);
            EXPECT_EQ(strncmp(text, "EA32D Positive limit switch error", 33), 0);
        } else {
            EXPECT_STREQ(text, c.message);
        }
    }
}

TEST_F(Lxm32Rig, PositionComesFromReceiveOneWhenItArrives) {
    updated = 0x1;
    position = 500;
    Step();
    EXPECT_EQ(drive->m_Axis[0].ActualPosition, 500);
    EXPECT_EQ(drive->Rx3Position(), 500);
    // Receive 3 alone in the next cycle: its position is passed over once, then taken.
    updated = 0x4;
    // The position is stored low byte first: 0x58 and 0x02 make 0x0258, which is 600.
    drive->m_Rx3[0] = 0x58, drive->m_Rx3[1] = 0x02;   // 600
    node->m_RxUpdated = updated;
    drive->ReadInputs();
    EXPECT_EQ(drive->m_Axis[0].ActualPosition, 500);
    drive->ReadInputs();
    EXPECT_EQ(drive->m_Axis[0].ActualPosition, 600);
    speed = -42;
    Step();
    EXPECT_EQ(drive->m_Axis[0].ActualSpeed, -42);
}

TEST_F(Lxm32Rig, EmergencyIsReadLoggedAndHandled) {
    drive->m_DebugLevel = 1;
    node->Put(0x301C, 0x08, Le(0x1234, 4));
    const uint8_t data[5] = {};
    node->StoreEmcy(0x7100, 1, data);
    const int32_t logMark = theLog.WriteCount();
    // With no PDO marked as arrived, the emergency must still be handled. Handling clears the
    // stored code, so it is not taken again in the next cycle, and it raises no alarm of its own.
    updated = 0;
    Step();
    EXPECT_EQ(node->m_Emcy.m_ErrorCode, 0);
    EXPECT_EQ(CountLogLines(logMark, "EMCY _SigLatched: 1234"), 1);
    EXPECT_TRUE(drive->alarms.empty());
}

TEST_F(Lxm32Rig, WarningMessageReadsAllFourBytes) {
    struct Case {
        uint16_t sw;
        uint32_t warnings;
        const char* text;
    };
    // 0x14 has two bits set but gives one text only. 0x80000000 sits in the fourth byte and would
    // be lost if fewer bytes were read, and 0x1 has no text, which gives an empty string.
    const Case cases[] = {
        {SW_ON, 0x4, ""},                                   // no warning bit: nothing read
        {SW_ON | LXM_SW_WARNING, 0x14, "Out of range"},     // the first in table order
        {SW_ON | LXM_SW_WARNING, 0x80000000, "Motor overload"},
        {SW_ON | LXM_SW_WARNING, 0x1, ""},
    };
    for (const Case& c : cases) {
        node->Put(0x301C, 0x0C, Le(c.warnings, 4));
        sw = c.sw;
        Step();
        // Counted after the step and before the query, which shows that the drive is asked only
        // when the text is wanted, and only while the warning bit is set.
        const int reads = node->Count('R', 0x301C, 0x0C);
        char text[128] = "x";
        drive->Get("WarningMessage", text, int(sizeof text));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(node->Count('R', 0x301C, 0x0C), reads + ((c.sw & LXM_SW_WARNING) ? 1 : 0));
    }
    // The warning bit is still set from the last case, so the query does try to read. The failure
    // must overwrite the "x" with an empty string.
    node->failRead.insert({0x301C, 0x0C});
    char text[128] = "x";
    drive->Get("WarningMessage", text, int(sizeof text));
    EXPECT_STREQ(text, "");
}

// ---- queries ----------------------------------------------------------------------------------

TEST_F(Lxm32Rig, MoveTimeAndStopDistance) {
    drive->Set("MillimetersPerRound", 10.0);
    struct Case {
        double mm, speed, acc, dec;
        int ms;
    };
    // At 10 mm per round, 100 mm is 10 rounds. 1000 rpm is 16.67 rounds per second, and the ramps
    // are in rpm per second, so 2 x sqrt(10 / 16.67) is 1.549 s and full speed is not reached. For
    // 1000 mm it is: 100 rounds take 6 s, and the ramps add 1 s. Direction does not matter, and a
    // zero in any argument gives 0.
    const Case cases[] = {
        {100, 1000, 1000, 1000, 1549},    // no cruise: 2 x sqrt(theta / a)
        {1000, 1000, 1000, 1000, 7001},   // with cruise
        {-100, 1000, 1000, 1000, 1549},
        {100, 0, 1000, 1000, 0}, {100, 1000, 0, 1000, 0}, {100, 1000, 1000, 0, 0}, {0, 1000, 1000, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drive->Get("MoveTime", c.mm, c.speed, c.acc, c.dec), c.ms) << c.mm << " " << c.speed;
    drive->Set("MillimetersPerRound", 0.0);
    EXPECT_EQ(drive->Get("MoveTime", 100.0, 1000.0, 1000.0, 1000.0), 0);

    EXPECT_EQ(drive->Get("AccDecRamp", 1000, 1000), 1092060);
    drive->Set("EncoderScaling", 1, 2000);
    // The ramp grows with the units per revolution: 1092060 / 131072 and 16663 / 2000 are both
    // about 8.33. A zero as second argument or as revolutions gives 0 instead of a division by
    // zero.
    EXPECT_EQ(drive->Get("AccDecRamp", 1000, 1000), 16663);
    EXPECT_EQ(drive->Get("AccDecRamp", 1000, 0), 0);
    drive->Set("EncoderScaling", 0, 2000);
    EXPECT_EQ(drive->Get("AccDecRamp", 1000, 1000), 0);
    EXPECT_EQ(drive->Get("Unknown", 1), 0);
    EXPECT_EQ(drive->Set("unknown", 1), 1);
    EXPECT_EQ(drive->Set("powertimeout", 800), 1);   // keys ignore case
    EXPECT_EQ(drive->m_PowerTimeout, 800);
}

TEST_F(Lxm32Rig, MappingOfInputsAndOutputs) {
    bool in1 = false, in12 = false, out2 = true, out11 = true;
    int16_t ain = 0, aout = -5;
    drive->MapDigitalIn(0, 1, &in1);
    drive->MapDigitalIn(0, 12, &in12);
    drive->MapDigitalIn(0, 0, &in1);    // adds nothing
    drive->MapDigitalOut(0, 2, &out2);
    drive->MapDigitalOut(0, 11, &out11);
    drive->MapAnalogIn(0, 12, &ain);
    drive->MapAnalogIn(0, 13, &ain);    // adds nothing
    drive->MapAnalogOut(0, 11, &aout);
    // Rejected numbers, 0 for a digital and 13 for an analog input, take no place in the link
    // lists.
    EXPECT_EQ(drive->m_DigitalInLinks.count, 2);
    EXPECT_EQ(drive->m_AnalogInLinks.count, 1);
    // Input 1 is bit 0 of byte 0, but input 12 is bit 2 of byte 2, so the module's inputs do not
    // simply continue the drive's bits. Outputs 2 and 11 likewise both end up as 0x02, in bytes 0
    // and 2.
    drive->m_Rx4[0] = 0x01;
    drive->m_Rx4[2] = 0x04;
    drive->m_Rx4[6] = 0x10, drive->m_Rx4[7] = 0x00;
    drive->CopyInputs();
    drive->CopyOutputs();
    EXPECT_TRUE(in1);
    EXPECT_TRUE(in12);
    EXPECT_EQ(ain, 16);
    EXPECT_EQ(drive->m_Tx1[0], 0x02);
    EXPECT_EQ(drive->m_Tx1[2], 0x02);
    EXPECT_EQ(int16_t(drive->m_Tx1[4] | drive->m_Tx1[5] << 8), -5);
}

// ---- idle power ------------------------------------------------------------------------------

TEST_F(Lxm32Rig, PowerFollowsTheCommandAndGoesOffAfterItsTimeout) {
    AxisRecord& a = drive->m_Axis[0];
    a.Power = 1;
    Step();
    EXPECT_EQ(Cw(), LXM_CW_POWER);
    // A halt drops the controlword in the next step without waiting for the timeout, and power
    // returns in the step after the halt is taken away.
    a.HaltCmd = 1;
    Step();
    EXPECT_EQ(Cw(), 0);
    a.HaltCmd = 0;
    Step();
    EXPECT_EQ(Cw(), LXM_CW_POWER);
    sw = SW_ON;
    a.Power = 0;
    // The default timeout is 500 ms: after 490 ms the power is still on, after 510 ms it is off.
    StepFor(490);
    EXPECT_EQ(Cw(), LXM_CW_POWER);
    StepFor(20);
    EXPECT_EQ(Cw(), 0);
    // The latch keeps the controlword at 0 until the drive reports itself off.
    a.Power = 1;
    StepFor(100);
    EXPECT_EQ(Cw(), 0);
    // Only the drive's own report of being off ends the latch. The first step takes that in, and
    // the second one sends the power command again.
    sw = SW_OFF;
    Step();   // the latch clears
    Step();
    EXPECT_EQ(Cw(), LXM_CW_POWER);
}

TEST_F(Lxm32Rig, ResetFaultWritesZeroResetZero) {
    // The reset bit 0x80 acts on its rising edge, so a 0 goes first to make sure there is one, and
    // the 0 afterwards leaves the bit free for the next reset.
    EXPECT_TRUE(drive->ResetFault());
    EXPECT_EQ(node->Writes(), (std::vector<SdoRecord>{W(0x6040, 0, 2, 0), W(0x6040, 0, 2, 0x80), W(0x6040, 0, 2, 0)}));
}

} // namespace
