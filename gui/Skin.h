#pragma once
// The skin in use: its folders, the choice of skin and the skin's fonts. These are the panel's
// skin operations; the panel keeps no copy of the folders and calls these:
//   KXFpanel::SetSkin(name)    -> if (theSkin.SetSkin(name, windowExists)) show the first stacked
//                                 page again (KXFwnd::SetPage), so every widget reloads its picture
//   KXFpanel::LoadSkinFonts()  -> theSkin.LoadSkinFonts()
//   KXFpanel::m_SkinName / m_SkinFolder / m_DefaultSkinFolder -> theSkin's fields of those names
// UI thread only. theSkin is a plain global with a constant initial state ("Default"); the fonts
// it fills are theFonts (KXFdc.h, INIT_FONTS).
#include <string>
#include <string_view>

// One line of "Fonts.txt": key, face name and cell height in pixels.
struct FontLine {
    std::string key;
    std::string face;
    int height = 0;
};
// Splits a line at commas (runs of commas are one separator). False for a line with fewer than
// three fields or a height that is not a positive number.
bool ParseFontLine(std::string_view line, FontLine& out);
// The theFonts slot of a "Fonts.txt" key (exact, case-sensitive), or -1 for none.
int FontSlotOfKey(std::string_view key);

class KXFskin {
public:
    std::string m_SkinName = "Default";
    std::string m_SkinFolder = "Skins/Default";          // relative to the program folder
    std::string m_DefaultSkinFolder = "Skins/Default";

    // Chooses the skin (none or empty: "Default"). When the panel's window exists, the cache is
    // emptied, the stock pictures and the fonts are loaded again, and true is returned: the
    // panel then shows its page again. Without a window only the folders change (false).
    bool SetSkin(const char* name, bool windowExists);
    // Registers the skin's private fonts and fills theFonts from its "Fonts.txt".
    void LoadSkinFonts();
};
extern KXFskin theSkin;
