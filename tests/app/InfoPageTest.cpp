// The information page on the headless panel, with removable drives and the backup folder as
// temporary drive folders: the package scan, the upgrade, the backup and its name, the restore
// round trip, and Exit.
#include <filesystem>
#include <fstream>

#include "AppDryerRig.h"
#include "PagesRig.h"
#include "app/Ids.h"
#include "app/ParameterDeclarations.h"
#include "app/pages/InfoPage.h"
#include "framework/Parm.h"
#include "framework/WriteFilter.h"
#include "platform/Files.h"
#include "support/IdleWriteFilter.h"

namespace {

namespace fs = std::filesystem;

void PutFile(const std::string& path, const std::string& text) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string ReadBack(const std::string& path) {
    std::string s;
    plat::ReadWholeFile(path, s);
    return s;
}

// A write filter that records the commits and refuses them while `refuse` is set.
std::vector<std::wstring> g_Commits;
bool g_RefuseCommits = false;
WriteFilterApi RecordingFilter() {
    return IdleWriteFilter([](const wchar_t*, const wchar_t* path) {
        g_Commits.push_back(path);
        return g_RefuseCommits ? 5 : 0;
    });
}

class InfoPageTest : public PagesRig {
protected:
    void SetUp() override {
        PagesRig::SetUp();
        SetAppState(APP_RUNNING);
    }
    void TearDown() override {
        PagesRig::TearDown();
        FreeDryerParameters(parms);
    }
};

TEST_F(InfoPageTest, TheNewestPackageOfTheFirstDriveWithOneIsChosen) {
    fs::create_directories("drives/D");
    Show("InfoPage");
    EXPECT_TRUE(theInfoPage.m_PackagePath.empty());
    EXPECT_FALSE(panel[ID_SOFTWAREUPDATE].m_Visible);
    EXPECT_TRUE(panel[ID_PARAMETERS_BACKUP].m_Visible);     // D: exists
    EXPECT_FALSE(panel[ID_PARAMETERS_RESTORE].m_Visible);   // no backup folder
    PutFile("drives/F/TarvixPkg-30.exe", "f");
    PutFile("drives/E/TarvixPkg-9.exe", "e9");
    PutFile("drives/E/TarvixPkg-12.exe", "e12");
    PutFile("drives/E/TarvixPkg-x.exe", "no number");
    Refresh();   // a package copied while the page is shown shows at the next refresh
    EXPECT_EQ(theInfoPage.m_PackagePath, "E:\\TarvixPkg-12.exe");
    EXPECT_TRUE(panel[ID_SOFTWAREUPDATE].m_Visible);
}

TEST_F(InfoPageTest, UpgradeNeedsTheLevelCopiesAndChecksThenEnds) {
    const std::string package(300000, 'p');
    PutFile("drives/E/TarvixPkg-3.exe", package);
    Show("InfoPage");
    SetLevel(1);
    EXPECT_EQ(TapInLoop(ID_SOFTWAREUPDATE), -1);   // asks for the login, which is cancelled
    EXPECT_FALSE(fs::exists("drives/C/Updates/fw_update.pkg"));

    SetLevel(2);
    PutFile("drives/C/Updates", "a file where the folder should be");
    EXPECT_EQ(TapInLoop(ID_SOFTWAREUPDATE), -1);   // the copy fails: it says so and stays
    ASSERT_FALSE(panel.messages.empty());
    EXPECT_EQ(panel.messages.back(), "Upgrade failed: the package could not be copied");
    EXPECT_STREQ(Shown(), "InfoPage");

    fs::remove("drives/C/Updates");
    const WriteFilterApi filter = RecordingFilter();
    InstallWriteFilter(&filter);
    struct Uninstall {
        ~Uninstall() { InstallWriteFilter(nullptr); }
    } uninstall;
    g_Commits.clear();
    g_RefuseCommits = true;   // the commit fails: it says so and stays
    EXPECT_EQ(TapInLoop(ID_SOFTWAREUPDATE), -1);
    EXPECT_EQ(panel.messages.back(), "Upgrade failed: the package could not be committed");

    g_RefuseCommits = false;
    EXPECT_EQ(TapInLoop(ID_SOFTWAREUPDATE), RESULT_UPGRADE);
    EXPECT_EQ(ReadBack("drives/C/Updates/fw_update.pkg"), package);
    ASSERT_FALSE(g_Commits.empty());
    EXPECT_NE(g_Commits.back().find(L"Updates\\fw_update.pkg"), std::wstring::npos);
}

TEST_F(InfoPageTest, BackupNamesCarryA24HourTime) {
    const int64_t t = 1700000000;   // the two times are twelve hours apart to the second
    const std::string a = UI_PAGE_InfoPage::BackupPath(t), b = UI_PAGE_InfoPage::BackupPath(t + 12 * 3600);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("D:\\VQBackup\\VQ_", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 4), ".jpx");
    const std::tm tm = plat::LocalTime(t + 12 * 3600);
    char hour[8];
    std::snprintf(hour, sizeof hour, "-%02d_", tm.tm_hour);
    EXPECT_NE(b.find(hour), std::string::npos) << b;
}

TEST_F(InfoPageTest, BackupAndRestoreRoundTripLeavesTheUsersAlone) {
    DeclareDryerParameters(theMachine, &parms);
    parms.SetFolder(fs::current_path().string());
    parms.Load();
    Parm* t1 = parms.FindByName("Settings.Temperatura1");
    ASSERT_NE(t1, nullptr);
    t1->SetValue(120);
    ASSERT_TRUE(parms.SaveModified(true));
    PutFile("users.dat", "the users");
    fs::create_directories("drives/D");
    Show("InfoPage");

    SetLevel(1);
    EXPECT_EQ(TapInLoop(ID_PARAMETERS_BACKUP), -1);   // below the level: no backup
    EXPECT_FALSE(fs::exists("drives/D/VQBackup"));
    SetLevel(2);
    TapInLoop(ID_PARAMETERS_BACKUP);
    ASSERT_FALSE(panel.messages.empty());
    EXPECT_EQ(panel.messages.back(), "Backup OK");
    EXPECT_EQ(theInfoPage.m_LastResult, 1);
    Refresh();
    ASSERT_EQ(theInfoPage.m_BackupCount, 1);
    EXPECT_TRUE(panel[ID_PARAMETERS_RESTORE].m_Visible);
    const std::string name = theInfoPage.m_Backups[0].name;

    t1->SetValue(80);   // changed after the backup, not yet saved
    PutFile("users.dat", "users changed later");
    panel.choice = 1;
    panel.answer = 0;   // "No": nothing happens
    EXPECT_EQ(TapInLoop(ID_PARAMETERS_RESTORE), -1);
    EXPECT_EQ(panel.popupTitle, "Select file to restore");
    EXPECT_EQ(panel.popupRowHeight, 35);
    EXPECT_EQ(panel.popupItems, std::vector<std::string>{name});
    EXPECT_EQ(panel.messages.back(), "Restoring parameters from " + name);
    EXPECT_EQ(t1->CurrentValue(), 80);

    panel.answer = 1;
    EXPECT_EQ(TapInLoop(ID_PARAMETERS_RESTORE), RESULT_RESTORED);
    EXPECT_EQ(panel.messages.back(), "Restore OK");
    EXPECT_EQ(t1->CurrentValue(), 120);              // loaded again from the restored files
    EXPECT_EQ(theMachine.m_Temperatura1, 120);
    EXPECT_EQ(ReadBack("users.dat"), "users changed later");
    // Neither the saver's pass nor the exit save puts the old value back.
    ASSERT_TRUE(parms.SaveModified(true));
    EXPECT_NE(ReadBack("Settings.par").find("Settings.Temperatura1=120"), std::string::npos);
    // The next start loads the restored value.
    Parms next(nullptr, false);
    int16_t temperature = 0;
    Parm again("Settings.Temperatura1", int16_t(0), int16_t(50), int16_t(180), &temperature, 0, "%.0lf", &next);
    next.SetFolder(fs::current_path().string());
    next.Load();
    EXPECT_EQ(temperature, 120);
}

TEST_F(InfoPageTest, ARestoreThatFailsSaysSoAndStays) {
    PutFile("drives/D/VQBackup/VQ_broken.jpx", "not an archive");
    SetLevel(2);
    Show("InfoPage");
    panel.choice = 1;
    EXPECT_EQ(TapInLoop(ID_PARAMETERS_RESTORE), -1);
    EXPECT_EQ(panel.messages.back(), "Restore failed");
    EXPECT_EQ(theInfoPage.m_LastResult, 0);
}

TEST_F(InfoPageTest, TheChoiceSurvivesARefreshWhileThePopupIsOpen) {
    PutFile("drives/D/VQBackup/VQ_a.jpx", "a");
    PutFile("drives/D/VQBackup/VQ_b.jpx", "b");
    SetLevel(2);
    Show("InfoPage");
    ASSERT_EQ(theInfoPage.m_BackupCount, 2);
    const std::string second = theInfoPage.m_Backups[1].name;
    panel.choice = 2;
    panel.duringPopup = [this] {   // the backups go, and the page's refresh sees it
        fs::remove_all("drives/D/VQBackup");
        theInfoPage.Update(1);
    };
    EXPECT_EQ(TapInLoop(ID_PARAMETERS_RESTORE), -1);
    EXPECT_EQ(theInfoPage.m_BackupCount, 0);
    ASSERT_GE(panel.messages.size(), 2u);
    EXPECT_EQ(panel.messages[panel.messages.size() - 2], "Restoring parameters from " + second);
    EXPECT_EQ(panel.messages.back(), "Restore failed");
}

TEST_F(InfoPageTest, ExitNeedsTheLevelAndTheHold) {
    Show("InfoPage");
    SetLevel(1);
    EXPECT_EQ(TapInLoop(ID_EXIT_TO_SHELL, 3100), -1);
    SetLevel(2);
    EXPECT_EQ(TapInLoop(ID_EXIT_TO_SHELL, 500), -1);   // let go before the hold
    EXPECT_EQ(TapInLoop(ID_EXIT_TO_SHELL, 3100), RESULT_EXIT_SHELL);
}

} // namespace
