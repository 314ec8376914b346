// The simulated I/O head on its own: version and module types over SDO (with the busy answer),
// the settings recorded, input images offered at "operational" and on change, output images
// taken from the PC's PDOs, the idle state of the normally-closed contacts, the new version of
// a firmware upload, and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sim/Dryer.h"
#include "support/SRecords.h"
#include "sim/Riq112Model.h"

namespace {

using sim::Riq112Model;

// The arguments of one TransmitPdo call, kept as the model passed them.
struct Offered {
    int n;
    uint64_t value;
    bool evenIfUnchanged;
};

// Stands in for the node's side of the bus and keeps the offered PDOs in call order. The list
// grows until a test clears it, so a test clears it before a step whose offers it wants to see
// alone. Emergencies and state changes are dropped.
struct RecordingOutput : sim::NodeOutput {
    void TransmitPdo(int n, uint64_t value, bool evenIfUnchanged) override {
        offered.push_back({n, value, evenIfUnchanged});
    }
    void Emergency(uint16_t, uint8_t, const uint8_t[5]) override {}
    void SetState(sim::NodeState) override {}
    std::vector<Offered> offered;
};

// Reads an object that must answer SDO_OK. The check is an EXPECT, so after a failure the test
// goes on with whatever data the model left.
std::vector<uint8_t> Read(Riq112Model& m, uint16_t index, uint8_t sub, size_t len) {
    std::vector<uint8_t> data;
    EXPECT_EQ(m.SdoRead(index, sub, len, data), sim::SDO_OK);
    return data;
}

TEST(Riq112Model, AnswersVersionAndModuleTypesWithTheBusyAnswerOnce) {
    Riq112Model plain;
    const std::vector<uint8_t> version = Read(plain, 0x100A, 0, 4);
    EXPECT_EQ(std::string(version.begin(), version.end()), "9999");
    // Entry k belongs to module position k + 1, the sub-index read below: position 5 answers 4,
    // while 4 and 6 to 8 answer 0.
    const uint8_t types[8] = {2, 1, 1, 0, 4, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Read(plain, 0x2000, uint8_t(k + 1), 1), std::vector<uint8_t>{types[k]});

    Riq112Model::Options o;
    o.busyOnce = true;
    o.version = "0104";
    Riq112Model busy(o);
    // The busy answer is ordinary data, the byte 0xFE with SDO_OK, not an abort. It is given once
    // per sub-index: 5 answers its type on the second read, yet 1 is still busy on its first.
    EXPECT_EQ(Read(busy, 0x2000, 5, 1), std::vector<uint8_t>{0xFE});
    EXPECT_EQ(Read(busy, 0x2000, 5, 1), std::vector<uint8_t>{4});
    EXPECT_EQ(Read(busy, 0x2000, 1, 1), std::vector<uint8_t>{0xFE});
    const std::vector<uint8_t> v = Read(busy, 0x100A, 0, 4);
    EXPECT_EQ(std::string(v.begin(), v.end()), "0104");
}

TEST(Riq112Model, RecordsTheSettingsByModuleObject) {
    Riq112Model m;
    const uint8_t one = 1;
    const uint8_t mask[2] = {0xFB, 0xFF};
    EXPECT_EQ(m.SdoWrite(0x2022, 4, &one, 1), sim::SDO_OK);
    // The mask travels low byte first, so {0xFB, 0xFF} is recorded as 0xFFFB. In both writes the
    // last hex digit of the index becomes Setting's first argument and the sub-index its second:
    // 0x2031 sub 4 is Setting(1, 4).
    EXPECT_EQ(m.SdoWrite(0x2031, 4, mask, 2), sim::SDO_OK);
    EXPECT_EQ(m.Setting(2, 4), 1);
    EXPECT_EQ(m.Setting(1, 4), 0xFFFB);
    // -1 marks a setting that was not written, which keeps it apart from a recorded 0.
    EXPECT_EQ(m.Setting(5, 9), -1);
    EXPECT_EQ(m.Store().Writes().size(), 2u);
}

TEST(Riq112Model, IdleInputsHoldTheNormallyClosedContactsClosed) {
    Riq112Model m;
    // Position 2: pause key (2), emergency (4), temperature limit (7), security module (13),
    // compensator end stops (15, 16); position 3: plotter emergency (8).
    for (int bit = 1; bit <= 16; ++bit) {
        const bool closed = bit == 2 || bit == 4 || bit == 7 || bit == 13 || bit == 15 || bit == 16;
        EXPECT_EQ(m.DigitalInput(2, bit), closed) << bit;
        EXPECT_EQ(m.DigitalInput(3, bit), bit == 8) << bit;
    }
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(m.AnalogInput(5, c), Riq112Model::ANALOG_MIN);
}

TEST(Riq112Model, InputsLeaveAtOperationalAndOnEveryStep) {
    Riq112Model m;
    RecordingOutput out;
    m.Step({}, out);
    EXPECT_TRUE(out.offered.empty());   // nothing before "operational"
    m.Operational(out);
    ASSERT_EQ(out.offered.size(), 3u);  // positions 2, 3 and 5
    EXPECT_EQ(out.offered[0].n, 2);
    // Bit b of the module is bit b - 1 of the image. The closed idle contacts 2, 4, 7, 13, 15 and
    // 16 give 0x0002 + 0x0008 + 0x0040 + 0x1000 + 0x4000 + 0x8000 = 0xD04A.
    EXPECT_EQ(out.offered[0].value, 0xD04Au);
    EXPECT_TRUE(out.offered[0].evenIfUnchanged);
    EXPECT_EQ(out.offered[1].n, 3);
    EXPECT_EQ(out.offered[2].n, 5);
    // Four channels of 16 bits, channel 1 lowest, each at the idle minimum 350 = 0x015E.
    EXPECT_EQ(out.offered[2].value, 0x015E015E015E015Eull);

    out.offered.clear();
    // Opening contact 4 takes 0x0008 out of the image: 0xD04A becomes 0xD042.
    EXPECT_TRUE(m.SetDigitalInput(2, 4, false));
    // A value out of range still returns true: it is stored at the nearest limit, here 65520 =
    // 0xFFF0. False is kept for points that do not exist.
    EXPECT_TRUE(m.SetAnalogInput(5, 3, 70000));    // clamped
    EXPECT_TRUE(m.SetAnalogInput(5, 1, 100));      // clamped
    m.Step({}, out);
    // A step offers all three input positions, also position 3, which was not touched. Unlike the
    // offers at "operational", these come with evenIfUnchanged false.
    ASSERT_EQ(out.offered.size(), 3u);
    EXPECT_EQ(out.offered[0].value, 0xD042u);
    EXPECT_FALSE(out.offered[0].evenIfUnchanged);
    EXPECT_EQ(m.AnalogInput(5, 3), 65520);
    EXPECT_EQ(m.AnalogInput(5, 1), 350);
    EXPECT_EQ(out.offered[2].value, 0x015EFFF0015E015Eull);

    // Points that the modules do not have.
    EXPECT_FALSE(m.SetDigitalInput(1, 1, true));   // outputs module
    EXPECT_FALSE(m.SetDigitalInput(2, 17, true));
    EXPECT_FALSE(m.SetAnalogInput(2, 1, 500));
    EXPECT_FALSE(m.SetAnalogInput(5, 5, 500));
    EXPECT_FALSE(m.SetDigitalInput(9, 1, true));
}

TEST(Riq112Model, OutputsComeFromThePcPdos) {
    Riq112Model m;
    // 0x0401 sets bits 0 and 10, which are outputs 1 and 11.
    m.ReceivePdo(1, 0x0401);
    // The top 16 bits belong to channel 4, in the same layout as the analog inputs.
    m.ReceivePdo(5, 0x1234000000000000ull);
    m.ReceivePdo(9, 1);   // no such position
    EXPECT_TRUE(m.DigitalOutput(1, 1));
    EXPECT_TRUE(m.DigitalOutput(1, 11));
    EXPECT_FALSE(m.DigitalOutput(1, 2));
    EXPECT_FALSE(m.DigitalOutput(2, 1));
    EXPECT_EQ(m.AnalogOutput(5, 4), 0x1234);
    EXPECT_EQ(m.OutputPdos(1), 1);
    EXPECT_EQ(m.OutputImage(1), 0x0401u);
}

TEST(Riq112Model, UploadGivesTheNewVersionAndRestartsTheHead) {
    // `after` is the version the test prescribes through the options and wins over the file when
    // not empty. `lines` is the uploaded file, and `version` is what the head must report
    // afterwards.
    struct Case {
        const char* what;
        std::string after;
        std::vector<std::string> lines;
        std::string version;
    } cases[] = {
        {"from the S0 record", "", {S0("RIQ112 V0105"), S1(0)}, "0105"},
        {"short number padded", "", {S0("105"), S1(0)}, "0105"},
        {"set by the test", "0300", {S0("RIQ112 V0105")}, "0300"},
        {"no number: kept", "", {S0("ABC"), S1(0)}, "0104"},
        {"number too long: kept", "", {S0("V10500")}, "0104"},
        {"no S0 record: kept", "", {S1(0), S1(16)}, "0104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Riq112Model::Options o;
        // The start value differs from the new versions in the table, so "0104" at the end proves
        // that the old one was kept.
        o.version = "0104";
        o.versionAfterUpload = c.after;
        Riq112Model m(o);
        RecordingOutput out;
        // The head must be operational before the upload. Otherwise the silent step at the end
        // would prove nothing, since a head that was never operational offers nothing either.
        m.Operational(out);
        m.FirmwareUploaded(c.lines);
        EXPECT_EQ(m.Version(), c.version);
        EXPECT_EQ(m.Uploads(), 1);
        const std::vector<uint8_t> v = Read(m, 0x100A, 0, 4);
        EXPECT_EQ(std::string(v.begin(), v.end()), c.version);
        // Drops the three offers made at "operational", so that the list shows the step after the
        // upload alone.
        out.offered.clear();
        m.Step({}, out);
        EXPECT_TRUE(out.offered.empty());   // restarted: waits for "operational"
    }
}

TEST(Riq112Model, ConsoleSetsAndShowsPoints) {
    Riq112Model m;
    std::string reply;
    // The lines run in order on one model, so later ones see what earlier ones set. The refused
    // "version 12" comes after "version 0200" and must leave that version in place.
    struct Line {
        const char* text;
        bool ok;
    } lines[] = {
        {"di 2 4 0", true}, {"ai 5 2 30000", true}, {"do 1 5", true}, {"ao 5 1", true},
        {"version 0200", true}, {"version", true}, {"show", true},
        {"di 2 17 1", false}, {"version 12", false}, {"ai 5", false}, {"jump", false}, {"", false},
    };
    for (const Line& l : lines) EXPECT_EQ(m.Command(l.text, &reply), l.ok) << l.text << ": " << reply;
    EXPECT_FALSE(m.DigitalInput(2, 4));
    EXPECT_EQ(m.AnalogInput(5, 2), 30000);
    EXPECT_EQ(m.Version(), "0200");
    // "idle" puts the inputs back to their resting state, which closes contact 4 again after "di 2
    // 4 0" opened it.
    EXPECT_TRUE(m.Command("idle", &reply));
    EXPECT_TRUE(m.DigitalInput(2, 4));
}

TEST(Riq112Model, TheDefaultDryerHasTheHeadAtLine0Node1WithItsConsoleCommand) {
    sim::SimGateway g;
    sim::AddDefaultDryer(g);
    auto* head = dynamic_cast<Riq112Model*>(g.Node(0, 1));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Version(), "9999");
    char* buf = nullptr;
    size_t size = 0;
    // open_memstream sets buf and size only at a flush or close, so the text is taken after
    // fclose. The buffer is then the caller's to free.
    FILE* out = open_memstream(&buf, &size);
    EXPECT_TRUE(sim::RunConsoleCommand(g, "io di 2 4 0", out));
    EXPECT_TRUE(sim::RunConsoleCommand(g, "io ai 5 1 1000", out));
    // The result is true even for an unknown "io" request: the command itself was found, and the
    // complaint shows only in the printed usage.
    EXPECT_TRUE(sim::RunConsoleCommand(g, "io bogus", out));
    fclose(out);
    const std::string text(buf, size);
    free(buf);
    EXPECT_FALSE(head->DigitalInput(2, 4));
    EXPECT_EQ(head->AnalogInput(5, 1), 1000);
    EXPECT_NE(text.find("di 2:4 = 0"), std::string::npos);
    EXPECT_NE(text.find("? di P B"), std::string::npos);
}

} // namespace
