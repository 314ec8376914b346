#pragma once
// KXFdrvMonitor: one bus device's process data as its monitor layout describes them (headings,
// PDO words, fields), fading from white to grey after a change; forcing of transmit fields by
// Ctrl-click; the device's log level, PDO logging and the dictionary dump as title-bar buttons.
// Opened from the automation monitor's node rows. UI thread, refresh every 100 ms.
//
// The device is found again through the runtime at every use (its place in the drive list and
// its name), never kept: a failed start may delete it. The dictionary dump runs on a thread of
// its own that holds a reference to the device and ends within DUMP_LIMIT_MS.
//
// Forcing needs DEBUG_ACCESS_LEVEL, is logged with the user and the field, shows as forced from
// the node's masks (also after reopening), and is refused while the emergency logic blocks it.
// Receive fields are not forced: the receive path applies no masks, so a force would show
// frozen bits that the program does not get.
#include <atomic>
#include <cstdint>
#include <thread>

#include "gui/HUDwnd.h"

class KXFdrv;
class ACC_DEV;
struct PdoMonitorRow;

class KXFdrvMonitor : public HUDwnd {
public:
    static constexpr int MAX_COLUMNS = 8;
    static constexpr int MAX_ROWS = 64;
    static constexpr int PDO_PLACES = 16;          // 0-7 receive, 8-15 transmit
    static constexpr int COLUMN_WIDTH = 160;
    static constexpr int ROW_HEIGHT = 14;
    static constexpr int DUMP_LIMIT_MS = 30000;

    // Row descriptor bits.
    static constexpr uint32_t ROW_FORCED = 1;
    static uint32_t RowPdo(uint32_t d) { return (d >> 1) & 0xF; }
    static uint32_t RowWidth(uint32_t d) { return (d >> 5) & 0xFF; }
    static uint32_t RowFirstBit(uint32_t d) { return (d >> 13) & 0xFF; }

    KXFdrvMonitor();
    ~KXFdrvMonitor() override;

    // Closes the monitor when open. Otherwise opens it for a device of the runtime's drive list
    // whose node has a monitor layout; a layout with more headings or rows than the tables hold
    // is refused. False when nothing opened.
    bool Open(int x, int y, KXFdrv* device);

    void DrawLabels(KXFdc& dc) override;
    void DrawValues(KXFdc& dc) override;
    void OnClick(unsigned flags, plat::Point p) override;
    void OnButton(int index) override;

    // The device shown, looked up again (null when it is gone: the monitor then closes).
    KXFdrv* Device();
    bool Dumping() const { return m_DumpFlag.load() != 0; }

    // ---- fields ----
    int32_t m_DriveIndex = -1;                 // place in the runtime's drive list
    char m_DeviceName[32] = {};                // what must still stand at that place
    int32_t m_Columns = 0, m_MaxRows = 0;
    std::atomic<uint8_t> m_DumpFlag{0};        // set while the dictionaries are written
    uint64_t m_LastValues[MAX_COLUMNS][PDO_PLACES] = {};
    uint8_t m_PdoAges[MAX_COLUMNS][PDO_PLACES] = {};
    uint8_t m_FieldAges[MAX_COLUMNS][PDO_PLACES][64] = {};
    uint32_t m_RowDescriptors[MAX_COLUMNS][MAX_ROWS] = {};

protected:
    void OnClose() override;

private:
    void Walk(KXFdc* dc, ACC_DEV* node);
    void EndDump();
    void Press(int index);

    std::thread m_DumpThread;
    std::atomic<uint8_t> m_DumpDone{0};
};

// By the automation monitor's row number: UI thread, built at INIT_MONITORS, destroyed only by the process's end.
extern KXFdrvMonitor theDrvMonitors[MONITOR_OBJECTS];
