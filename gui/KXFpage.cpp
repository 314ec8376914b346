// KXFpage: the base behaviour of a page that the window's page switch relies on, the registry,
// and the routines that fill descriptor lists (rows added, menus included, static trees
// flattened). The layout files are in KXFpageLayout.cpp.
#include "gui/KXFpage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/KXFwnd.h"

// Keeps a table of pages found by name and builds each page's list of widget rows. Load flattens a
// static tree in two passes, one to count and one to fill, while Build routines add rows through
// AddDescriptors; IncludePage lets a menu's Build write into the including page's list. Generated
// names and split texts are flagged as owned, and ClearDescriptors frees just those before the
// list itself. The table has no gaps and ends with null, which the searches rely on. Nothing here
// locks, so the table and the include depth belong to one thread.
KXFpage* thePageRegistry[KXFpage::REGISTRY_SIZE] = {};

namespace {

// Uses malloc because ClearDescriptors releases the copy with free. The text needs no terminator
// at length, so a part of a longer string can be copied; null when memory runs out.
char* Duplicate(const char* text, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// "name+i", allocated.
char* NumberedName(const char* name, int i) {
    // Room for a 63-character name plus the suffix, which is at most "+99" under MAX_REPEAT.
    char buffer[KXFpage::MAX_NAME + 16];
    std::snprintf(buffer, sizeof buffer, "%s+%d", name ? name : "", i);
    return Duplicate(buffer, std::strlen(buffer));
}

// How deep IncludePage calls are nested right now (UI thread only).
int theIncludeDepth = 0;

} // namespace

KXFpage::~KXFpage() {
    // Taken out of the table first, so that Find cannot return a page that is being destroyed.
    Unregister(this);
    ClearDescriptors();
}

// ---- registry ------------------------------------------------------------------------------

bool KXFpage::Register(KXFpage* page, const char* name) {
    if (!page) return false;
    int slot = 0;
    // The scan passes each registered page before it reaches a free place, so a repeated
    // registration is caught. Only the pointer is compared, not the name.
    while (slot < REGISTRY_SIZE - 1 && thePageRegistry[slot]) {
        if (thePageRegistry[slot] == page) return false;
        ++slot;
    }
    // The last place stays null: it ends the table.
    if (slot >= REGISTRY_SIZE - 1) return false;
    thePageRegistry[slot] = page;
    std::snprintf(page->m_Name, sizeof page->m_Name, "%s", name ? name : "");
    page->m_Host = nullptr;
    page->m_Owner = nullptr;
    return true;
}

// The match is case-sensitive, and of two pages with the same name the one registered earlier is
// returned.
KXFpage* KXFpage::Find(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < REGISTRY_SIZE && thePageRegistry[i]; ++i)
        if (std::strcmp(thePageRegistry[i]->m_Name, name) == 0) return thePageRegistry[i];
    return nullptr;
}

void KXFpage::Unregister(KXFpage* page) {
    int i = 0;
    while (i < REGISTRY_SIZE && thePageRegistry[i] && thePageRegistry[i] != page) ++i;
    if (i >= REGISTRY_SIZE || !thePageRegistry[i]) return;
    // Closing the gap matters: a null left in the middle would hide the later pages from Find.
    for (; i + 1 < REGISTRY_SIZE; ++i) thePageRegistry[i] = thePageRegistry[i + 1];
    thePageRegistry[REGISTRY_SIZE - 1] = nullptr;
}

// ---- the page operations -------------------------------------------------------------------

void KXFpage::Load() {
    if (!m_Descriptors) {
        // Without an output array Flatten only counts, which sizes the allocation. An existing
        // list is kept as it is and only gets the layout.
        const int count = m_StaticTree ? Flatten(this, m_StaticTree, nullptr, 0, 0) : 0;
        // The extra zeroed row is the end row; a page without a tree gets a list of just that row.
        m_Descriptors = static_cast<WidgetDescriptor*>(std::calloc(size_t(count) + 1, sizeof(WidgetDescriptor)));
        if (!m_Descriptors) return;
        if (count > 0) Flatten(this, m_StaticTree, m_Descriptors, 0, 0);
        m_DescriptorCount = count;
        m_DescriptorCapacity = count;
    }
    ApplyLayout();
}

void KXFpage::PaintBackground(KXFwnd* host) {
    if (!host) return;
    host->DrawBackgroundImage(nullptr);
    host->RestoreFrame(0, 0, 0, 0);
}

// ---- descriptor lists ----------------------------------------------------------------------

void KXFpage::ClearDescriptors() {
    if (m_Descriptors) {
        for (int i = 0; i < m_DescriptorCount; ++i) {
            WidgetDescriptor* row = &m_Descriptors[i];
            if (row->textOwned) std::free(const_cast<char*>(row->text));
            if (row->nameOwned) std::free(const_cast<char*>(row->name));
        }
        std::free(m_Descriptors);
    }
    // The null makes the next Load build from the static tree again and lets AppendRow start a new
    // list.
    m_Descriptors = nullptr;
    m_DescriptorCount = 0;
    m_DescriptorCapacity = 0;
}

// Growing may move the list, so a returned row is valid only until the next call. Capacity leaves
// out the end row: 25 rows are allocated as 26.
WidgetDescriptor* KXFpage::AppendRow() {
    if (m_DescriptorCount >= m_DescriptorCapacity || !m_Descriptors) {
        const int capacity = m_DescriptorCapacity + CAPACITY_STEP;
        auto* list = static_cast<WidgetDescriptor*>(
            std::realloc(m_Descriptors, sizeof(WidgetDescriptor) * (size_t(capacity) + 1)));
        // A failed realloc leaves the old list intact and still owned by the page.
        if (!list) return nullptr;
        m_Descriptors = list;
        m_DescriptorCapacity = capacity;
    }
    WidgetDescriptor* row = &m_Descriptors[m_DescriptorCount++];
    // Zeroing overrides the struct's defaults, so repeat is 0 until the caller sets it.
    std::memset(static_cast<void*>(row), 0, sizeof(WidgetDescriptor) * 2);   // the row and the end row
    return row;
}

// With count 3, x 2, dx 1.5, id 100 and name "ID_PLAY" the rows lie at 2, 3.5 and 5 with ids 100
// to 102, named "ID_PLAY", "ID_PLAY+1" and "ID_PLAY+2". Image, texts and the first name are kept
// as pointers and must outlive the list.
void KXFpage::AddDescriptors(KXFpage* target, int count, double dx, double dy, double x, double y, double w,
                             double h, const char* image, uint32_t style, int id, const char* name,
                             const char* text1, ...) {
    if (!target || count <= 0) return;
    count = std::min(count, MAX_REPEAT);
    // A null first text would end the list at this row: it stands for the empty text.
    const char* texts[MAX_TEXTS] = {text1 ? text1 : ""};
    int textCount = 1;
    if (count >= 2) {
        va_list args;
        va_start(args, text1);
        while (textCount < MAX_TEXTS) {
            const char* t = va_arg(args, const char*);
            if (!t) break;
            texts[textCount++] = t;
        }
        va_end(args);
    }
    for (int i = 0; i < count; ++i) {
        WidgetDescriptor* row = target->AppendRow();
        if (!row) return;
        row->repeat = 1;
        row->x = x + i * dx;
        row->y = y + i * dy;
        row->w = w;
        row->h = h;
        row->image = image;
        row->style = style;
        row->id = id + i;
        // Rows beyond the given texts repeat the first: three rows with "A" and "B" show A, B, A.
        row->text = i < textCount ? texts[i] : texts[0];
        if (i == 0) {
            row->name = name;
        } else if (char* numbered = NumberedName(name, i)) {
            row->name = numbered;
            row->nameOwned = 1;
        } else {
            // Without memory for a numbered name the row shares the caller's, so nameOwned stays 0
            // and it is not freed.
            row->name = name;
        }
    }
}

KXFpage* KXFpage::IncludePage(const char* name, int selectedId) {
    KXFpage* menu = Find(name);
    // Bounded: a menu that includes its includer would build for ever.
    if (!menu || theIncludeDepth >= MAX_INCLUDE_DEPTH) return nullptr;
    ++theIncludeDepth;
    menu->Build(this);
    --theIncludeDepth;
    // Set after Build, so that this id wins over those of menus which the menu itself included
    // into this page.
    m_SelectedId = selectedId;
    if (m_Host) m_Host->PushPage(menu);
    return menu;
}

int KXFpage::Flatten(KXFpage* page, const WidgetDescriptor* tree, WidgetDescriptor* out, double xOffset,
                     double yOffset) {
    if (!page || !tree) return 0;
    return page->FlattenRows(tree, out, xOffset, yOffset, 0);
}

// Runs once to count and once to fill. Each skip and limit must act alike in both passes, or the
// rows would not match the allocated size.
int KXFpage::FlattenRows(const WidgetDescriptor* tree, WidgetDescriptor* out, double xOffset, double yOffset,
                         int depth) {
    int made = 0;
    for (const WidgetDescriptor* row = tree; row->text; ++row) {
        if (row->style == GROUP_ROW) {
            // Bounded: a tree whose group holds itself would recurse for ever.
            if (depth >= MAX_INCLUDE_DEPTH) continue;
            m_SelectedId = row->id;
            // In a group row the text field holds the address of another row array, not a caption.
            const auto* sub = reinterpret_cast<const WidgetDescriptor*>(row->text);
            // The group's rows continue right after those already made, offset by the group's own
            // x and y.
            made += FlattenRows(sub, out ? out + made : nullptr, row->x, row->y, depth + 1);
            continue;
        }
        const int repeat = std::min(row->repeat, MAX_REPEAT);
        if (repeat <= 0) continue;
        if (!out) {
            made += repeat;
            continue;
        }
        if (repeat == 1) {
            WidgetDescriptor& r = out[made++];
            r = *row;
            r.x += xOffset;
            r.y += yOffset;
            // The pointers belong to the static tree, so ClearDescriptors must not free them.
            r.nameOwned = r.textOwned = 0;
            continue;
        }
        // Only repeated rows are split: "A|B" with repeat 3 gives "A", "B" and "", while with
        // repeat 1 the caption keeps its '|'.
        const bool parts = std::strchr(row->text, '|') != nullptr;
        const char* part = row->text;
        for (int i = 0; i < repeat; ++i) {
            WidgetDescriptor& r = out[made++];
            r = WidgetDescriptor{};
            r.repeat = 1;
            r.x = row->x + i * row->dx + xOffset;
            r.y = row->y + i * row->dy + yOffset;
            r.w = row->w;
            r.h = row->h;
            r.image = row->image;
            r.style = row->style;
            r.id = row->id + i;
            if (i == 0) {
                r.name = row->name;
            } else if (char* numbered = NumberedName(row->name, i)) {
                r.name = numbered;
                r.nameOwned = 1;
            } else {
                r.name = row->name;
            }
            if (!parts) {
                r.text = row->text;
                continue;
            }
            // The i-th '|'-separated part; the empty text past the last one.
            const char* end = part ? std::strchr(part, '|') : nullptr;
            const size_t length = part ? (end ? size_t(end - part) : std::strlen(part)) : 0;
            char* copy = Duplicate(part ? part : "", length);
            // If the copy fails, the text becomes an unowned "", because a null would end the list
            // at this row.
            r.text = copy ? copy : "";
            r.textOwned = copy ? 1 : 0;
            part = end ? end + 1 : nullptr;
        }
    }
    return made;
}
