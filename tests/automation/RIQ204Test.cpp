// The gateway link's byte images, record walk and upload blocks, without a network.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/RIQ204.h"
#include "support/SRecords.h"
#include "support/TempFolder.h"

namespace {

// The bytes of a request that are not 0.
std::map<int, int> NonZero(const riq::Request& r) {
    // Maps byte position to value. Positions missing from an expected map must therefore be 0, and
    // a byte that is expected to be 0 cannot be listed.
    std::map<int, int> out;
    for (int i = 0; i < 64; ++i)
        if (r.bytes[i]) out[i] = r.bytes[i];
    return out;
}

} // namespace

TEST(RiqRequest, ByteImagesOfEveryCommand) {
    const uint8_t config[8] = {14, 136, 136, 128, 128, 128, 128, 128};
    const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    const uint8_t ids[3] = {5, 0, 7};
    struct Case {
        const char* name;
        riq::Request request;
        std::map<int, int> bytes;
    } cases[] = {
        {"version", riq::VersionQuery(), {}},
        {"node config", riq::NodeConfiguration(1, 14, config),
         {{0, 1}, {4, 1}, {5, 14}, {6, 1}, {7, 14}, {8, 136}, {9, 136}, {10, 128}, {11, 128}, {12, 128}, {13, 128}, {14, 128}}},
        {"sdo write", riq::SdoWrite(0, 12, 0x6040, 2, 3, data),
         {{0, 2}, {5, 12}, {6, 0x40}, {7, 0x60}, {8, 2}, {9, 3}, {12, 0xAA}, {13, 0xBB}, {14, 0xCC}}},
        {"sdo read", riq::SdoRead(1, 3, 0x301C, 0x0C, 4), {{0, 3}, {4, 1}, {5, 3}, {6, 0x1C}, {7, 0x30}, {8, 0x0C}, {9, 4}}},
        {"operational", riq::LinesOperational(), {{0, 4}}},
        {"line setup", riq::LineSetup(), {{0, 5}, {5, 3}}},
        {"line start", riq::LineStart(), {{0, 6}}},
        {"line state", riq::LineState(), {{0, 7}}},
        {"line detail", riq::LineDetail(1), {{0, 8}, {4, 1}}},
        {"line-3 nodes", riq::Line3Nodes(ids, 3),
         {{0, 9}, {4, 250}, {6, 0xE8}, {7, 0x03}, {8, 4}, {9, 1}, {11, 1}, {17, 5}, {19, 7}}},
        {"announce", riq::AnnouncePdo(3, 1, 14, 2), {{0, 10}, {4, 3}, {5, 1}, {6, 1}, {7, 14}, {8, 2}, {10, 14}}},
        {"line-3 start", riq::Line3Start(), {{0, 11}}},
        {"line-3 run", riq::Line3Run(), {{0, 12}, {5, 1}}},
        {"watchdog", riq::Watchdog(), {{0, 13}, {4, 0xE8}, {5, 0x03}}},
        {"line parameters", riq::LineParameters(true, false), {{0, 15}, {4, 1}, {6, 0xF4}, {7, 0x01}, {8, 0xF4}, {9, 0x01}}},
        {"reset board", riq::ResetBoard(), {{0, 16}, {4, 0xEF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}}},
        {"stop connection", riq::StopConnection(), {{0, 25}, {4, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(NonZero(c.request), c.bytes) << c.name;
}

TEST(RiqRequest, SdoWriteNeverCarriesMoreThan52Bytes) {
    uint8_t data[64];
    memset(data, 0x5A, sizeof data);
    // The data starts at byte 12 of 64, so 52 bytes are the most that fit. The length byte is cut
    // to match the data, and byte 63 is the last one filled.
    const riq::Request r = riq::SdoWrite(0, 1, 0x2000, 0, 60, data);
    EXPECT_EQ(r.bytes[9], 52);
    EXPECT_EQ(r.bytes[63], 0x5A);
}

TEST(RiqRequest, TransmitRecordOfPdo2OfNode5OnLine1) {
    uint64_t value;
    const uint8_t b[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
    memcpy(&value, b, 8);
    uint8_t rec[16];
    riq::TxRecord(rec, 1, 5, 2, value);
    // The length byte is 0x0E although the record takes 16 bytes, and line, node and PDO number
    // sit at offsets 2 to 4. A received PDO record has length 16 and these three at offsets 3 to
    // 5, so the two layouts are not interchangeable.
    const uint8_t expected[16] = {0x62, 0x0E, 0x01, 0x05, 0x02, 0x08, 0, 0, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
    EXPECT_EQ(memcmp(rec, expected, 16), 0);
}

// ---- the record walk ----------------------------------------------------------------------------

namespace {

// Turns each callback into a line of text, so that a case checks order, kind and values by
// comparing two vectors. Of the five emergency data bytes only the last is printed, which shows
// that the walk reaches the end of the record.
struct Recorder : riq::RecordSink {
    std::vector<std::string> events;
    void OnPdo(int line, int node, int n, uint64_t value) override {
        events.push_back("pdo " + std::to_string(line) + "/" + std::to_string(node) + "/" + std::to_string(n) + "=" +
                         std::to_string(value));
    }
    void OnEmcy(int line, int node, uint16_t code, uint8_t reg, const uint8_t d[5]) override {
        events.push_back("emcy " + std::to_string(line) + "/" + std::to_string(node) + " " + std::to_string(code) +
                         " " + std::to_string(reg) + " " + std::to_string(d[4]));
    }
    void OnLineStatus(const riq::LineStatus& s) override {
        events.push_back("status " + std::to_string(s.GeneralState()) + " " + std::to_string(s.line1Status) + " " +
                         std::to_string(s.info3));
    }
    void OnAuxStatus(uint8_t changed, const uint32_t v[4]) override {
        events.push_back("aux " + std::to_string(changed) + " " + std::to_string(v[3]));
    }
    void OnUnknown(const uint8_t* r, int len) override {
        events.push_back("unknown " + std::to_string(r[0]) + " " + std::to_string(len));
    }
    // The reason is printed as its number: 0 for a zero length, 1 for a record past the packet, 2
    // for a wrong size, 3 for a bad line or node, 4 for a bad PDO number. Renumbering the enum
    // breaks the walk table. The remaining bytes count from the start of the refused record.
    void OnRefused(riq::Refusal why, int remaining) override {
        events.push_back("refused " + std::to_string(int(why)) + " " + std::to_string(remaining));
    }
};

// A received PDO record: code 'a', length, then line, node and number at offsets 3 to 5 and the
// value from offset 8. Only the lowest value byte is set, so the event shows value itself. The
// length byte follows len, which lets a case build a record of the wrong size that still fits its
// packet.
std::vector<uint8_t> Pdo(int line, int node, int n, uint8_t value, int len = 16) {
    std::vector<uint8_t> r(size_t(len), 0);
    r[0] = 'a';
    r[1] = uint8_t(len);
    if (len > 5) {
        r[3] = uint8_t(line);
        r[4] = uint8_t(node);
        r[5] = uint8_t(n);
    }
    if (len > 8) r[8] = value;
    return r;
}
// The code lies at offsets 10 and 11, low byte first, the register at 12 (0x81, printed as 129)
// and the five data bytes at 13 to 17. The 9 goes into the last of them, so 18 is the shortest
// whole record.
std::vector<uint8_t> Emcy(int line, int node, uint16_t code, int len = 18) {
    std::vector<uint8_t> r(size_t(len), 0);
    r[0] = 0x60;
    r[1] = uint8_t(len);
    r[3] = uint8_t(line);
    r[4] = uint8_t(node);
    r[10] = uint8_t(code);
    r[11] = uint8_t(code >> 8);
    r[12] = 0x81;
    if (len > 17) r[17] = 9;
    return r;
}
// info3 starts at offset 36, so a record of 36 bytes just misses it and has to be refused; the
// default of 40 is accepted.
std::vector<uint8_t> Status(uint8_t general, uint32_t line1, int len = 40) {
    std::vector<uint8_t> r(size_t(len), 0);
    r[0] = '^';
    r[1] = uint8_t(len);
    r[8] = general;
    r[20] = uint8_t(line1);
    if (len > 36) r[36] = 3;
    return r;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(RiqRecords, WalkTable) {
    std::vector<uint8_t> zeroLen = Pdo(0, 1, 1, 0);
    // A length of 0 gives no step to the next record, so going on would loop for ever. The whole
    // rest is dropped: this record and the one after it, 32 bytes.
    zeroLen[1] = 0;
    std::vector<uint8_t> aux(28, 0);
    aux[0] = '_';
    aux[1] = 28;
    aux[8] = 1;
    aux[24] = 4;
    std::vector<uint8_t> unknown = {'z', 6, 1, 2, 3, 4};
    std::vector<uint8_t> pastEnd = Pdo(0, 1, 1, 9);
    pastEnd.resize(10);   // length byte 16, 10 bytes left
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        std::vector<std::string> events;
    } cases[] = {
        {"two pdos of one PDO, in order", Cat({Pdo(0, 12, 1, 5), Pdo(0, 12, 1, 6)}), {"pdo 0/12/1=5", "pdo 0/12/1=6"}},
        {"line 3", Pdo(3, 31, 8, 1), {"pdo 3/31/8=1"}},
        {"emergency, code 0 too", Cat({Emcy(1, 14, 0x2310), Emcy(1, 14, 0)}), {"emcy 1/14 8976 129 9", "emcy 1/14 0 129 9"}},
        {"longer emergency: extra bytes ignored", Emcy(0, 3, 1, 24), {"emcy 0/3 1 129 9"}},
        {"line status", Status(8, 0x20), {"status 8 32 3"}},
        {"aux status", aux, {"aux 1 4"}},
        {"unknown code stepped over", Cat({unknown, Pdo(0, 1, 2, 3)}), {"unknown 122 6", "pdo 0/1/2=3"}},
        {"zero length drops the rest", Cat({Pdo(0, 1, 1, 1), zeroLen, Pdo(0, 1, 1, 2)}), {"pdo 0/1/1=1", "refused 0 32"}},
        {"length past the packet", Cat({Pdo(0, 1, 1, 1), pastEnd}), {"pdo 0/1/1=1", "refused 1 10"}},
        {"one byte left", Cat({Pdo(0, 1, 1, 1), {0x61}}), {"pdo 0/1/1=1", "refused 1 1"}},
        {"pdo with the transmit length byte 14", Pdo(0, 1, 1, 1, 14), {"refused 2 14"}},
        {"pdo longer than its own size", Pdo(0, 1, 1, 1, 20), {"refused 2 20"}},
        {"short emergency", Emcy(0, 1, 1, 17), {"refused 2 17"}},
        {"short line status", Status(1, 0, 36), {"refused 2 36"}},
        {"line 2 does not exist", Cat({Pdo(2, 1, 1, 1), Pdo(0, 1, 1, 2)}), {"refused 3 32", "pdo 0/1/1=2"}},
        {"node id 32", Pdo(0, 32, 1, 1), {"refused 3 16"}},
        {"emergency of line 7", Emcy(7, 1, 1), {"refused 3 18"}},
        {"pdo number 0", Pdo(0, 1, 0, 1), {"refused 4 16"}},
        {"pdo number 9", Pdo(0, 1, 9, 1), {"refused 4 16"}},
    };
    for (const Case& c : cases) {
        Recorder r;
        riq::WalkPacket(c.packet.data(), int(c.packet.size()), r);
        EXPECT_EQ(r.events, c.events) << c.name;
    }
}

TEST(RiqRecords, AWalkNeverReadsPastItsPacket) {
    // Every prefix of a packet of mixed records: the walk handles what is whole and stops.
    const std::vector<uint8_t> packet = Cat({Pdo(0, 1, 1, 1), Emcy(0, 1, 2), Status(1, 0), Pdo(1, 2, 3, 4)});
    for (size_t n = 0; n <= packet.size(); ++n) {
        std::vector<uint8_t> copy(packet.begin(), packet.begin() + long(n));   // exact size: ASan sees overreads
        Recorder r;
        riq::WalkPacket(copy.data(), int(n), r);
        int whole = 0;
        // A cut record gives a refusal and no other event, so the events without that prefix are
        // the whole records.
        for (const auto& e : r.events) whole += e.rfind("refused", 0) == 0 ? 0 : 1;
        // Ends of the four records: 16, then 16 + 18 = 34, 34 + 40 = 74 and 74 + 16 = 90. For n =
        // 50 two ends are reached, so two events are expected.
        const size_t bounds[] = {0, 16, 34, 74, 90};
        int expected = 0;
        for (int i = 1; i < 5; ++i) expected += n >= bounds[i] ? 1 : 0;
        EXPECT_EQ(whole, expected) << n;
    }
}

// ---- firmware files and upload blocks ------------------------------------------------------------

namespace {
std::vector<std::string> FileLines(int n, const char* last = "S9030000FC") {
    std::vector<std::string> lines = FirmwareLines(n);
    lines.back() = std::string(last) + "\n";
    return lines;
}
} // namespace

TEST(RiqUpload, BlocksOfTenOrNineAndTheEndBlock) {
    // Blocks hold ten lines, or nine when the number of lines is a multiple of ten: 30 lines give
    // 9, 9, 9 and 3 and not three full tens. 90 is a multiple of nine as well and ends on a full
    // block, where only the last flag shows the end.
    struct Case {
        int lines;
        std::vector<int> blocks;
    } cases[] = {{25, {10, 10, 5}}, {30, {9, 9, 9, 3}}, {10, {9, 1}}, {7, {7}}, {90, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}};
    for (const Case& c : cases) {
        riq::UploadPlan plan;
        EXPECT_TRUE(riq::PlanUpload(FileLines(c.lines, "S70500000000FA"), &plan)) << c.lines;
        std::vector<int> counts;
        for (const auto& b : plan.blocks) {
            counts.push_back(b.lines);
            EXPECT_EQ(b.bytes[0], b.lines);
        }
        EXPECT_EQ(counts, c.blocks) << c.lines;
        ASSERT_FALSE(plan.blocks.empty());
        // Only the last block meets the end (a multiple of 90 too: its full last block).
        for (size_t i = 0; i < plan.blocks.size(); ++i) EXPECT_EQ(plan.blocks[i].last, i + 1 == plan.blocks.size());
    }
}

TEST(RiqUpload, ChecksumSumsEveryBlockByteAsSigned) {
    // Two lines, one with bytes above 0x7F: the sum takes them as negative.
    const std::vector<std::string> lines = {"S00600004844521B\n", std::string("S804000000FB") + "\xC3\r"};
    riq::UploadPlan plan;
    EXPECT_TRUE(riq::PlanUpload(lines, &plan));
    ASSERT_EQ(plan.blocks.size(), 1u);
    const std::vector<uint8_t>& b = plan.blocks[0].bytes;
    int32_t sum = 0;
    // 0xC3 is 195 unsigned but -61 as int8_t; a sum of unsigned bytes would come out 256 higher.
    for (uint8_t v : b) sum += int8_t(v);
    EXPECT_EQ(plan.checksum, sum);
    // Line ends: LF becomes CR LF, a final CR gets its LF.
    const std::string text(b.begin() + 1, b.end());
    EXPECT_EQ(text, std::string("S00600004844521B\r\nS804000000FB\xC3\r\n"));
    // Starts at 2 for the line-count byte, which is part of the sum but not of text.
    int32_t byHand = 2;
    for (char ch : text) byHand += int8_t(ch);
    EXPECT_EQ(plan.checksum, byHand);
}

TEST(RiqUpload, AFileEndingInS9HasNoEndRecord) {
    riq::UploadPlan plan;
    // Only the last line differs between these two files, so it alone decides the result: S8 is
    // taken as an end record, like the S7 used above, and S9 is not.
    EXPECT_FALSE(riq::PlanUpload(FileLines(25, "S9030000FC"), &plan));
    EXPECT_TRUE(riq::PlanUpload(FileLines(25, "S804000000FB"), &plan));
}

TEST(RiqUpload, OnlyVerifiedSRecordFilesAreRead) {
    TempFolder dir("riqfw");
    ASSERT_TRUE(dir.Made());
    auto write = [&](const std::string& name, const std::string& text) {
        FILE* f = fopen(dir.File(name).c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return dir.File(name);
    };
    std::string good;
    for (const auto& l : FileLines(12, "S70500000000FA")) good += l;
    std::string badSum = good;
    badSum[good.find('\n') - 1] ^= 1;   // the first line's checksum digit
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"good without a final line end", good.substr(0, good.size() - 1), true},
        {"checksum wrong", badSum, false},
        {"text", "hello world\n", false},
        {"blank line", good + "\n", false},
        {"too long a line", "S1" + std::string(300, '0') + "\n", false},
        {"odd digits", "S10\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        riq::FirmwareFile f;
        EXPECT_EQ(riq::ReadFirmware(write("f.mhx", c.text).c_str(), &f), c.ok) << c.name << ": " << f.error;
        if (c.ok) EXPECT_EQ(f.lines.size(), 12u);
        else EXPECT_FALSE(f.error.empty());
    }
    riq::FirmwareFile f;
    EXPECT_FALSE(riq::ReadFirmware(dir.File("missing.mhx").c_str(), &f));
}

// ---- the gateway object and its nodes -------------------------------------------------------------

TEST(RiqGateway, NodesOfOneNumberShareOneCountedGateway) {
    // The number after tirek_riq picks the gateway, canN the line and the last number the node.
    // The two nodes of gateway 4 share one object although they are on different lines; gateway 5
    // gets its own.
    ACC_DEV_RIQ* a = ACC_DEV_RIQ::Create("tirek_riq:4->can0:12");
    ACC_DEV_RIQ* b = ACC_DEV_RIQ::Create("tirek_riq:4->can1:14");
    ACC_DEV_RIQ* c = ACC_DEV_RIQ::Create("tirek_riq:5->can0:1");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->m_pGateway, b->m_pGateway);
    EXPECT_NE(a->m_pGateway, c->m_pGateway);
    RIQ204* g = a->m_pGateway;
    EXPECT_EQ(g->m_Number, 1004);
    EXPECT_STREQ(g->m_Name, "");
    EXPECT_EQ(g->m_RefCount.load(), 2);
    EXPECT_EQ(theGatewaysByNumber[4].load(), g);
    EXPECT_EQ(b->m_Line, 1);
    EXPECT_EQ(b->m_NodeId, 14);
    delete a;
    EXPECT_EQ(theGatewaysByNumber[4].load(), g);
    // From here on g points to freed memory, so the table is compared with null and g is not used
    // again.
    delete b;   // the last reference frees the gateway and its place
    EXPECT_EQ(theGatewaysByNumber[4].load(), nullptr);
    delete c;
    EXPECT_EQ(theGatewaysByNumber[5].load(), nullptr);
    // Gateway numbers above 29 have no place.
    EXPECT_EQ(ACC_DEV_RIQ::Create("tirek_riq:30->can0:1"), nullptr);
}

TEST(RiqGateway, TimeIsTheOnlyKeyOfSetAndGet) {
    RIQ204* g = RIQ204::Acquire("", 1007, 7);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Set("Time", 5), 1);
    EXPECT_EQ(g->Set("Speed", 5), 0);
    // Get hands back its second argument even though 5 was set just before; for an unknown key it
    // gives 0 and not the argument.
    EXPECT_EQ(g->Get("Time", 1234), 1234);
    EXPECT_EQ(g->Get("Speed", 1234), 0);
    delete g;
    EXPECT_EQ(theGatewaysByNumber[7].load(), nullptr);
}

TEST(RiqGateway, AnUnconnectedNodeStores426AndSendsNothing) {
    std::unique_ptr<ACC_DEV_RIQ> node(ACC_DEV_RIQ::Create("tirek_riq:6->can0:3"));
    ASSERT_TRUE(node);
    theFieldBus.ClearError();
    uint8_t b[2] = {1, 2};
    EXPECT_FALSE(node->SendSDO(0x2000, 0, 2, b));
    EXPECT_EQ(theFieldBus.GetError().code, 426);
    EXPECT_EQ(theFieldBus.GetError().value, 3);
    EXPECT_EQ(node->ReadSDO(0x2000, 0, 2, b, true), 0);
    // Arming a receive PDO succeeds without a connection, unlike the transfers around it.
    EXPECT_TRUE(node->ArmRxPdo(1));
    uint8_t reply[64];
    EXPECT_FALSE(node->m_pGateway->SendCmd(riq::VersionQuery(), reply));   // never connected
    theFieldBus.ClearError();
}
