#pragma once
// Fonts: faces found by name through fontconfig (the system's fonts plus private fonts that this
// process registered from a folder, seen by no other process), opened with FreeType at a cell
// height in pixels (ascent + descent, as a panel's font height means, not an em size), each with
// its own glyph cache. The library and every font belong to the UI thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// One rendered glyph: 8-bit coverage rows, placed relative to the pen on the baseline.
struct Glyph {
    int width = 0, height = 0;   // coverage bitmap size
    int left = 0, top = 0;       // bitmap's left edge from the pen, top edge above the baseline
    int64_t advance = 0;         // pen advance in 1/64 px
    std::vector<uint8_t> coverage;
};

struct FontData;   // the FreeType face at one size and its glyph cache

// A font handle; empty (no face) by default. Copies share the face and its cache.
class Font {
public:
    Font() = default;
    bool Valid() const { return m_Data != nullptr; }
    int Height() const;             // cell height in px: Ascent() + Descent()
    int Ascent() const;             // baseline below the cell's top, px
    int Descent() const;
    const std::string& Family() const;   // the family that was opened (the match for the name asked)
    const std::string& File() const;
    // The face's glyph index of a character (0: none) and its cached rendering.
    uint32_t GlyphIndex(char32_t c) const;
    const Glyph& GlyphFor(uint32_t index) const;
    // The kerning between two glyph indices in 1/64 px (0 without kerning).
    int64_t Kerning(uint32_t left, uint32_t right) const;
    bool operator==(const Font& o) const { return m_Data == o.m_Data; }

private:
    friend class FontLibrary;
    std::shared_ptr<FontData> m_Data;
};

class FontLibrary {
public:
    // The process's library, made on first use.
    static FontLibrary& Instance();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Registers every regular file of the folder whose name does not begin with '.' as a private
    // font; returns how many fontconfig took (files that are no fonts are skipped).
    int AddPrivateFonts(const std::string& folder);
    bool AddPrivateFont(const std::string& file);
    // The face that best matches the family name (a name that no face has gets the system's
    // default face, as a panel's font mapper does), regular weight, upright, at the cell height.
    // An empty font when the height is not positive or nothing can be opened.
    Font Open(const std::string& family, int cellHeight);
    // The file and family that the name matches; empty when there is none.
    std::string MatchFile(const std::string& family, std::string* matchedFamily = nullptr, int* faceIndex = nullptr);

private:
    FontLibrary();
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace plat
