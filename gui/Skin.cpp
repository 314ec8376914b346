// The skin in use: its folders, the skin change and the skin's fonts ("Fonts" and "Fonts.txt").
#include "gui/Skin.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "gui/KXFdc.h"
#include "gui/SkinImages.h"

KXFskin theSkin;

namespace {

const char* const kFontKeys[8] = {"DEFAULT", "TINY", "SMALL", "MEDIUM", "BIG", "HUGE", "BOOT", "NONE"};

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

} // namespace

int FontSlotOfKey(std::string_view key) {
    for (int i = 0; i < 8; ++i)
        if (key == kFontKeys[i]) return i;
    return -1;
}

bool ParseFontLine(std::string_view line, FontLine& out) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size() && fields.size() < 3) {
        while (i < line.size() && line[i] == ',') ++i;
        const size_t start = i;
        // The third field runs to the end of the line (its number is read from its start).
        while (i < line.size() && (line[i] != ',' || fields.size() == 2)) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 3) return false;
    const std::string number(fields[2]);
    char* end = nullptr;
    const long height = std::strtol(number.c_str(), &end, 10);   // leading blanks allowed
    if (end == number.c_str() || height <= 0 || height > 100000) return false;
    out.key = std::string(fields[0]);
    out.face = std::string(fields[1]);
    out.height = int(height);
    return true;
}

bool KXFskin::SetSkin(const char* name, bool windowExists) {
    m_SkinName = name && *name ? name : "Default";
    m_SkinFolder = "Skins/" + m_SkinName;
    m_DefaultSkinFolder = "Skins/Default";
    if (!windowExists) return false;
    theImageCache.Clear();
    LoadStockImages();   // the stock table's old references go with it
    LoadSkinFonts();
    return true;
}

void KXFskin::LoadSkinFonts() {
    plat::FontLibrary& fonts = plat::FontLibrary::Instance();
    std::string folder = m_SkinFolder + "/Fonts";
    if (!theEmbeddedFlag && !IsFolder(folder)) folder = "KX-Framework/" + m_SkinFolder + "/Fonts";
    if (IsFolder(folder)) fonts.AddPrivateFonts(folder);

    std::string table = m_SkinFolder + "/Fonts.txt";
    if (!theEmbeddedFlag && !Exists(table)) table = "KX-Framework/" + m_SkinFolder + "/Fonts.txt";
    std::ifstream in(table, std::ios::binary);
    if (in) {
        std::string line;
        while (std::getline(in, line)) {   // a line of any length is read whole
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            FontLine f;
            if (!ParseFontLine(line, f)) {
                theLog.Printf(0, "Fonts.txt: line skipped: %.80s", line.c_str());
                continue;
            }
            const int slot = FontSlotOfKey(f.key);
            if (slot < 0) continue;   // not a key of the table: ignored
            theFonts[slot] = fonts.Open(f.face, f.height);
        }
    }

    // Every slot once through a drawing context, so each face's first glyphs are ready.
    KXFbitmap scratch(10, 10);
    KXFdc dc(&scratch);
    dc.SetClip(0, 0, 10, 10, CLIP_REPLACE);
    for (int slot = 0; slot < 8; ++slot) {
        dc.SelectFont(slot << 3);
        plat::Rect r{0, 0, 10, 10};
        dc.DrawTextW(L"x", r, 0);
    }
}
