// The drive monitor: opening on a device's layout, the values and their fading, forcing by
// click, and the title-bar buttons with the dictionary dump.
#include "gui/KXFdrvMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "automation/KXFdrv.h"
#include "automation/PdoForce.h"
#include "framework/Log.h"
#include "gui/DebugCommon.h"
#include "platform/InitOrder.h"
#include "platform/Utf8.h"

// Shows the PDO words and fields of one drive live and lets a user with the access level force
// transmit bits. Open measures the node's layout table and clears the row state; at each refresh
// DrawValues finds the device again and Walk follows the table, compares each word with the last
// one seen and stores a descriptor per field row. OnClick works from those descriptors, so it
// depends on an earlier walk. The dictionary dump runs on its own thread, reports through
// m_DumpDone and is joined in EndDump, OnClose or the destructor.
KXFdrvMonitor theDrvMonitors[MONITOR_OBJECTS] DRYER_INIT(INIT_MONITORS);

namespace {

// An age doubles as the grey level of the text. Rows are redrawn while the age is above this
// value, so a fresh row waits for a full repaint or a change.
constexpr int kInitialAge = 200;
constexpr int kChangedAge = 255;
constexpr int kFadedAge = 199;
constexpr const char* kButtons[] = {"LOG", "1", "2", "3", "4", "5", "TX", "RX", "DICT"};
constexpr int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);
// These are indexes into kButtons and must keep its order; indexes 0 to 5 also serve directly as
// the debug level.
enum { BTN_LOG = 0, BTN_LEVEL5 = 5, BTN_TX = 6, BTN_RX = 7, BTN_DICT = 8 };

// Kind 0 ends a layout, 100 starts a column, 101-108 and 111-118 select a PDO; other kinds give a
// field's width in bits, negative for a signed display.
bool IsHeading(int32_t kind) { return kind == 100; }
bool IsPdo(int32_t kind) { return (kind >= 101 && kind <= 108) || (kind >= 111 && kind <= 118); }
// PDO place 0-7 receive, 8-15 transmit.
int PdoPlace(int32_t kind) { return kind <= 108 ? kind - 101 : 8 + kind - 111; }

uint64_t Load64(const void* p) {
    // The atomic load needs an aligned address; a null or misaligned one reads as 0. Relaxed order
    // is enough, as only this one word has to be whole.
    if (!p || reinterpret_cast<uintptr_t>(p) % alignof(uint64_t) != 0) return 0;
    return __atomic_load_n(static_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
}

// The value a PDO row shows: the receive entry's bound variable, the transmit entry's last sent
// data; 0 for a PDO the node does not have.
uint64_t PdoValue(const ACC_DEV* node, int place) {
    if (place < 8) {
        if (place >= node->m_RxPdoCount) return 0;
        const PdoEntry& e = node->m_RxPdo[place];
        return e.m_pVariable ? Load64(e.m_pVariable) : e.m_Data.load();
    }
    if (place - 8 >= node->m_TxPdoCount) return 0;
    return node->m_TxPdo[place - 8].m_Data.load();
}

// The bits of a field shifted down, defined for every width and position.
uint64_t FieldValue(uint64_t v, int width, int first) {
    const uint64_t mask = FieldMask(width, first);
    // Width 8 at bit 8 of 0xAB00 gives 0xAB. A zero mask is answered without shifting, since a
    // shift by 64 or more is undefined.
    return mask ? (v & mask) >> first : 0;
}

// One step of a change age: 255 on a change, then down by one per refresh to 199. Answers the
// age before the drop.
int Age(uint8_t& age, bool changed) {
    // A change answers 255 and stores 254; with no further change the answers run down to 199 and
    // stay there.
    if (changed) age = kChangedAge;
    const int before = age;
    if (age > kFadedAge) --age;
    return before;
}

} // namespace

KXFdrvMonitor::KXFdrvMonitor() { m_CaptionFormat = plat::TEXT_LEFT; }

KXFdrvMonitor::~KXFdrvMonitor() {
    // Destroying a std::thread that is still joinable would terminate the program.
    if (m_DumpThread.joinable()) m_DumpThread.join();
}

// Looks the device up afresh instead of keeping a pointer that could dangle. The name is compared
// because the slot may meanwhile hold another drive; callers must handle null.
KXFdrv* KXFdrvMonitor::Device() {
    if (!theAutomation || m_DriveIndex < 0) return nullptr;
    KXFdrv* d = theAutomation->GetDrive(m_DriveIndex);
    if (!d || strncmp(d->m_Name, m_DeviceName, sizeof m_DeviceName) != 0) return nullptr;
    return d;
}

// Works as a toggle: on an open monitor it closes it and answers false, so false does not only
// mean a failure.
bool KXFdrvMonitor::Open(int x, int y, KXFdrv* device) {
    if (IsOpen()) {
        Close();
        return false;
    }
    if (!device || !theAutomation || !device->m_pNode || !device->m_pNode->m_pMonitorLayout) return false;
    int32_t index = -1;
    for (int32_t k = 0; k < KXFauto::MAX_DRIVES && index < 0; ++k)
        if (theAutomation->GetDrive(k) == device) index = k;
    if (index < 0) return false;   // not the runtime's: it could not be found again
    int32_t columns = 0, rows = 0, running = 0;
    // Finds the longest column. Only entries with a pointer take a line: a captioned heading, a
    // shown PDO and three named fields make 5 rows.
    for (const PdoMonitorRow* row = device->m_pNode->m_pMonitorLayout; row->kind != 0; ++row) {
        if (IsHeading(row->kind)) {
            ++columns;
            running = 0;
        }
        if (row->pointer) rows = std::max(rows, ++running);
    }
    if (columns > MAX_COLUMNS || rows > MAX_ROWS) {
        theLog.Printf(device->m_LogChannel, "Monitor: layout of %d columns and %d rows refused", int(columns), int(rows));
        return false;
    }
    m_DriveIndex = index;
    snprintf(m_DeviceName, sizeof m_DeviceName, "%s", device->m_Name);
    // A layout without headings still gets one column; Walk puts its rows in column 0.
    m_Columns = std::max<int32_t>(columns, 1);
    m_MaxRows = rows;
    // Cleared before the window opens, so that no paint meets another device's state. With the
    // last values at 0, a PDO that is not 0 counts as changed at the first walk.
    memset(m_LastValues, 0, sizeof m_LastValues);
    memset(m_RowDescriptors, 0, sizeof m_RowDescriptors);
    memset(m_PdoAges, kInitialAge, sizeof m_PdoAges);
    memset(m_FieldAges, kInitialAge, sizeof m_FieldAges);
    if (!HUDwnd::Open(x, y, m_Columns * COLUMN_WIDTH, rows * ROW_HEIGHT + 25, device->m_Name)) return false;
    SetRefresh(100);
    return true;
}

void KXFdrvMonitor::OnClose() {
    // Join first, then clear: the thread sets m_DumpDone as its last act and would otherwise set
    // it again after the reset.
    if (m_DumpThread.joinable()) m_DumpThread.join();   // the dump ends within its time limit
    m_DumpFlag = 0;
    m_DumpDone = 0;
}

// ---- drawing ---------------------------------------------------------------------------------

void KXFdrvMonitor::DrawLabels(KXFdc& dc) {
    KXFdrv* d = Device();
    bool lit[kButtonCount] = {};
    if (d) {
        const int level = d->m_DebugLevel.load();
        // LOG lights at every level but 0, together with the level's own button: level 3 lights
        // LOG and 3.
        lit[BTN_LOG] = level != 0;
        for (int i = 1; i <= BTN_LEVEL5; ++i) lit[i] = level == i;
        if (ACC_DEV* node = d->m_pNode) {
            lit[BTN_TX] = node->m_LogTxPdo.load() != 0;
            lit[BTN_RX] = node->m_LogRxPdo.load() != 0;
        }
    }
    lit[BTN_DICT] = Dumping();
    DrawTitleButtons(dc, kButtons, lit, kButtonCount);
    const plat::Pen line{plat::Rgb(255, 255, 255), 1};
    for (int32_t k = 1; k < m_Columns; ++k) dc.DrawLine({COLUMN_WIDTH * k, 22}, {COLUMN_WIDTH * k, m_Height - 5}, line);
}

void KXFdrvMonitor::DrawValues(KXFdc& dc) {
    if (!IsOpen()) return;
    // Polled here so that the join happens on the UI thread once the dump's work is over, and does
    // not hold up the display.
    if (m_DumpDone.load()) EndDump();
    KXFdrv* d = Device();
    ACC_DEV* node = d ? d->m_pNode : nullptr;
    if (!node || !node->m_pMonitorLayout) {
        Close();   // the device or its node went away (a failed start deleted them)
        return;
    }
    Walk(&dc, node);
}

// The place, word and previous word set by a PDO entry hold for the field entries after it, and
// `bit` adds up their widths, so the order of the layout decides which bits a field shows.
void KXFdrvMonitor::Walk(KXFdc* dc, ACC_DEV* node) {
    int col = -1, rowIndex = 0, x = 5, y = 20;
    int place = 0, bit = 0;
    uint64_t v = 0, prev = 0;
    char text[64];
    auto draw = [&](const char* s, const plat::Rect& r, unsigned format) {
        plat::Rect box = r;
        dc->DrawTextW(plat::DecodeUtf8(s), box, format | plat::TEXT_SINGLELINE);
    };
    for (const PdoMonitorRow* row = node->m_pMonitorLayout; row->kind != 0; ++row) {
        const int32_t kind = row->kind;
        if (IsHeading(kind)) {
            col = std::min(col + 1, MAX_COLUMNS - 1);
            x = 5 + COLUMN_WIDTH * col;
            rowIndex = 0;
            if (m_FullRepaint && row->pointer) {
                dc->SetTextColor(255, 255, 255);
                draw(static_cast<const char*>(row->pointer), {x, 20, 150, 14}, plat::TEXT_LEFT);
            }
            y = 34;
            rowIndex = 1;
            continue;
        }
        const int c = std::max(col, 0);
        if (IsPdo(kind)) {
            place = PdoPlace(kind);
            // Read once per PDO, so its fields all come from the same word. The previous word is
            // taken before it is overwritten, as the fields below still compare with it.
            v = PdoValue(node, place);
            prev = m_LastValues[c][place];
            const int age = Age(m_PdoAges[c][place], v != prev);
            m_LastValues[c][place] = v;
            if (row->pointer && (age > kInitialAge || m_FullRepaint)) {
                snprintf(text, sizeof text, place < 8 ? "RX%d: 0x%016llX " : "TX%d: 0x%016llX ", place % 8 + 1,
                         (unsigned long long)v);
                dc->SetTextColor(uint8_t(age), uint8_t(age), uint8_t(age));
                draw(text, {x, y, 150, 14}, plat::TEXT_LEFT);
            }
            // A PDO without a caption takes no line, but its word is loaded for the fields that
            // follow.
            if (row->pointer) {
                y += ROW_HEIGHT;
                ++rowIndex;
            }
            bit = 0;
            continue;
        }
        const int width = std::abs(kind);
        // A field without a name is padding: it draws nothing and only moves `bit` on.
        if (row->pointer) {
            const uint64_t mask = FieldMask(width, bit);
            const bool forced = place >= 8 && ForcedTxBits(node, place - 8, mask) != 0;
            // The descriptor packs place, width and first bit for OnClick. TX2 (place 9), width
            // 16, first bit 32, not forced, gives 18 + 512 + 262144 = 0x40212. A width is at least
            // 1, so 0 can mean "no field here".
            if (rowIndex < MAX_ROWS)
                m_RowDescriptors[c][rowIndex] = (forced ? ROW_FORCED : 0) | uint32_t(place) << 1 |
                                                uint32_t(std::min(width, 255)) << 5 |
                                                uint32_t(std::min(bit, 255)) << 13;
            const bool inWord = bit < 64;
            // Only the field's own bits count: a word going from 0x0104 to 0x0105 lights the low
            // byte and leaves the high byte fading. From bit 64 on there is no age to keep.
            const int age = inWord ? Age(m_FieldAges[c][place][bit], ((v ^ prev) & mask) != 0) : kInitialAge;
            if (age > kInitialAge || m_FullRepaint) {
                if (forced) dc->SetTextColor(0, 0, 1);
                else dc->SetTextColor(uint8_t(age), uint8_t(age), uint8_t(age));
                draw(static_cast<const char*>(row->pointer), {x, y, 90, 14}, plat::TEXT_RIGHT);
                const uint64_t w = FieldValue(v, width, bit);
                if (width == 1) {
                    snprintf(text, sizeof text, "bit %d", bit);
                    draw(text, {x + 90, y, 60, 14}, plat::TEXT_RIGHT);
                    const uint32_t lamp = w ? plat::Rgb(255, 255, 255) : plat::Rgb(128, 128, 128);
                    dc->DrawEllipse({x + 95, y + 3, 9, 9}, nullptr, &lamp);
                } else {
                    // The sign of the kind picks the reading: the byte 0xF6 shows as -10 for kind
                    // -8 and as 246 for kind 8.
                    if (kind == -8) snprintf(text, sizeof text, "         %d", int(int8_t(w)));
                    else if (kind == -16) snprintf(text, sizeof text, "         %d", int(int16_t(w)));
                    else if (kind == -32) snprintf(text, sizeof text, "         %d", int(int32_t(w)));
                    else snprintf(text, sizeof text, "         %lld", (long long)w);
                    draw(text, {x + 90, y, 60, 14}, plat::TEXT_RIGHT);
                }
            }
            y += ROW_HEIGHT;
            ++rowIndex;
        }
        bit += width;
    }
    dc->SetTextColor(255, 255, 255);
}

// ---- clicks and buttons ----------------------------------------------------------------------

void KXFdrvMonitor::OnClick(unsigned flags, plat::Point p) {
    // Integer division rounds toward zero, so points just above or left of the rows would
    // otherwise count as row or column 0.
    if (p.x < 0 || p.y < 20) return;
    const int row = (p.y - 20) / ROW_HEIGHT, col = p.x / COLUMN_WIDTH;
    if (row >= m_MaxRows || row >= MAX_ROWS || col >= m_Columns || col >= MAX_COLUMNS) return;
    const uint32_t desc = m_RowDescriptors[col][row];
    if (desc == 0) return;
    // Forcing changes what goes out to the machine: maintenance level at every click.
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL)) return;
    KXFdrv* d = Device();
    ACC_DEV* node = d ? d->m_pNode : nullptr;
    if (!node) return;
    const int place = int(RowPdo(desc)), width = int(RowWidth(desc)), first = int(RowFirstBit(desc));
    if (place < 8) return;   // receive fields are not forced (see the header)
    const int n = place - 8;
    const uint64_t mask = FieldMask(width, first);
    if (mask == 0) return;
    // Asked anew, because the flag in the descriptor is only as recent as the last walk. One
    // forced bit makes the whole field count as forced.
    const bool forced = ForcedTxBits(node, n, mask) != 0;
    if (flags & plat::KEYFLAG_CONTROL) {
        if (forced) {
            ReleaseTxBits(node, n, mask);
            theLog.Printf(d->m_LogChannel, "Monitor: %s released %s TX%d bits %d..%d", LoggedInUser(), d->m_Name, n + 1,
                          first, first + width - 1);
        } else {
            // Forcing starts from the bits the variable holds at the click; a single bit can then
            // be flipped by a plain click.
            const uint64_t bits = TxVariableValue(node, n) & mask;
            if (!ForceTxBits(node, n, mask, bits)) {
                theLog.Printf(d->m_LogChannel, "Monitor: forcing %s TX%d refused", d->m_Name, n + 1);
                return;
            }
            theLog.Printf(d->m_LogChannel, "Monitor: %s forced %s TX%d bits %d..%d = 0x%llX", LoggedInUser(), d->m_Name,
                          n + 1, first, first + width - 1, (unsigned long long)(bits >> first));
        }
    } else if (forced && width == 1) {
        if (!FlipForcedTxBits(node, n, mask)) return;
        // Read back after the flip, so the log gives the state reached: a bit set in the OR mask
        // is forced to 1.
        const uint64_t now = node->m_TxPdo[n].m_OrMask.load() & mask;
        theLog.Printf(d->m_LogChannel, "Monitor: %s forced %s TX%d bit %d = %d", LoggedInUser(), d->m_Name, n + 1, first,
                      now ? 1 : 0);
    } else {
        return;
    }
    // A full repaint is needed, as a field whose value did not change would not be redrawn in its
    // new colour.
    PaintAll();
}

void KXFdrvMonitor::OnButton(int index) {
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL) || index < 0 || index >= kButtonCount) return;
    Press(index);
    PaintAll();
    if (theAutomation) theAutomation->SaveDebugLevels();
}

void KXFdrvMonitor::Press(int index) {
    KXFdrv* d = Device();
    if (!d) return;
    ACC_DEV* node = d->m_pNode;
    if (index <= BTN_LEVEL5) {
        d->m_DebugLevel.store(uint8_t(index));
    } else if (index == BTN_TX || index == BTN_RX) {
        if (!node) return;
        std::atomic<uint8_t>& flag = index == BTN_TX ? node->m_LogTxPdo : node->m_LogRxPdo;
        flag.store(flag.load() ? 0 : 1);
    } else if (index == BTN_DICT && !Dumping() && !m_DumpThread.joinable()) {
        // Set and painted before the thread starts, so DICT is already lit while the dump runs.
        m_DumpFlag = 1;
        PaintAll();
        // The thread holds its own reference: the device outlives the dump whatever the start does.
        KXFdrv* held = KXFauto::AddRefDrive(d);
        // Must come before the thread starts; a later reset could wipe out the thread's own 1, and
        // DrawValues would never join it.
        m_DumpDone = 0;
        m_DumpThread = std::thread([this, held]() mutable {
            held->DumpDictionaries(false, DUMP_LIMIT_MS);
            KXFauto::ReleaseDrive(held);
            m_DumpDone = 1;
        });
    }
}

void KXFdrvMonitor::EndDump() {
    if (m_DumpThread.joinable()) m_DumpThread.join();
    m_DumpDone = 0;
    m_DumpFlag = 0;
    // Has the window redrawn so that DICT goes dark again, if the window still exists.
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Invalidate(*this);
}
