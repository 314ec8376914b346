#pragma once
// Skin pictures: the image spec ("name[W,H]#AARRGGBB", composites joined by '+' with "(X,Y)"
// offsets), the loader that finds, decodes, fits, colours and composes a picture, the image
// cache, and the framework's stock pictures.
//
// UI thread only: the cache and the stock pictures are not locked. Pictures are shared: the cache
// and the stock table hold one reference each, and a widget or caller that keeps a picture keeps
// its own, so emptying the cache (a skin change) never frees a picture still in use.
// Init order: theImageCache and theStockImages are plain globals with empty constructors; they
// are filled when the panel runs (Skin.h) and emptied by a skin change.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/KXFdc.h"

using KXFbitmapPtr = std::shared_ptr<KXFbitmap>;

// The parts of one image spec (a composite's part, or a whole plain spec).
struct ImageSpec {
    std::string name;        // up to the first '[' or '#': the file without ".tif"
    bool hasSize = false;    // "[W,H]" with two numbers
    int width = 0, height = 0;
    bool hasColour = false;  // "#AARRGGBB" with four hex pairs
    uint8_t a = 0, r = 0, g = 0, b = 0;
    bool hasOffset = false;  // "(X,Y)" with two numbers (composite parts)
    int x = 0, y = 0;
};
// A size or colour written with fewer numbers than it needs counts as absent.
ImageSpec ParseImageSpec(std::string_view spec);

// Where a picture of `w` x `h` lands when fitted into W x H: the drawn size and its offset.
struct ImageFit {
    int width = 0, height = 0;  // truncated w x s, h x s
    float x = 0, y = 0;         // (W - width) / 2, (H - height) / 2; half pixels stay
};
ImageFit FitImage(int w, int h, int W, int H);

// theImageCache: pictures by their whole spec, sorted byte-wise, found by binary search. Up to
// 512 entries; beyond that a picture is still returned to its caller but not kept.
class ImageCache {
public:
    static constexpr size_t CAPACITY = 512;

    KXFbitmapPtr Find(std::string_view spec) const;
    // Keeps the picture under the spec; a spec already present keeps its first picture, which is
    // returned (the one to use). A full cache keeps nothing and returns the picture given.
    KXFbitmapPtr Insert(std::string_view spec, KXFbitmapPtr picture);
    // Drops the cache's references (pictures held elsewhere live on).
    void Clear() { m_Entries.clear(); }
    size_t Count() const { return m_Entries.size(); }
    const std::string& SpecAt(size_t i) const { return m_Entries[i].spec; }

private:
    struct Entry {
        std::string spec;
        KXFbitmapPtr picture;
    };
    std::vector<Entry> m_Entries;   // sorted by spec
};
extern ImageCache theImageCache;

// The picture of a spec, found in the skin folder, then (on a development PC) "KX-Framework/",
// then the default skin folder. With `useCache` the cache is asked first and keeps the result.
// `optional`: none when the file exists nowhere or cannot be decoded. Otherwise a picture that
// cannot be decoded is empty, or transparent of the spec's size when it names one.
KXFbitmapPtr LoadSkinImage(std::string_view spec, bool useCache = true, bool optional = false);
// A spec holding '+': the first part with the later ones blended over it at their offsets.
// The result always enters the cache under the whole spec.
KXFbitmapPtr LoadCompositeImage(std::string_view spec);
// The file path that the search ends on for a picture name (the last path tried when none exists).
std::string FindSkinImageFile(std::string_view name);

// theStockImages: the framework's stock pictures, loaded without the cache in a fixed order.
class StockImages {
public:
    struct Entry {
        std::string spec;        // the spec asked for, as "KXF/Button1_pressed"
        KXFbitmapPtr picture;    // never null after Load
    };
    // LoadStockImages: every stock spec in its order; replaces what was loaded before.
    void Load();
    void Clear() { m_Entries.clear(); }
    // The picture of a stock spec, or none ("BackGround" is the page background, whichever file
    // gave it; "KXF/Keyboard_ground" is the background when the skin has none).
    const KXFbitmap* Find(std::string_view spec) const;
    KXFbitmapPtr Get(std::string_view spec) const;
    const std::vector<Entry>& Entries() const { return m_Entries; }

    // Convenience look-ups by the numbers the drawing uses.
    const KXFbitmap* Background() const { return Find("BackGround"); }
    // set 1..2, state 0 disabled, 1 and 2 enabled, 3 pressed, 4 highlighted
    const KXFbitmap* Button(int set, int state) const;
    // colour 0..4 of the button marks
    const KXFbitmap* ButtonLed(int colour) const;
    // size 17 or 13, colour 0..5
    const KXFbitmap* LedRound(int size, int colour) const;

private:
    std::vector<Entry> m_Entries;   // in load order
};
extern StockImages theStockImages;

// Fills theStockImages and makes them the stock pictures that KXFdc draws frames with.
void LoadStockImages();

// The colours of the stock marks as written in their specs.
extern const char* const kButtonLedColours[5];
extern const char* const kLedRoundColours[6];
