#pragma once
// UI_PAGE_InfoPage ("InfoPage"): the application's information lines and four actions: install
// an update package found on a removable drive (D: to G:), back the parameter files up into an
// archive under "D:\VQBackup\", restore them from such an archive, and leave the program to the
// shell. Installing, a successful restore and leaving end the panel's modal loop with the result
// that the application turns into the exit code. Upgrade, backup and restore need the access
// level of the Exit control. UI thread only.
#include <cstdint>
#include <string>

#include "gui/KXFpage.h"
#include "gui/KXFpanel.h"

struct FileInfo;

class UI_PAGE_InfoPage : public KXFpage {
public:
    static constexpr int MAX_RESTORE_CHOICES = 32;   // backups offered by the list pop-up
    static constexpr int ACTION_ACCESS_LEVEL = EXIT_ACCESS_LEVEL;   // the Exit control's level

    UI_PAGE_InfoPage();
    ~UI_PAGE_InfoPage() override;
    void OnEnter() override;
    void OnLeave() override;
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

    // The archive path of a backup made at these local Unix seconds: "D:\VQBackup\VQ_<time>.jpx"
    // with a 24-hour time, so backups twelve hours apart never share a name.
    static std::string BackupPath(int64_t seconds);

    // ---- fields ----
    std::string m_PackagePath;        // "X:\" and the newest package found by the last scan; empty: none
    FileInfo* m_Backups = nullptr;    // the last scan's "D:\VQBackup\*.jpx" (owned, delete[]); null: none
    int32_t m_BackupCount = 0;
    int32_t m_LastResult = 0;         // of the last backup or restore: 1 success, 0 failure

private:
    void FreeBackups();
    void Upgrade();
    void Backup();
    void Restore();
    static bool Allowed();            // the user's level reaches ACTION_ACCESS_LEVEL
};

extern UI_PAGE_InfoPage theInfoPage;
