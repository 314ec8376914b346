// The information page: the information lines, the scans for update packages and backups, and
// the upgrade, backup, restore and exit actions.
#include "app/pages/InfoPage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Ids.h"
#include "app/pages/PageSupport.h"
#include "framework/Archive.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/SysUtil.h"
#include "framework/WriteFilter.h"
#include "gui/KXFpanel.h"
#include "gui/KXFwidget.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/InitOrder.h"
#include "platform/Process.h"
#include "platform/ui/WindowTree.h"

UI_PAGE_InfoPage theInfoPage DRYER_INIT(INIT_PAGE_INFO);

namespace {

constexpr const char* kBackupFolder = "D:\\VQBackup\\";
constexpr const char* kPackagePrefix = "TarvixPkg";
constexpr const char* kPackageExtension = "exe";
constexpr const char* kUpdateTarget = "C:\\Updates\\fw_update.pkg";
constexpr int kListRowHeight = 35;

constexpr uint32_t kAction = UI_KIND_BUTTON | UI_CENTER | UI_FONT_MEDIUM;
constexpr uint32_t kGuarded = kAction | UI_ACCESS(UI_PAGE_InfoPage::ACTION_ACCESS_LEVEL);

const PageRow kBackRow = {ID_BACK, "ID_BACK", "Icon_Back", UI_KIND_BUTTON, 0, 7, 1, 1, ""};
const PageRow kActionRows[] = {
    {ID_EXIT_TO_SHELL, "ID_EXIT_TO_SHELL", nullptr, UI_KIND_BUTTON | UI_HOLD_TO_SET | UI_ACCESS(EXIT_ACCESS_LEVEL),
     7, 7, 1, 1, "Exit"},
    {ID_SOFTWAREUPDATE, "ID_SOFTWAREUPDATE", nullptr, kGuarded, 6, 0, 2, 1, "Upgrade firmware"},
    {ID_PARAMETERS_RESTORE, "ID_PARAMETERS_RESTORE", nullptr, kGuarded, 6, 1, 2, 1, "Restore parameters"},
    {ID_PARAMETERS_BACKUP, "ID_PARAMETERS_BACKUP", nullptr, kGuarded, 6, 2, 2, 1, "Backup parameters"},
};

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(plat::NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

void Message(const char* text) {
    if (QezPanel* panel = AppPanel()) panel->ShowMessage(text);
}

void EndLoop(int result) {
    if (AppPanel() && plat::TheWindowTree()) plat::TheWindowTree()->EndModalLoop(*AppPanel(), result);
}

} // namespace

UI_PAGE_InfoPage::UI_PAGE_InfoPage() { Register(this, "InfoPage"); }

UI_PAGE_InfoPage::~UI_PAGE_InfoPage() { FreeBackups(); }

void UI_PAGE_InfoPage::Build(KXFpage* target) {
    target->ClearDescriptors();
    AddRow(target, kBackRow);
    const char (*lines)[80] = theKXFapp ? theKXFapp->m_InfoLines : nullptr;
    if (lines) {
        AddRow(target, {ID_TEXT1, "ID_TEXT1", nullptr, UI_LEFT | UI_FONT_BIG, 1.5, 0, 0, 0, lines[0]});
        // Without the automation only the program's own lines mean anything.
        const int last = plat::HasOption("-no_auto") ? 2 : 32;
        for (int i = 1; i < last && lines[i][0]; ++i)
            AddRow(target, {ID_TEXT1 + i, "ID_TEXT1+i", nullptr, UI_LEFT | UI_FONT_MEDIUM, 2, -1, 0, 0, lines[i]});
    }
    AddRows(target, kActionRows);
}

void UI_PAGE_InfoPage::FreeBackups() {
    delete[] m_Backups;
    m_Backups = nullptr;
    m_BackupCount = 0;
}

void UI_PAGE_InfoPage::OnEnter() {
    FreeBackups();
    if (AppPanel()) (*AppPanel())[ID_SOFTWAREUPDATE].Show(0);
}

void UI_PAGE_InfoPage::OnLeave() { FreeBackups(); }

void UI_PAGE_InfoPage::Update(uint8_t /*periodic*/) {
    m_PackagePath.clear();
    for (char drive = 'D'; drive <= 'G'; ++drive) {
        const char folder[4] = {drive, ':', '\\', 0};
        std::string name;
        if (QezApp::FindNewestPackage(folder, kPackagePrefix, kPackageExtension, &name) > 0 && !name.empty()) {
            m_PackagePath = std::string(folder) + name;
            break;
        }
    }
    FreeBackups();
    m_Backups = ListFiles((std::string(kBackupFolder) + "*.jpx").c_str(), &m_BackupCount);
    if (!m_Backups) m_BackupCount = 0;
    QezPanel* host = AppPanel();
    if (!host) return;
    KXFpanel& panel = *host;
    panel[ID_SOFTWAREUPDATE].Show(!m_PackagePath.empty());
    panel[ID_PARAMETERS_BACKUP].Show(plat::FileExists("D:"));
    panel[ID_PARAMETERS_RESTORE].Show(plat::IsDirectory(kBackupFolder));
}

bool UI_PAGE_InfoPage::Allowed() { return UserAccessLevel() >= ACTION_ACCESS_LEVEL; }

bool UI_PAGE_InfoPage::OnCommand(int id, bool asynchronous) {
    switch (id) {
    case ID_BACK: if (AppPanel()) AppPanel()->ShowPage("MainPage"); return true;
    case ID_EXIT_TO_SHELL:
        // The widget asks for the level and the hold; a command posted from elsewhere may not
        // skip the level.
        if (UserAccessLevel() >= EXIT_ACCESS_LEVEL) EndLoop(RESULT_EXIT_SHELL);
        return true;
    case ID_SOFTWAREUPDATE: if (Allowed()) Upgrade(); return true;
    case ID_PARAMETERS_BACKUP: if (Allowed()) Backup(); return true;
    case ID_PARAMETERS_RESTORE: if (Allowed()) Restore(); return true;
    default: return DefaultCommand(id, asynchronous);
    }
}

void UI_PAGE_InfoPage::Upgrade() {
    // Only the package that the scan found, and only when it is still there.
    const std::string source = m_PackagePath;
    const int64_t size = source.empty() ? -1 : FileSize(source);
    std::string data;
    if (size < 0 || !plat::ReadWholeFile(plat::NativePath(source), data) || int64_t(data.size()) != size) {
        Message("Upgrade failed: the package cannot be read");
        return;
    }
    const std::string target = plat::NativePath(kUpdateTarget);
    if (!plat::MakeDirectories(plat::FolderOf(target)) || !plat::WriteFileAtomic(target, data) ||
        FileSize(kUpdateTarget) != size) {
        Message("Upgrade failed: the package could not be copied");
        return;
    }
    // A commit with restore answers only the restore's status, so the commit is checked on its
    // own first; the second call repeats it (harmless) and makes the restore.
    if (CommitFile(kUpdateTarget, false) != 0 || CommitFile(kUpdateTarget, true) != 0) {
        Message("Upgrade failed: the package could not be committed");
        return;
    }
    EndLoop(RESULT_UPGRADE);
}

std::string UI_PAGE_InfoPage::BackupPath(int64_t seconds) {
    const std::tm t = plat::LocalTime(seconds);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d-%m-%Y-%H_%M_%S", &t);
    return std::string(kBackupFolder) + "VQ_" + stamp + ".jpx";
}

void UI_PAGE_InfoPage::Backup() {
    const std::string path = BackupPath(plat::WallNow().seconds);
    m_LastResult = 0;
    const std::string folder = plat::NativePath(kBackupFolder);
    if (plat::MakeDirectories(folder) || plat::IsDirectory(folder)) {
        std::unique_ptr<ArchiveImage> archive = TheQezApp()->MakeBackup();
        m_LastResult = archive && WriteArchive(path, archive, true) ? 1 : 0;
    }
    if (m_LastResult) {
        FlushVolume(path.c_str());
        Message("Backup OK");
    } else {
        Message("Backup failed");
    }
}

void UI_PAGE_InfoPage::Restore() {
    QezPanel* host = AppPanel();
    if (!host) return;
    const int n = m_BackupCount < MAX_RESTORE_CHOICES ? m_BackupCount : MAX_RESTORE_CHOICES;
    if (n <= 0) return;
    // The names are kept here: the refresh that runs while the pop-up is open replaces the list.
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(m_Backups[i].name);
    const char* items[MAX_RESTORE_CHOICES + 1] = {};
    for (int i = 0; i < n; ++i) items[i] = names[size_t(i)].c_str();
    const int chosen =
        KXFwidget::ChooseFromList(&(*host)[ID_PARAMETERS_RESTORE], "Select file to restore", items, nullptr,
                                  kListRowHeight);
    if (chosen < 1 || chosen > n) return;
    const std::string name = names[size_t(chosen - 1)];
    char question[400];
    std::snprintf(question, sizeof question, "Restoring parameters from %s", name.c_str());
    QezPanel* panel = AppPanel();
    if (!panel || panel->AskYesNo(question) != 1) return;

    // What was changed but not yet written goes to the files first, so that the saver has
    // nothing left to write over the restored files; the files are then loaded again, so that
    // neither the saver nor the exit save puts the old values back.
    Parms& parms = AppParameters();
    parms.SaveModified(true);
    m_LastResult = TheQezApp()->RestoreBackup((std::string(kBackupFolder) + name).c_str()) ? 1 : 0;
    if (parms.IsLoaded()) parms.Load();
    if (m_LastResult) {
        Message("Restore OK");
        EndLoop(RESULT_RESTORED);
    } else {
        Message("Restore failed");
    }
}
