// The I/O head: its module list, settings keys, process data and monitor layout, the mapping by
// module type, the hold of the inputs until a module's first image, and the configuration at
// bring-up (version check and firmware upload, module types with the busy answer, settings,
// a head whose modules are not the listed ones).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeAccessNode.h"
#include "support/TempFolder.h"
#include "automation/FieldBus.h"
#include "automation/RIQ112.h"

namespace {

// Positions 4, 6, 7 and 8 are empty, which gives the types {2, 1, 1, 0, 4, 0, 0, 0} that Answer()
// reports by default. Change both together, or tests that expect no mismatch start to see one.
const char* const LIST = "1:105,2:106,3:106,5:131";
const char* const ADDRESS = "tirek_riq:2->can0:1";

// A head's node: records firmware downloads and can answer "busy" to module-type reads.
struct HeadNode : FakeAccessNode {
    using FakeAccessNode::FakeAccessNode;
    // A null file is the gateway reset and is recorded as "(reset)", so that downloads shows the
    // order of reset and upload. Only the reset can be made to fail, through resetResult; a named
    // file is always accepted.
    int DownloadFirmware(const char* file) override {
        downloads.push_back(file ? file : "(reset)");
        return file ? 1 : resetResult;
    }
    // A busy answer is a successful read (1) whose one data byte is RIQ_MODULE_BUSY. It does not
    // reach the base class, so it is recorded here; otherwise TypeReads() would miss the busy
    // reads.
    int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool report) override {
        if (index == 0x2000 && busy[sub] > 0) {
            --busy[sub];
            std::lock_guard<std::mutex> l(mutex);
            sdo.push_back(SdoRecord{'R', index, sub, len, {}});
            *static_cast<uint8_t*>(buffer) = RIQ_MODULE_BUSY;
            return 1;
        }
        return FakeAccessNode::ReadSDO(index, sub, len, buffer, report);
    }
    int TypeReads(uint8_t sub) {
        int n = 0;
        for (const SdoRecord& r : sdo) n += r.kind == 'R' && r.index == 0x2000 && r.sub == sub;
        return n;
    }
    std::vector<std::string> downloads;
    int resetResult = 1;
    std::map<uint8_t, int> busy;   // sub-index: busy answers still to give
};

// Takes the place of the link's node factory, so that the head builds a HeadNode by itself. An
// address that does not parse gives null. The node is also listed in the current fake gateway, if
// there is one.
ACC_DEV* CreateHeadNode(const char* address) {
    DeviceAddress a;
    if (!ParseDeviceAddress(address, &a)) return nullptr;
    auto* node = new HeadNode(a);
    if (FakeGateway::Current()) FakeGateway::Current()->nodes.push_back(node);
    return node;
}

// Members are destroyed in reverse order: the head goes first, then the working directory, the
// folder, the fake gateway and at last the virtual clock, so the head never outlives what it was
// built on.
struct Riq : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    TempFolder folder{"riq112test"};
    ScopedChdir inside;
    std::unique_ptr<RIQ112> head;
    HeadNode* node = nullptr;

    void SetUp() override {
        // The link is copied and only its node factory replaced. This has to be in place before
        // Make(), which casts the node to HeadNode.
        GatewayLink link = theFieldBus.m_Gateway;
        link.createNode = &CreateHeadNode;
        theFieldBus.InstallGatewayLink(link);
        ResetFieldBus();
        ASSERT_TRUE(folder.Made());
        ASSERT_TRUE(inside.Enter(folder.Path()));
    }
    void TearDown() override {
        ResetFieldBus();
        head.reset();
        EXPECT_TRUE(inside.Leave());
    }
    // The new head is built before reset() deletes the old one, so both exist for a moment when a
    // test calls this twice. The ASSERT ends only this helper, not the test that called it.
    void Make(const char* list = LIST) {
        head.reset(CreateRIQ112("IO112", 2, ADDRESS, list));
        node = static_cast<HeadNode*>(head->m_pNode);
        ASSERT_NE(node, nullptr);
        head->m_DebugLevel = 1;
    }
    // The head answers its version and the given module types.
    void Answer(const char* version, std::vector<uint8_t> types = {2, 1, 1, 0, 4, 0, 0, 0}) {
        // Four characters without a terminator, so version needs at least four, and types needs
        // eight entries.
        node->Put(0x100A, 0, std::vector<uint8_t>(version, version + 4));
        for (int k = 0; k < 8; ++k) node->Put(0x2000, uint8_t(k + 1), {types[size_t(k)]});
    }
    void Firmware(int number) {
        std::filesystem::create_directories("Updates");
        std::ofstream("Updates/RIQ112-" + std::to_string(number) + ".mhx") << "S0030000FC\n";
    }
    // One automation cycle's receive side and copy-in.
    void CopyIn() {
        theFieldBus.CycleRx();
        head->ReadInputs();
        head->CopyInputs();
    }
    void Receive(int position, uint64_t value) {
        ASSERT_TRUE(theFieldBus.ReceivePdo(0, 1, position, value));
    }
};

// ---- the module list ------------------------------------------------------------------------

TEST(RiqModuleList, ParsesAtItsStrideAndRefusesWhatIsOutOfBounds) {
    // Entries sit six characters apart ("1:105,"), and the catalogue numbers 105, 106, 107 and 131
    // give types 2, 1, 3 and 4. Several cases below are text that is off this stride.
    struct Case {
        const char* list;
        std::vector<uint8_t> types;
        int refusals;   // log lines of refused positions
    } cases[] = {
        {"1:105,2:106,3:106,5:131", {2, 1, 1, 0, 4, 0, 0, 0}, 0},
        {"1:107", {3, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"8:131,1:999", {0, 0, 0, 0, 0, 0, 0, 4}, 0},           // unknown catalogue: empty
        {"9:105,2:106", {0, 1, 0, 0, 0, 0, 0, 0}, 1},           // position refused, reading goes on
        {"0:105,-1:106", {0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"1:105,x:106,3:106", {2, 0, 0, 0, 0, 0, 0, 0}, 0},     // stops at the first bad entry
        {"1:105,2", {2, 0, 0, 0, 0, 0, 0, 0}, 0},               // the text ends inside an entry
        {"1:1", {0, 0, 0, 0, 0, 0, 0, 0}, 0},                   // shorter than one stride
        // Each stride lands inside the long number again: four refused positions.
        {"99999999999999999999:105", {0, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"1:105,2:106,3:107,4:131,5:105,6:106,7:107,8:131,1:106", {2, 1, 3, 4, 2, 1, 3, 4}, 0},
        {"1:1055,2:106", {0, 0, 0, 0, 0, 0, 0, 0}, 0},          // ",2:106" at the stride gives no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // An exact heap copy, so that a read past the text's end is caught by the sanitizer.
        const size_t n = strlen(c.list) + 1;
        std::unique_ptr<char[]> text(new char[n]);
        memcpy(text.get(), c.list, n);
        uint8_t types[8] = {};
        const int32_t mark = theLog.WriteCount();
        ParseRiqModuleList(text.get(), types, 0);
        EXPECT_EQ(std::vector<uint8_t>(types, types + 8), c.types);
        EXPECT_EQ(CountLogLines(mark, "Module list: position"), c.refusals);
    }
}

// ---- construction ---------------------------------------------------------------------------

TEST_F(Riq, BuildsEightDirectInputsEightOutputsAndItsNodeConfiguration) {
    Make();
    EXPECT_STREQ(head->m_Name, "IO112");
    EXPECT_EQ(head->m_Number, 2);
    EXPECT_EQ(node->m_Line, 0);
    EXPECT_EQ(node->m_NodeId, 1);
    // The identifiers are bases without the node id: this is node 1, yet the first one is 0x180.
    // The fifth avoids 0x580 and 0x600, which CANopen uses for SDO, and the last three are the
    // first three plus 0x40.
    const uint16_t rx[8] = {0x180, 0x280, 0x380, 0x480, 0x680, 0x1C0, 0x2C0, 0x3C0};
    const uint16_t tx[8] = {0x200, 0x300, 0x400, 0x500, 0x780, 0x240, 0x340, 0x440};
    ASSERT_EQ(node->m_RxPdoCount, 8);
    ASSERT_EQ(node->m_TxPdoCount, 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(node->m_RxPdo[k].m_CobId, rx[k]);
        EXPECT_EQ(node->m_RxPdo[k].m_Flags, PDO_DIRECT);
        EXPECT_EQ(node->m_RxPdo[k].m_pVariable, head->m_Inputs[k]);
        EXPECT_EQ(node->m_TxPdo[k].m_CobId, tx[k]);
        EXPECT_EQ(node->m_TxPdo[k].m_pVariable, head->m_Outputs[k]);
    }
    const uint8_t config[8] = {2, 1, 1, 0, 4, 0, 0, 0};
    EXPECT_EQ(memcmp(node->m_NodeConfig, config, 8), 0);
    // Position 4 is not in the list; its defaults are there all the same, ready if the head
    // reports a module in that place.
    const RIQ112::Module& m = head->m_Modules[3];
    EXPECT_EQ(m.dRefresh, 10);
    EXPECT_EQ(m.diFilter, 5);
    EXPECT_EQ(m.aRefresh, 10);
    EXPECT_EQ(m.aiFilter, 8);
    // A set bit means that the output takes its bit from doErrorValues on an error, a clear bit
    // that it keeps its last state. The default thus drives all sixteen outputs to 0.
    EXPECT_EQ(m.doErrorMask, 0xFFFF);
    EXPECT_EQ(m.doErrorValues, 0);
}

TEST_F(Riq, MonitorLayoutDescribesTheListedModulesOnly) {
    Make();
    // The table ends at a row of kind 0. Kind 100 is a heading, 1 a bit, 16 a word, 100 plus n the
    // receive PDO n and 110 plus n the transmit PDO n.
    const PdoMonitorRow* rows = node->m_pMonitorLayout;
    ASSERT_NE(rows, nullptr);
    std::vector<std::string> headings;
    int bits = 0, words = 0, n = 0;
    for (; rows[n].kind != 0; ++n) {
        if (rows[n].kind == 100) headings.push_back(static_cast<const char*>(rows[n].pointer));
        bits += rows[n].kind == 1;
        words += rows[n].kind == 16;
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Digital out RIQ105:1", "Digital in RIQ106:2",
                                                  "Digital in RIQ106:3", "Analog in/out RIQ131:5"}));
    EXPECT_EQ(bits, 48);
    EXPECT_EQ(words, 8);
    // A digital module takes 18 rows (heading, PDO, 16 bits) and the analog one 11 (heading,
    // receive PDO, 4 words, transmit PDO, 4 words), so the analog heading is row 54.
    EXPECT_EQ(n, 18 * 3 + 11);
    // Position 1: heading, its transmit PDO, then "D.OUT:1:1"...; position 5: receive PDO 5.
    EXPECT_EQ(rows[1].kind, 111);
    EXPECT_EQ(rows[1].pointer, &node->m_TxPdo[0]);
    EXPECT_STREQ(static_cast<const char*>(rows[2].pointer), "D.OUT:1:1");
    EXPECT_EQ(rows[55].kind, 105);
    EXPECT_STREQ(static_cast<const char*>(rows[56].pointer), "A.IN:5:1");
    EXPECT_EQ(rows[60].kind, 115);
    EXPECT_STREQ(static_cast<const char*>(rows[64].pointer), "A.OUT:5:4");

    head->SetMonitorLabel("D.IN:2:4", "Emergency");
    // Position 2 starts at row 18; its heading and PDO take two rows, and input 4 is the fourth
    // after them: row 23. The label shows through the pointer taken before the call, so the table
    // was not moved.
    EXPECT_STREQ(static_cast<const char*>(rows[18 + 2 + 3].pointer), "Emergency");
    head->SetMonitorLabel("D.IN:4:1", "Nothing");   // position 4 has no rows
    for (int i = 0; i < n; ++i) {
        // Rows of kind 100 and above are left out because the PDO rows point to PDO objects, which
        // must not be read as text.
        if (rows[i].pointer && rows[i].kind < 100) {
            EXPECT_STRNE(static_cast<const char*>(rows[i].pointer), "Nothing");
        }
    }
}

// ---- settings keys --------------------------------------------------------------------------

TEST_F(Riq, SetKeysSelectOneOrAllPositionsAndRefuseOutOfRange) {
    Make();
    RIQ112::Module* m = head->m_Modules;
    // Position 0 sets all eight modules; 1 to 8 set one, stored at index position minus 1, so
    // position 2 is m[1].
    EXPECT_EQ(head->Set("D Refresh", 0, 1), 1);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(m[k].dRefresh, 1);
    EXPECT_EQ(head->Set("di filter", 2, 1), 1);   // keys without regard to case
    EXPECT_EQ(m[1].diFilter, 1);
    EXPECT_EQ(m[2].diFilter, 5);
    head->Set("DI Inhibit Time", 2, 7);
    EXPECT_EQ(m[1].diInhibitTime, 7);
    head->Set("A Refresh", 0, 20);
    head->Set("AI Filter", 5, 3);
    head->Set("AI Inhibit Time", 5, 4);
    head->Set("AI Threshold", 5, 2, 3);
    EXPECT_EQ(m[4].aRefresh, 20);
    EXPECT_EQ(m[4].aiFilter, 3);
    EXPECT_EQ(m[4].aiInhibitTime, 4);
    EXPECT_EQ(m[4].aiThreshold[1], 3);
    EXPECT_EQ(m[4].aiThreshold[0], 0);

    head->Set("DO Keep Last On Error", 1, 3);
    EXPECT_EQ(m[0].doErrorMask, 0xFFFB);
    // Setting a value also takes back an earlier keep-last: bit 2 of the mask returns. The value 5
    // counts only as not 0, so one bit is set and not the pattern 101.
    head->Set("DO Set Value On Error", 1, 3, 5);
    EXPECT_EQ(m[0].doErrorMask, 0xFFFF);
    EXPECT_EQ(m[0].doErrorValues, 0x0004);
    head->Set("DO Set Value On Error", 1, 1, 5);
    EXPECT_EQ(m[0].doErrorValues, 0x0005);
    head->Set("DO Set Value On Error", 1, 3, 0);
    EXPECT_EQ(m[0].doErrorValues, 0x0001);

    // Refused: nothing stored.
    head->Set("D Refresh", 9, 77);
    head->Set("D Refresh", -1, 77);
    head->Set("AI Threshold", 5, 5, 77);
    head->Set("AI Threshold", 5, 0, 77);
    head->Set("DO Keep Last On Error", 1, 17);
    head->Set("DO Set Value On Error", 1, 0, 1);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(m[k].dRefresh, 1);
    for (int c = 0; c < 4; ++c) EXPECT_NE(m[4].aiThreshold[c], 77);
    EXPECT_EQ(m[0].doErrorMask, 0xFFFF);
    EXPECT_EQ(m[0].doErrorValues, 0x0001);
    EXPECT_EQ(head->Set("Time", 1, 2), 0);
}

// ---- mapping and the copy -------------------------------------------------------------------

TEST_F(Riq, PointsMapByTheListedTypeAndReachTheMachine) {
    Make("1:105,2:106,3:107,5:131");
    struct In {
        // Point n sits in byte (n - 1) / 8 under mask 1 << ((n - 1) % 8): input 9 is byte 1, mask
        // 0x01, and input 16 is byte 1, mask 0x80.
        int module, bit, byte, mask;
    } ins[] = {{2, 1, 0, 0x01}, {2, 4, 0, 0x08}, {2, 9, 1, 0x01}, {2, 16, 1, 0x80}, {3, 2, 0, 0x02}};
    bool machine[5] = {};
    for (int i = 0; i < 5; ++i) head->MapDigitalIn(ins[i].module, ins[i].bit, &machine[i]);
    bool ignored = true;
    head->MapDigitalIn(1, 1, &ignored);    // digital outputs: no inputs
    head->MapDigitalIn(4, 1, &ignored);    // empty position
    head->MapDigitalIn(5, 1, &ignored);    // analog module
    head->MapDigitalIn(2, 17, &ignored);
    head->MapDigitalIn(2, 0, &ignored);
    head->MapDigitalIn(9, 1, &ignored);
    EXPECT_EQ(head->m_DigitalInLinks.count, 5);

    int16_t analog[3] = {};
    head->MapAnalogIn(5, 1, &analog[0]);   // analog module: word 0
    head->MapAnalogIn(3, 1, &analog[1]);   // mixed module: word 2
    head->MapAnalogIn(3, 2, &analog[2]);   // mixed module: word 3
    int16_t spare = 0;
    head->MapAnalogIn(3, 3, &spare);       // would be word 4, past the image
    head->MapAnalogIn(5, 5, &spare);
    head->MapAnalogIn(2, 1, &spare);
    EXPECT_EQ(head->m_AnalogInLinks.count, 3);

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const In& in = ins[i];
        uint64_t image = 0;
        reinterpret_cast<uint8_t*>(&image)[in.byte] = uint8_t(in.mask);
        Receive(in.module, image);
        CopyIn();
        // Exactly one variable may be on. The image is cleared again below, so the next case
        // starts with all five off and a wrongly shared bit shows.
        for (int j = 0; j < 5; ++j) EXPECT_EQ(machine[j], j == i) << j;
        Receive(in.module, 0);
        CopyIn();
        EXPECT_FALSE(machine[i]);
    }
    Receive(5, 0x0000000000001234ull);
    Receive(3, 0x5678ABCD00000000ull);
    CopyIn();
    EXPECT_EQ(analog[0], 0x1234);
    // As int16_t the value is negative; without the cast, -21555 would be compared with 43981.
    EXPECT_EQ(uint16_t(analog[1]), 0xABCD);
    EXPECT_EQ(analog[2], 0x5678);
}

TEST_F(Riq, OutputsReachTheImagesThatTheTransmitPdosSend) {
    Make("1:105,3:107,5:131");
    bool lamp = false, buzzer = false, mixed = false;
    head->MapDigitalOut(1, 11, &lamp);
    head->MapDigitalOut(1, 5, &buzzer);
    head->MapDigitalOut(3, 1, &mixed);
    bool ignored = true;
    head->MapDigitalOut(5, 1, &ignored);
    head->MapDigitalOut(2, 1, &ignored);
    head->MapDigitalOut(1, 17, &ignored);
    int16_t ao = 0x4321, spare = 1;
    head->MapAnalogOut(5, 4, &ao);
    head->MapAnalogOut(3, 3, &spare);
    EXPECT_EQ(head->m_DigitalOutLinks.count, 3);
    EXPECT_EQ(head->m_AnalogOutLinks.count, 1);
    lamp = true;
    mixed = true;
    head->CopyOutputs();
    // Output 11 is bit 2 of byte 1. Output 5 is mapped too, but its variable is false, so byte 0
    // stays 0.
    EXPECT_EQ(head->m_Outputs[0][1], 0x04);
    EXPECT_EQ(head->m_Outputs[0][0], 0x00);
    EXPECT_EQ(head->m_Outputs[2][0], 0x01);
    int16_t word;
    memcpy(&word, &head->m_Outputs[4][6], 2);
    EXPECT_EQ(word, 0x4321);
    node->m_Connected = 1;
    node->CycleTx();
    bool sentLamp = false;
    // Byte 1 holding 0x04 reads as 0x0400 in the 64-bit value on a little-endian machine. Other
    // PDOs may be sent too, so the list is searched and not compared.
    for (auto& s : node->sent) sentLamp = sentLamp || (s.first == 1 && s.second == 0x0400);
    EXPECT_TRUE(sentLamp);
}

// Closed-in-normal-state inputs stay as the machine set them until their module has spoken,
// even when its first image is all zero and is the bus's very first record.
TEST_F(Riq, InputsKeepTheMachineValuesUntilTheModuleFirstImage) {
    Make();
    // The starting values differ from an all-zero image where it counts: emergency and plotter are
    // on and analog is 1234, so copying such an image too early would show.
    bool emergency = true, autoKey = false, plotter = true;
    int16_t analog = 1234;
    head->MapDigitalIn(2, 4, &emergency);
    head->MapDigitalIn(2, 1, &autoKey);
    head->MapDigitalIn(3, 8, &plotter);
    head->MapAnalogIn(5, 1, &analog);
    for (int cycle = 0; cycle < 3; ++cycle) CopyIn();
    EXPECT_TRUE(emergency);
    EXPECT_FALSE(autoKey);
    EXPECT_TRUE(plotter);
    EXPECT_EQ(analog, 1234);

    Receive(2, 0);   // open chain, and the first record of the bus
    CopyIn();
    EXPECT_FALSE(emergency);
    EXPECT_TRUE(plotter);    // position 3 has not spoken yet
    EXPECT_EQ(analog, 1234);

    // A first image that lands after this cycle's receive step is taken all the same.
    theFieldBus.CycleRx();
    Receive(3, 0x80);
    Receive(5, 350);
    head->ReadInputs();
    head->CopyInputs();
    EXPECT_TRUE(plotter);
    EXPECT_EQ(analog, 350);
    // plotter was true from the start, so 0x80 alone could not tell a taken image from a held one;
    // the 0 can.
    Receive(3, 0x00);
    CopyIn();
    EXPECT_FALSE(plotter);
}

// ---- configuration --------------------------------------------------------------------------

TEST_F(Riq, ConfigureReadsVersionAndTypesAndWritesTheSettingsByType) {
    Make("1:105,2:106,3:107,5:131");
    Answer("0105", {2, 1, 3, 0, 4, 0, 0, 0});
    head->Set("DI Filter", 2, 1);
    head->Set("D Refresh", 0, 1);
    head->Set("DO Keep Last On Error", 1, 2);
    head->Set("DO Set Value On Error", 1, 16, 1);
    head->Set("AI Inhibit Time", 3, 6);
    head->Set("AI Threshold", 3, 1, 0x1234);
    head->Set("AI Threshold", 3, 2, 0x0102);
    // The analog module takes one threshold byte, so of 0x0503 only 0x03 is written; the mixed
    // module in position 3 takes two bytes and gets 0x1234 whole.
    head->Set("AI Threshold", 5, 2, 0x0503);
    head->Set("A Refresh", 0, 20);
    head->Set("DI Inhibit Time", 2, 9);   // stored only
    EXPECT_EQ(head->Configure(), 0);
    EXPECT_STREQ(head->m_Version, "RIQ112 V0105");
    // The index is a base by type plus the position: 0x2030 for type 2, 0x2020 for type 1, 0x2010
    // for type 3 and 0x2040 for type 4, so position 5 with type 4 is 0x2045. The arguments are
    // index, sub-index, length and value, and the comparison also fixes the order of the writes.
    const std::vector<SdoRecord> expected = {
        W(0x2031, 3, 1, 1), W(0x2031, 4, 2, 0xFFFD), W(0x2031, 5, 2, 0x8000),
        W(0x2022, 3, 1, 1), W(0x2022, 4, 1, 1),
        W(0x2013, 15, 1, 6), W(0x2013, 16, 2, 0x1234), W(0x2013, 17, 2, 0x0102),
        W(0x2045, 9, 1, 20), W(0x2045, 10, 1, 8), W(0x2045, 12, 1, 0),
        W(0x2045, 13, 1, 0), W(0x2045, 14, 1, 0x03), W(0x2045, 15, 1, 0), W(0x2045, 16, 1, 0),
    };
    EXPECT_EQ(node->Writes(), expected);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(node->TypeReads(uint8_t(k)), 1);
    EXPECT_TRUE(node->downloads.empty());
    EXPECT_TRUE(RecordedAlarms().empty());
}

TEST_F(Riq, BusyModuleIsReadAgainEvery100msWithABound) {
    Make();
    Answer("0200");
    node->busy[2] = 2;
    const int64_t t0 = plat::PerfCounter();
    EXPECT_EQ(head->Configure(), 0);
    EXPECT_EQ(node->TypeReads(2), 3);
    EXPECT_EQ(head->m_Modules[1].type, 1);
    EXPECT_EQ(plat::MsSince(t0), 200);
    EXPECT_TRUE(RecordedAlarms().empty());

    // A module that never stops being busy counts as not reported: its points are cut off.
    bool point = true;
    // The mapped point is what turns the mismatch into an alarm; a position without points gets
    // only a log line.
    head->MapDigitalIn(3, 1, &point);
    node->busy[3] = 1000;
    const int64_t t1 = plat::PerfCounter();
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(head->Configure(), 0);
    // The first read plus MAX_BUSY_READS repeats; without the bound Configure() would not return
    // while a module stays busy.
    EXPECT_EQ(node->TypeReads(3), 1 + RIQ112::MAX_BUSY_READS);
    EXPECT_EQ(plat::MsSince(t1), (RIQ112::MAX_BUSY_READS - 1) * RIQ112::BUSY_RETRY_MS);
    EXPECT_EQ(head->m_Modules[2].type, 0);
    EXPECT_EQ(CountLogLines(mark, "module 3 still busy"), 1);
    ASSERT_EQ(RecordedAlarms().size(), 1u);
    EXPECT_EQ(RecordedAlarms()[0].code, 432);
    EXPECT_EQ(RecordedAlarms()[0].sub1, 3);
}

// A head whose modules are not the listed ones: one report per position, and the points that
// were mapped by the listed type neither read nor drive the other module.
TEST_F(Riq, ReportedTypesThatDifferFromTheListCutTheirPointsOff) {
    Make();
    bool lamp = false, emergency = true;
    head->MapDigitalOut(1, 1, &lamp);
    head->MapDigitalIn(2, 4, &emergency);
    Answer("0200", {1, 4, 1, 0, 4, 2, 0, 0});   // 1 and 2 differ (mapped), 6 differs (spare)
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(head->Configure(), 0);
    EXPECT_EQ(CountLogLines(mark, "module 1 listed as type 2, the head reports type 1"), 1);
    EXPECT_EQ(CountLogLines(mark, "module 2 listed as type 1, the head reports type 4"), 1);
    EXPECT_EQ(CountLogLines(mark, "module 6 listed as type 0, the head reports type 2"), 1);
    ASSERT_EQ(RecordedAlarms().size(), 2u);
    EXPECT_EQ(RecordedAlarms()[0].code, 432);
    EXPECT_EQ(RecordedAlarms()[0].sub1, 1);
    EXPECT_EQ(RecordedAlarms()[0].sub2, 1);
    EXPECT_EQ(RecordedAlarms()[0].text, "module 1: listed type 2, reported type 1");
    EXPECT_EQ(RecordedAlarms()[1].sub1, 2);
    // Settings follow the modules the head has.
    bool analogSettings = false;
    // 0x2042 is the analog index for position 2, which the list has as digital: the reported type
    // 4 chose it.
    for (const SdoRecord& r : node->Writes()) analogSettings = analogSettings || r.index == 0x2042;
    EXPECT_TRUE(analogSettings);

    lamp = true;
    head->CopyOutputs();
    EXPECT_EQ(head->m_Outputs[0][0], 0);
    // On and then off again: a live link would set emergency to false with the second image,
    // whereas one that is cut leaves it true.
    Receive(2, 0x08);
    CopyIn();
    Receive(2, 0x00);
    CopyIn();
    EXPECT_TRUE(emergency);

    // Reported once per bring-up that finds it; a later bring-up with the right modules maps
    // them again.
    EXPECT_EQ(head->Configure(), 0);
    EXPECT_EQ(RecordedAlarms().size(), 2u);
    Answer("0200");
    EXPECT_EQ(head->Configure(), 0);
    head->CopyOutputs();
    EXPECT_EQ(head->m_Outputs[0][0], 0x01);
    Receive(2, 0x00);
    CopyIn();
    EXPECT_FALSE(emergency);
}

TEST_F(Riq, OlderVersionResetsTheGatewayStopsTheBusUploadsAndAsksForARestart) {
    Make();
    Answer("0104");
    // One file is newer and one older than the head's 104, and the older is written last, so
    // taking the latest written file instead of the highest number would be noticed.
    Firmware(105);
    Firmware(103);
    // The result 1 asks for the restart. Configure() ends there, before module types and settings,
    // as the checks on TypeReads() and Writes() show.
    EXPECT_EQ(head->Configure(), 1);
    ASSERT_EQ(node->downloads.size(), 2u);
    EXPECT_EQ(node->downloads[0], "(reset)");
    EXPECT_NE(node->downloads[1].find("RIQ112-105.mhx"), std::string::npos);
    EXPECT_EQ(node->stops, 1);
    EXPECT_EQ(gateway.stopAlls, 1);
    EXPECT_EQ(node->TypeReads(1), 0);
    EXPECT_TRUE(node->Writes().empty());
    EXPECT_STREQ(head->m_Version, "RIQ112 V0104");
}

TEST_F(Riq, NoUpdateWhenUpToDateUnreadableOrTheResetRefuses) {
    struct Case {
        const char* what;
        const char* version;   // null: the read fails
        int resetResult;
        int downloads;
        const char* versionText;
    } cases[] = {
        {"same version", "0105", 1, 0, "RIQ112 V0105"},
        {"newer version", "0200", 1, 0, "RIQ112 V0200"},
        {"failed read", nullptr, 1, 0, ""},
        {"no number", "01a4", 1, 0, "RIQ112 V01a4"},
        {"reset refused", "0104", 0, 1, "RIQ112 V0104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFieldBus();
        Make();
        Firmware(105);
        // The failed-read case still stores "0000", which is lower than 105; if the failure were
        // ignored, an update would start and be counted.
        Answer(c.version ? c.version : "0000");
        if (!c.version) node->failRead.insert({0x100A, 0});
        node->resetResult = c.resetResult;
        EXPECT_EQ(head->Configure(), 0);
        EXPECT_EQ(int(node->downloads.size()), c.downloads);
        EXPECT_EQ(node->stops, 0);
        EXPECT_EQ(node->TypeReads(5), 1);
        EXPECT_STREQ(head->m_Version, c.versionText);
    }
}

TEST_F(Riq, UploadsThatNeverTakeAreBounded) {
    Make();
    Answer("0104");
    Firmware(105);
    // The fake keeps answering 0104 after each upload, so each bring-up finds the same old version
    // and tries again until the limit.
    for (int i = 0; i < RIQ112::MAX_UPGRADES; ++i) EXPECT_EQ(head->Configure(), 1);
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(head->Configure(), 0);
    EXPECT_EQ(head->Configure(), 0);
    // Two entries per attempt, the reset and the file; the two calls past the limit add none.
    EXPECT_EQ(int(node->downloads.size()), 2 * RIQ112::MAX_UPGRADES);
    EXPECT_EQ(CountLogLines(mark, "not taken after"), 1);
    EXPECT_EQ(node->TypeReads(1), 2);
}

} // namespace
