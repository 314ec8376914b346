#pragma once
// WidgetDescriptor, the row that declares one widget or group frame, and KXFpage, one operator
// screen (or a menu strip that screens include) as the window that shows it drives it, with the
// page registry and the layout files (".pld") that move and restyle named rows. Pages are static
// objects on the UI thread; a page's descriptor list is owned by the page and rebuilt by its
// Build at every switch to it.
//
// Descriptor lists are arrays of rows ended by a row whose text key is null (a zeroed row); the
// page's own list is allocated with malloc/realloc and freed by ClearDescriptors.
//
// thePageRegistry is a plain array of pointers: it is zero before any constructor runs, so pages
// may register from their static constructors (platform/InitOrder.h, INIT_PAGE_*, gives their
// order). Registration happens before the entry point; afterwards the UI thread only reads it
// (tests register and unregister pages of their own on the UI thread).
#include <cstdint>
#include <string_view>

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

inline constexpr uint32_t GROUP_ROW = 0xFFFFFFFFu;   // the style of a static tree's group row

// One line of a layout file: "name x y w h styles".
struct LayoutLine {
    static constexpr int MAX_NAME = 63;    // longer names refuse the line
    static constexpr int MAX_STYLE = 111;  // longer style words refuse the line
    char name[MAX_NAME + 1] = {};
    float x = 0, y = 0, w = 0, h = 0;
    char style[MAX_STYLE + 1] = {};
};
// Reads one line; false when it does not give all six items, a number is not a number, or the
// name or the style word is too long (the reading of the file stops there).
bool ParseLayoutLine(std::string_view line, LayoutLine& out);
// The style word "UI_CENTER|UI_FONT_BIG" applied to a style: each part that names an entry of
// the style-name table sets (style & ~mask) | value; other parts are ignored.
uint32_t ApplyLayoutStyles(uint32_t style, std::string_view word);

class KXFpage {
public:
    static constexpr int MAX_NAME = 63;
    static constexpr int REGISTRY_SIZE = 64;      // ended by a null pointer: at most 63 pages
    static constexpr int MAX_TEXTS = 16;          // texts of one AddDescriptors call
    static constexpr int MAX_REPEAT = 100;        // rows of one AddDescriptors call or tree row
    static constexpr int CAPACITY_STEP = 25;      // a list grows by this many rows
    static constexpr int MAX_INCLUDE_DEPTH = 10;  // menus included by included menus, at most

    KXFpage() = default;
    // Unregisters the page and frees its list.
    virtual ~KXFpage();
    KXFpage(const KXFpage&) = delete;
    KXFpage& operator=(const KXFpage&) = delete;

    // The page operations, in the order the window calls them (KXFwnd::SetPage).
    // Without a descriptor list, makes one from the static tree (only the end row without
    // one); then the layout file.
    virtual void Load();
    // The stock background into the host's background buffer, then all of it into the frame.
    virtual void PaintBackground(KXFwnd* host);
    virtual void OnEnter() {}   // after the page's widgets exist
    virtual void OnLeave() {}   // before they are dropped
    virtual void Update(uint8_t /*periodic*/) {}   // 0 right after a switch, 1 from the 500 ms refresh
    virtual bool OnCommand(int id, bool asynchronous) { return DefaultCommand(id, asynchronous); }
    virtual bool DefaultCommand(int /*id*/, bool /*asynchronous*/) { return false; }
    virtual void Build(KXFpage* /*target*/) {}

    // ---- the registry ------------------------------------------------------------------------
    // Appends the page at the first free place, copies the name (cut at 63 characters), clears
    // the host and the owner. False, and nothing registered, when 63 pages are registered
    // already or the page is registered (a second name would make one page two).
    static bool Register(KXFpage* page, const char* name);
    // The page of that exact name, or none.
    static KXFpage* Find(const char* name);
    // Takes the page out (the later ones move up); nothing when it is not registered.
    static void Unregister(KXFpage* page);

    // ---- descriptor lists --------------------------------------------------------------------
    // Appends `count` rows to the target's list: row i at (x + i dx, y + i dy), id + i, named
    // name then "name+i", with text1 or the i-th of the further texts (a null ends them; read only
    // for count 2 or more, at most MAX_TEXTS in all). Counts above MAX_REPEAT make MAX_REPEAT rows.
    static void AddDescriptors(KXFpage* target, int count, double dx, double dy, double x, double y, double w,
                               double h, const char* image, uint32_t style, int id, const char* name,
                               const char* text1, ...) __attribute__((sentinel));
    // Frees every row's owned texts and the list.
    void ClearDescriptors();
    // Builds the named page's rows into this page's list, selects the id, pushes the page on the
    // host's stack; the page, or none when no page has the name.
    KXFpage* IncludePage(const char* name, int selectedId);
    // The rows of a static tree into `out` (none: only counted); the row count.
    static int Flatten(KXFpage* page, const WidgetDescriptor* tree, WidgetDescriptor* out, double xOffset,
                       double yOffset);
    // The page's layout file "<skin folder>/Layout/<name>.pld" over its list.
    void ApplyLayout();
    // The rows of a layout file's text over the list (what ApplyLayout does with the file).
    void ApplyLayoutText(std::string_view text);

    // ---- fields ----------------------------------------------------------------------------
    const WidgetDescriptor* m_StaticTree = nullptr;   // a static descriptor tree (unused here)
    WidgetDescriptor* m_Descriptors = nullptr;        // the owned list (malloc), or none
    char m_Name[MAX_NAME + 1] = {};
    int32_t m_SelectedId = 0;                         // the widget shown selected (an included menu's button)
    KXFwnd* m_Host = nullptr;                         // the window that shows it, set by the switch
    int32_t m_DescriptorCount = 0;
    int32_t m_DescriptorCapacity = 0;
    KXFwnd* m_Owner = nullptr;                        // a keyboard hosting it as an edit page (unused here)

private:
    int FlattenRows(const WidgetDescriptor* tree, WidgetDescriptor* out, double xOffset, double yOffset, int depth);
    WidgetDescriptor* AppendRow();                    // room for one more row; the end row kept zero
};

// The registered pages in registration order, ended by a null pointer.
extern KXFpage* thePageRegistry[KXFpage::REGISTRY_SIZE];
