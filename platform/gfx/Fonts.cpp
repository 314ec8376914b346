// Fonts: fontconfig matching and private fonts, FreeType faces sized by cell height, glyph caches.
#include "platform/gfx/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>
#include <unordered_map>

namespace plat {

// The FreeType library lives until its last face is gone (fonts may outlive the font library).
struct FtLibrary {
    // Open checks this for null before it makes a face.
    FT_Library lib = nullptr;
    FtLibrary() { FT_Init_FreeType(&lib); }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct FontData {
    // The destructor's body closes the face before the members are released, so the library is
    // still alive at that point, even when this is its last owner.
    std::shared_ptr<FtLibrary> library;
    FT_Face face = nullptr;
    int height = 0, ascent = 0, descent = 0;
    std::string family, file;
    bool kerning = false;
    // Nothing is erased from here, and an unordered_map keeps its elements in place when it grows,
    // so references from GlyphFor hold as long as the FontData lives.
    std::unordered_map<uint32_t, Glyph> glyphs;   // by glyph index, rendered on first use
    ~FontData() {
        if (face) FT_Done_Face(face);
    }
};

struct FontLibrary::Impl {
    std::shared_ptr<FtLibrary> ft = std::make_shared<FtLibrary>();
    FcConfig* config = nullptr;
    // Keyed by the matched file, not the name asked for, so two names that lead to the same face
    // share one entry. The map owns its entries: a face stays open after its last Font is gone.
    std::map<std::tuple<std::string, int, int>, std::shared_ptr<FontData>> open;   // file, index, height
};

FontLibrary& FontLibrary::Instance() {
    static FontLibrary library;
    return library;
}

FontLibrary::FontLibrary() : m_Impl(std::make_unique<Impl>()) {
    // A configuration of its own: private fonts are added to it and every match is made against
    // it. If it is null, adding fails and MatchFile returns an empty path.
    m_Impl->config = FcInitLoadConfigAndFonts();
}

FontLibrary::~FontLibrary() {
    // Drops only the map's share; a Font still held elsewhere keeps its face and, through it, the
    // FreeType library.
    m_Impl->open.clear();
    if (m_Impl->config) FcConfigDestroy(m_Impl->config);
    FcFini();
}

bool FontLibrary::AddPrivateFont(const std::string& file) {
    if (!m_Impl->config) return false;
    return FcConfigAppFontAddFile(m_Impl->config, reinterpret_cast<const FcChar8*>(file.c_str())) == FcTrue;
}

int FontLibrary::AddPrivateFonts(const std::string& folder) {
    std::error_code ec;
    int added = 0;
    // With ec given, a folder that cannot be opened yields an empty range instead of an exception,
    // and the result is 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || entry.is_directory(ec)) continue;
        if (AddPrivateFont(entry.path().string())) ++added;
    }
    return added;
}

std::string FontLibrary::MatchFile(const std::string& family, std::string* matchedFamily, int* faceIndex) {
    if (!m_Impl->config) return {};
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
    // fontconfig needs both substitutions before a match: the configuration's rules first, then
    // defaults for whatever the pattern still lacks.
    FcConfigSubstitute(m_Impl->config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(m_Impl->config, pat, &result);
    FcPatternDestroy(pat);
    std::string path;
    if (match) {
        FcChar8* file = nullptr;
        FcChar8* fam = nullptr;
        int index = 0;
        // The strings belong to match, so they are copied before it is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) path = reinterpret_cast<char*>(file);
        if (matchedFamily && FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            *matchedFamily = reinterpret_cast<char*>(fam);
        // Font collections hold several faces in one file; index stays 0 when the pattern names
        // none.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (faceIndex) *faceIndex = index;
        FcPatternDestroy(match);
    }
    return path;
}

Font FontLibrary::Open(const std::string& family, int cellHeight) {
    Font font;
    if (cellHeight <= 0 || cellHeight > 4096 || !m_Impl->ft->lib) return font;
    std::string matched;
    int index = 0;
    std::string file = MatchFile(family, &matched, &index);
    if (file.empty()) return font;
    auto key = std::make_tuple(file, index, cellHeight);
    auto it = m_Impl->open.find(key);
    if (it != m_Impl->open.end()) {
        font.m_Data = it->second;
        return font;
    }
    auto data = std::make_shared<FontData>();
    data->library = m_Impl->ft;
    // A failure returns before the map is touched, so a later Open tries the file again.
    if (FT_New_Face(m_Impl->ft->lib, file.c_str(), index, &data->face) != 0) {
        data->face = nullptr;
        return font;
    }
    FT_Face face = data->face;
    // The cell is the face's Windows ascent + descent where it has them, else its hhea extent.
    double asc = face->ascender, desc = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        // Only the ratio of the two matters for a scalable face, so they stay in font units.
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    if (FT_IS_SCALABLE(face) && asc + desc > 0) {
        // Finds the em size at which ascent plus descent fill the cell. For height 20, 2048 units
        // per em, ascent 1854 and descent 434, em is 20 * 2048 / 2288 = 17.9, passed as 1146 in
        // 1/64 units; the ascent rounds to 16. At 72 dpi a point is one pixel.
        double em = cellHeight * double(face->units_per_EM) / (asc + desc);
        FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72);
        data->ascent = int(std::lround(cellHeight * asc / (asc + desc)));
    } else {
        // Without usable outlines or extents the cell height is requested as the pixel size, and
        // the ascent comes from the resulting metrics, which are in 1/64 px.
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(cellHeight));
        data->ascent = int(face->size->metrics.ascender >> 6);
    }
    data->height = cellHeight;
    // Taken as the remainder, not rounded by itself, so ascent and descent add up to exactly the
    // cell height.
    data->descent = cellHeight - data->ascent;
    data->family = matched;
    data->file = file;
    data->kerning = FT_HAS_KERNING(face);
    m_Impl->open.emplace(key, data);
    font.m_Data = data;
    return font;
}

namespace {
// The accessors return references, so an empty Font needs lasting objects to refer to.
const std::string kNone;
const Glyph kNoGlyph;
} // namespace

int Font::Height() const { return m_Data ? m_Data->height : 0; }
int Font::Ascent() const { return m_Data ? m_Data->ascent : 0; }
int Font::Descent() const { return m_Data ? m_Data->descent : 0; }
const std::string& Font::Family() const { return m_Data ? m_Data->family : kNone; }
const std::string& Font::File() const { return m_Data ? m_Data->file : kNone; }

uint32_t Font::GlyphIndex(char32_t c) const { return m_Data ? FT_Get_Char_Index(m_Data->face, FT_ULong(c)) : 0; }

const Glyph& Font::GlyphFor(uint32_t index) const {
    if (!m_Data) return kNoGlyph;
    auto it = m_Data->glyphs.find(index);
    if (it != m_Data->glyphs.end()) return it->second;
    // A glyph that fails to load or render is cached as this empty one, with no advance, and is
    // not tried again.
    Glyph g;
    FT_Face face = m_Data->face;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        // The face has one glyph slot, which the next load overwrites, so everything needed is
        // copied out here.
        const FT_Bitmap& bm = face->glyph->bitmap;
        g.advance = face->glyph->advance.x;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        // Other pixel modes keep their advance and placement but get no coverage, so width and
        // height stay 0.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            g.width = int(bm.width);
            g.height = int(bm.rows);
            // Rows are stored without padding, while FreeType's may be pitch bytes apart: with
            // width 5 and pitch 8, pixel (2, 1) moves from byte 10 to byte 7.
            g.coverage.resize(size_t(g.width) * size_t(g.height));
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.coverage[size_t(y) * size_t(g.width) + size_t(x)] = bm.buffer[y * bm.pitch + x];
        }
    }
    return m_Data->glyphs.emplace(index, std::move(g)).first->second;
}

int64_t Font::Kerning(uint32_t left, uint32_t right) const {
    // Index 0 means the face lacks the character, so such a pair gets no kerning.
    if (!m_Data || !m_Data->kerning || left == 0 || right == 0) return 0;
    FT_Vector delta{0, 0};
    if (FT_Get_Kerning(m_Data->face, left, right, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return delta.x;
}

} // namespace plat
