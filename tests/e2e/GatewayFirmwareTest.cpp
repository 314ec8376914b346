// Firmware versions and uploads against the simulator: the boot loader, updates, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "GatewayRig.h"
#include "support/SRecords.h"
#include "support/TempFolder.h"

namespace {

// A program folder of its own with an "Updates" folder beside it.
struct UpdateFolder {
    // Entering the folder makes relative paths such as "./Updates/RIQ112-105.mhx" resolve inside
    // it, so a test must build this before anything that looks for firmware files.
    UpdateFolder() : dir("riqup") {
        EXPECT_TRUE(dir.Made());
        mkdir(dir.File("Updates").c_str(), 0755);
        EXPECT_TRUE(cd.Enter(dir.Path()));
    }
    // ASSERT_NE leaves Put alone when the file can't be opened. The test goes on with a recorded
    // failure. Binary mode keeps the line ends exactly as given.
    void Put(const std::string& name, const std::string& text) {
        FILE* f = fopen(dir.File("Updates/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // dir must stay declared before cd: cd's constructor runs after the folder exists, and cd is
    // destroyed before dir.
    TempFolder dir;
    ScopedChdir cd;
};

// Keeps the journal's order, so the first entry is the start header and the last one the end
// header. Other journal entries are left out, which lets the tests count exact sizes.
std::vector<sim::JournalEntry> Uploads(const sim::SimGateway& g) {
    std::vector<sim::JournalEntry> out;
    for (const auto& e : g.Journal())
        if (e.kind == sim::JournalEntry::UploadHeader || e.kind == sim::JournalEntry::UploadBlock) out.push_back(e);
    return out;
}

bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

int Count(const std::vector<uint32_t>& commands, uint32_t c) { return int(std::count(commands.begin(), commands.end(), c)); }

struct Rig : GatewayRig {
    explicit Rig(sim::GatewayOptions options = {}) : GatewayRig(2, options) {
        gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
        AddNode("Fan1", 2, 0, 12, 1, 1);
        ProgressTexts().clear();
    }
    // Connect runs after a successful Start and not otherwise, so a test that expects false also
    // checks the bus error to see that the bring-up was what failed.
    bool Up() { return gateway->Start() && theFieldBus.Connect(&RecordProgress); }
};

} // namespace

TEST(GatewayFirmware, BootLoaderGetsTheMainFileAndReportsTheNewVersion) {
    UpdateFolder folder;
    folder.Put("RIQ204M-105.mhx", Joined(FirmwareLines(25, "S7", "RIQ204M 105")));
    Rig rig(sim::GatewayOptions{.mainVersion = 90, .bootLoader = true});
    ASSERT_TRUE(rig.Up()) << theFieldBus.GetError().code;
    EXPECT_EQ(rig.gateway->MainVersion(), 105u);
    EXPECT_FALSE(rig.gateway->BootLoader());

    const auto up = Uploads(*rig.gateway);
    ASSERT_EQ(up.size(), 5u);   // start header, 10 + 10 + 5 lines, end header
    EXPECT_EQ(up[0].code, 14u);
    EXPECT_EQ(up[0].bytes[4], 25);
    EXPECT_EQ(up[1].code, 10u);
    EXPECT_EQ(up[2].code, 10u);
    EXPECT_EQ(up[3].code, 5u);
    EXPECT_EQ(up[4].code, 37u);
    // Then the bring-up again: the versions agree, nothing is reset.
    EXPECT_EQ(Count(rig.gateway->Commands(), 16), 0);
    EXPECT_EQ(Count(rig.gateway->Commands(), 4), 1);
    const auto& p = ProgressTexts();
    EXPECT_TRUE(Has(p, "Updating FieldBus CPU(BL)..."));
    // The share of lines sent: after the first block 10 of 25 lines are through, which is 40%.
    EXPECT_TRUE(Has(p, "Updating FieldBus CPU(BL)... 40%"));
    EXPECT_TRUE(Has(p, "Updating FieldBus CPU(BL)... 100%"));
    EXPECT_TRUE(Has(p, "FieldBus CPU(BL) updated. Restarting..."));
    EXPECT_TRUE(Has(p, "<Initializing Fan1>..."));
}

TEST(GatewayFirmware, BootLoaderWithoutAFileFailsTheStartInsteadOfLooping) {
    // The Updates folder exists but is empty, so the error comes from the missing file and not
    // from a missing folder.
    UpdateFolder folder;
    Rig rig(sim::GatewayOptions{.bootLoader = true});
    EXPECT_FALSE(rig.Up());
    EXPECT_EQ(theFieldBus.GetError().code, RIQ_ERR_FIRMWARE);
    EXPECT_EQ(theFieldBus.GetError().sub, RIQ_FW_NO_FILE);
    EXPECT_TRUE(Uploads(*rig.gateway).empty());
}

TEST(GatewayFirmware, AFileThatIsNoSRecordFileIsNeverSent) {
    UpdateFolder folder;
    std::vector<std::string> lines = FirmwareLines(12, "S7");
    // One bad line in the middle of otherwise well-formed ones. It starts like a record but goes
    // on with characters that aren't hex digits. As the journal must stay empty, the file has to
    // be refused before even the start header goes out.
    lines[3] = "S1130030 this is not a record\n";
    folder.Put("RIQ204M-105.mhx", Joined(lines));
    Rig rig(sim::GatewayOptions{.bootLoader = true});
    EXPECT_FALSE(rig.Up());
    EXPECT_EQ(theFieldBus.GetError().code, RIQ_ERR_FIRMWARE);
    EXPECT_EQ(theFieldBus.GetError().sub, RIQ_FW_BAD_FILE);
    EXPECT_TRUE(Uploads(*rig.gateway).empty());
}

TEST(GatewayFirmware, VersionsAgainstTheNewestFiles) {
    // uploadType is the code expected in the start header: 14 for a main file, 42 for a CAN file.
    // In "newer main file", 105 is above the reported 100, so header 14 is expected and the main
    // version ends at 105 while the CAN version stays 100.
    struct Case {
        const char* name;
        uint32_t main, can;            // reported by the gateway
        int mainFile, canFile;         // 0: no file
        int uploadType;                // 0: none
        uint32_t mainAfter, canAfter;
    } cases[] = {
        {"no files: nothing", 100, 100, 0, 0, 0, 100, 100},
        {"newer main file", 100, 100, 105, 0, 14, 105, 100},
        {"newer CAN file", 105, 100, 105, 101, 42, 105, 101},
        {"older main file: no downgrade", 106, 100, 105, 0, 0, 106, 100},
        {"9999 is never updated", 9999, 100, 105, 0, 0, 9999, 100},
    };
    // Each case gets its own folder and rig. The rig is declared after the folder, so it is torn
    // down first and the bus has stopped before the folder goes.
    for (const Case& c : cases) {
        UpdateFolder folder;
        if (c.mainFile)
            folder.Put("RIQ204M-" + std::to_string(c.mainFile) + ".mhx",
                       Joined(FirmwareLines(14, "S7", std::to_string(c.mainFile))));
        if (c.canFile)
            folder.Put("RIQ204C-" + std::to_string(c.canFile) + ".mhx",
                       Joined(FirmwareLines(14, "S8", std::to_string(c.canFile))));
        Rig rig(sim::GatewayOptions{.mainVersion = c.main, .canVersion = c.can});
        ASSERT_TRUE(rig.Up()) << c.name << " " << theFieldBus.GetError().code;
        const auto up = Uploads(*rig.gateway);
        if (c.uploadType == 0) {
            EXPECT_TRUE(up.empty()) << c.name;
            EXPECT_EQ(Count(rig.gateway->Commands(), 16), 0) << c.name;
        } else {
            ASSERT_FALSE(up.empty()) << c.name;
            EXPECT_EQ(up[0].code, uint32_t(c.uploadType)) << c.name;
            // Each start header has its own end code: 14 closes with 37, and 42 with 43.
            EXPECT_EQ(up.back().code, c.uploadType == 14 ? 37u : 43u) << c.name;
            EXPECT_EQ(Count(rig.gateway->Commands(), 16), 1) << c.name;   // reset before the upload
            EXPECT_TRUE(Has(ProgressTexts(), c.uploadType == 14 ? "FieldBus CPU updated. Restarting..."
                                                                : "CAN Processor updated. Restarting..."))
                << c.name;
        }
        // Both versions are checked in each case, so an upload that changed the other processor's
        // version would show up too.
        EXPECT_EQ(rig.gateway->MainVersion(), c.mainAfter) << c.name;
        EXPECT_EQ(rig.gateway->CanVersion(), c.canAfter) << c.name;
    }
}

TEST(GatewayFirmware, VersionsAreKeptPerGateway) {
    // Gateway 2 reports 9999 (never updated); that must not make gateway 3, at 100, the one
    // compared with 9999.
    UpdateFolder folder;
    folder.Put("RIQ204M-105.mhx", Joined(FirmwareLines(14, "S7", "105")));
    GatewayRig rig(2, sim::GatewayOptions{.mainVersion = 9999});
    // Shares the rig's address template. FreeTemplate(2) has tried the ports of gateways 2 and 3,
    // so number 3 has a free address here. Another number would not have been tried.
    sim::SimGateway second(sim::GatewayOptions{.number = 3, .addressTemplate = rig.addressTemplate, .mainVersion = 100});
    rig.gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
    second.AddNode(0, 13, std::make_unique<sim::SimNode>());
    // Both gateways must be listening before Connect, because the bus has a device on each of
    // them.
    ASSERT_TRUE(rig.gateway->Start());
    ASSERT_TRUE(second.Start());
    rig.AddNode("Fan1", 2, 0, 12, 1, 1);
    rig.AddNode("Fan2", 3, 0, 13, 1, 1);
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    EXPECT_EQ(rig.gateway->MainVersion(), 9999u);
    EXPECT_EQ(second.MainVersion(), 105u);
    EXPECT_TRUE(Uploads(*rig.gateway).empty());
    // second is destroyed before rig, whose destructor would stop the bus too late. Stopping it
    // here ends the traffic while both simulators still exist.
    theFieldBus.Stop();
}

TEST(GatewayFirmware, UploadsThatKeepFailingEndTheStartWithItsAlarm) {
    struct Case {
        const char* name;
        sim::UploadFault fault;
    } cases[] = {{"refused header", sim::UploadFault::NakHeader},
                 {"bad echo", sim::UploadFault::BadEcho},
                 {"refused end", sim::UploadFault::NakEnd}};
    for (const Case& c : cases) {
        UpdateFolder folder;
        folder.Put("RIQ204M-105.mhx", Joined(FirmwareLines(14, "S7", "105")));
        Rig rig(sim::GatewayOptions{.mainVersion = 100});
        // Set before Up, because the upload takes place inside Connect.
        rig.gateway->SetUploadFault(c.fault);
        // The log outlives the cases, so the count starts at this mark and leaves out failure
        // lines of earlier cases.
        const int32_t mark = theLog.WriteCount();
        EXPECT_FALSE(rig.Up()) << c.name;
        EXPECT_EQ(theFieldBus.GetError().code, RIQ_ERR_FIRMWARE) << c.name;
        EXPECT_EQ(theFieldBus.GetError().sub, RIQ_FW_UPLOADS_FAILED) << c.name;
        EXPECT_GE(CountLines(mark, "RIQ UpdateFirmware: failed!"), 1) << c.name;
        // In the "refused end" case the header and blocks aren't refused, yet the version must
        // stay 100: without an accepted end header nothing has been updated.
        EXPECT_EQ(rig.gateway->MainVersion(), 100u) << c.name;
    }
}

namespace {
// A node that takes part in its own update: when the simulator hands over the uploaded lines, it
// keeps them for the test and changes its version text from then on, as a restarted device would.
struct HeadModel : sim::SimNode {
    std::vector<std::string> uploaded;
    void FirmwareUploaded(const std::vector<std::string>& lines) override {
        uploaded = lines;
        Store().SeedText(0x100A, 0, "0105");
    }
};
} // namespace

TEST(GatewayFirmware, ANodeUploadGoesThroughTheGatewayToItsNode) {
    UpdateFolder folder;
    const std::vector<std::string> lines = FirmwareLines(30, "S7", "RIQ112");
    folder.Put("RIQ112-105.mhx", Joined(lines));
    GatewayRig rig;
    // The gateway owns the model. head is a plain pointer that stays usable as long as the rig
    // does.
    HeadModel* head = rig.gateway->AddNode(0, 1, std::make_unique<HeadModel>());
    head->Store().SeedText(0x100A, 0, "0104");
    ACC_DEV* node = rig.AddNode("IO112", 2, 0, 1, 1, 1);
    ASSERT_TRUE(rig.gateway->Start());
    ASSERT_TRUE(theFieldBus.Connect(nullptr));

    // What the I/O head does: the gateway resets, the bus stops, the file goes to the node.
    EXPECT_EQ(node->DownloadFirmware(nullptr), 1);
    // The call with no file brings the gateway into its boot loader. The test waits for that
    // state, up to 3000 ms, before it stops the bus, since the upload below relies on it.
    EXPECT_TRUE(rig.gateway->WaitFor([&] { return rig.gateway->BootLoader(); }, 3000));
    theFieldBus.Stop();
    EXPECT_EQ(node->DownloadFirmware("./Updates/RIQ112-105.mhx"), 1);
    const auto up = Uploads(*rig.gateway);
    ASSERT_EQ(up.size(), 6u);   // header, 9 + 9 + 9 + 3, end
    EXPECT_EQ(up[0].code, 48u);
    EXPECT_EQ(up[0].bytes[8], 0);     // line
    EXPECT_EQ(up[0].bytes[9], 1);     // node id
    EXPECT_EQ(up[0].bytes[10], 3);
    EXPECT_EQ(up.back().code, 43u);
    ASSERT_EQ(head->uploaded.size(), 30u);
    // The simulator passes the lines on without their line end, so it is added again for the
    // comparison.
    EXPECT_EQ(head->uploaded[1] + "\n", lines[1]);

    // The next start finds the node at its new version.
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    // Five zeroed bytes for a read of four: the last one stays 0 and ends the string for the
    // comparison.
    char version[5] = {};
    EXPECT_EQ(node->ReadSDO(0x100A, 0, 4, version, true), 4);
    EXPECT_STREQ(version, "0105");
}

TEST(GatewayFirmware, OnlyFilesOfTheUpdateFoldersAreUploaded) {
    UpdateFolder folder;
    // Lands in the temporary folder, beside "Updates". Its content is a well-formed record file,
    // so its place is the one reason to refuse it.
    FILE* f = fopen("elsewhere.mhx", "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = Joined(FirmwareLines(12, "S7"));
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    GatewayRig rig;
    rig.gateway->AddNode(0, 1, std::make_unique<sim::SimNode>());
    // With the boot loader already active, the gateway's state is no reason for the upload to be
    // missing.
    rig.gateway->SetBootLoader(true);
    ASSERT_TRUE(rig.gateway->Start());
    ACC_DEV* node = rig.AddNode("IO112", 2, 0, 1, 1, 1);
    // A refusal returns 1, just as the successful upload in the test above does, so the empty
    // journal is the real check.
    EXPECT_EQ(node->DownloadFirmware("elsewhere.mhx"), 1);
    // This path starts with the permitted folder and then leaves it through "..", so comparing the
    // beginning of the path would not be enough.
    EXPECT_EQ(node->DownloadFirmware("./Updates/../elsewhere.mhx"), 1);
    EXPECT_TRUE(Uploads(*rig.gateway).empty());
}
