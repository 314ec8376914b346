// KXFpage, the layout part: the ".pld" files of the skin's "Layout" folder, which move, resize and
// restyle named rows of a page's list. Each line is "name x y w h styles"; the reading stops at
// the first line that is not such a line. Tokens are measured before they are copied: a name or a
// style word longer than its field refuses the line.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/Skin.h"

namespace {

struct LayoutStyle {
    const char* name;
    uint32_t value, mask;
};

// The style names a layout file may use; applying one sets (style & ~mask) | value.
const LayoutStyle kLayoutStyles[] = {
    {"UI_FONT_DEFAULT", UI_FONT_DEFAULT, UI_FONT_MASK},
    {"UI_FONT_TINY", UI_FONT_TINY, UI_FONT_MASK},
    {"UI_FONT_SMALL", UI_FONT_SMALL, UI_FONT_MASK},
    {"UI_FONT_MEDIUM", UI_FONT_MEDIUM, UI_FONT_MASK},
    {"UI_FONT_BIG", UI_FONT_BIG, UI_FONT_MASK},
    {"UI_FONT_HUGE", UI_FONT_HUGE, UI_FONT_MASK},
    {"UI_FONT_BOOT", UI_FONT_BOOT, UI_FONT_MASK},
    {"UI_BOTTOMLEFT", UI_BOTTOMLEFT, UI_ALIGN_MASK},
    {"UI_BOTTOMCENTER", UI_BOTTOMCENTER, UI_ALIGN_MASK},
    {"UI_BOTTOMRIGHT", UI_BOTTOMRIGHT, UI_ALIGN_MASK},
    {"UI_LEFT", UI_LEFT, UI_ALIGN_MASK},
    {"UI_CENTER", UI_CENTER, UI_ALIGN_MASK},
    {"UI_RIGHT", UI_RIGHT, UI_ALIGN_MASK},
    {"UI_TOPLEFT", UI_TOPLEFT, UI_ALIGN_MASK},
    {"UI_TOPCENTER", UI_TOPCENTER, UI_ALIGN_MASK},
    {"UI_TOPRIGHT", UI_TOPRIGHT, UI_ALIGN_MASK},
    {"UI_ALTERNATE_SKIN", UI_ALTERNATE_SKIN, UI_ALTERNATE_SKIN},
    {"UI_SMALL", UI_SMALL, UI_SMALL},
    {"UI_SHADOW", UI_SHADOW, UI_SHADOW},
    {"UI_ICON_LEFT", UI_ICON_LEFT, UI_ICON_LEFT},
    {"UI_ICON_RIGHT", UI_ICON_RIGHT, UI_ICON_RIGHT},
};
static_assert(sizeof kLayoutStyles / sizeof kLayoutStyles[0] == 21, "the layout files know 21 style names");

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next whitespace-separated token of the line from `at` on; empty at the end.
std::string_view NextToken(std::string_view line, size_t& at) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    return line.substr(start, at - start);
}

bool CopyToken(std::string_view token, char* out, size_t room) {
    if (token.empty() || token.size() >= room) return false;
    std::memcpy(out, token.data(), token.size());
    out[token.size()] = 0;
    return true;
}

bool ReadNumber(std::string_view token, float& out) {
    char buffer[64];
    if (!CopyToken(token, buffer, sizeof buffer)) return false;
    char* end = nullptr;
    out = std::strtof(buffer, &end);
    return end != buffer && *end == 0;
}

} // namespace

bool ParseLayoutLine(std::string_view line, LayoutLine& out) {
    size_t at = 0;
    if (!CopyToken(NextToken(line, at), out.name, sizeof out.name)) return false;
    float* numbers[4] = {&out.x, &out.y, &out.w, &out.h};
    for (float* n : numbers)
        if (!ReadNumber(NextToken(line, at), *n)) return false;
    return CopyToken(NextToken(line, at), out.style, sizeof out.style);
}

uint32_t ApplyLayoutStyles(uint32_t style, std::string_view word) {
    while (!word.empty()) {
        const size_t bar = word.find('|');
        const std::string_view part = word.substr(0, bar);
        for (const LayoutStyle& s : kLayoutStyles)
            if (part == s.name) style = (style & ~s.mask) | s.value;
        if (bar == std::string_view::npos) break;
        word.remove_prefix(bar + 1);
    }
    return style;
}

void KXFpage::ApplyLayout() {
    const std::string path = theSkin.m_SkinFolder + "/Layout/" + m_Name + ".pld";
    std::ifstream in(path, std::ios::binary);
    if (!in) return;   // no layout: the rows as declared
    std::ostringstream text;
    text << in.rdbuf();
    ApplyLayoutText(text.str());
}

void KXFpage::ApplyLayoutText(std::string_view text) {
    if (!m_Descriptors) return;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        size_t at = 0;
        if (NextToken(line, at).empty()) continue;   // blank lines separate nothing
        LayoutLine l;
        if (!ParseLayoutLine(line, l)) return;
        for (WidgetDescriptor* row = m_Descriptors; row->text; ++row) {
            // Group frames (id 0) are never moved by name.
            if (row->id == 0 || !row->name || std::strcmp(row->name, l.name) != 0) continue;
            row->x = double(l.x);
            row->y = double(l.y);
            row->w = double(l.w);
            row->h = double(l.h);
            row->style = ApplyLayoutStyles(row->style, l.style);
            break;
        }
    }
}
