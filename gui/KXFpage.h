#pragma once
// WidgetDescriptor, the row that declares one widget or group frame, and KXFpage, one operator
// screen (or a menu strip that screens include) as the window that shows it drives it. Pages are
// static objects on the UI thread; a page's descriptor list is owned by the page and rebuilt by
// its Build at every switch to it.
//
// Descriptor lists are arrays of rows ended by a row whose text key is null (a zeroed row); the
// page's own list is allocated with malloc/realloc and freed by ClearDescriptors.
#include <cstdint>

class KXFwnd;

struct WidgetDescriptor {
    int32_t repeat = 1;        // rows of a static tree: how many widgets the row stands for
    double dx = 0, dy = 0;     // step between repeated widgets
    double x = 0, y = 0;       // grid units, pixels at 4096 and above (low 12 bits), -1: after the previous
    double w = 0, h = 0;       // same units; 0 fits the picture or the text
    const char* image = nullptr;   // image spec, not owned, may be null
    uint32_t style = 0;        // the style word (KXFwidget.h); 0xFFFFFFFF: a group row of a static tree
    int32_t id = 0;            // widget id = command id = bound parameter id; 0 for group frames
    const char* name = nullptr;    // as "ID_PLAY": the key of layout files
    const char* text = nullptr;    // caption text key; "" when empty; null ends a list
    uint8_t nameOwned = 0;     // name allocated for this row, freed with it
    uint8_t textOwned = 0;
};
static_assert(sizeof(WidgetDescriptor) == 96, "a descriptor row is 96 bytes");

class KXFpage {
public:
    static constexpr int MAX_NAME = 63;

    KXFpage() = default;
    virtual ~KXFpage();
    KXFpage(const KXFpage&) = delete;
    KXFpage& operator=(const KXFpage&) = delete;

    // The page operations, in the order the window calls them (KXFwnd::SetPage).
    // Without a descriptor list, makes one holding only the end row.
    virtual void Load();
    // The stock background into the host's background buffer, then all of it into the frame.
    virtual void PaintBackground(KXFwnd* host);
    virtual void OnEnter() {}   // after the page's widgets exist
    virtual void OnLeave() {}   // before they are dropped
    virtual void Update(uint8_t /*periodic*/) {}   // 0 right after a switch, 1 from the 500 ms refresh
    virtual bool OnCommand(int id, bool asynchronous) { return DefaultCommand(id, asynchronous); }
    virtual bool DefaultCommand(int /*id*/, bool /*asynchronous*/) { return false; }
    virtual void Build(KXFpage* /*target*/) {}

    // Frees every row's owned texts and the list.
    void ClearDescriptors();

    // ---- fields ----------------------------------------------------------------------------
    const WidgetDescriptor* m_StaticTree = nullptr;   // a static descriptor tree (unused here)
    WidgetDescriptor* m_Descriptors = nullptr;        // the owned list (malloc), or none
    char m_Name[MAX_NAME + 1] = {};
    int32_t m_SelectedId = 0;                         // the widget shown selected (an included menu's button)
    KXFwnd* m_Host = nullptr;                         // the window that shows it, set by the switch
    int32_t m_DescriptorCount = 0;
    int32_t m_DescriptorCapacity = 0;
    KXFwnd* m_Owner = nullptr;                        // a keyboard hosting it as an edit page (unused here)
};
