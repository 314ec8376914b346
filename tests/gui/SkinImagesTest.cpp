// Skin pictures: the image spec, fitting, colouring through the spec, the file search, the cache,
// composites and the stock table.
#include "gui/SkinImages.h"

#include <gtest/gtest.h>

#include "SkinRig.h"

// Each row gives the expected flags beside the values. The parts follow the name in the order
// size, colour, offset, each of them optional. A malformed part still ends the name, so "Half[40]"
// gives the name "Half" with no size and "Short#FF00" gives "Short" with no colour.
TEST(ImageSpec, ParsesNameSizeColourAndOffset) {
    struct Case {
        const char* spec;
        const char* name;
        bool hasSize;
        int w, h;
        bool hasColour;
        uint32_t argb;
        bool hasOffset;
        int x, y;
    } cases[] = {
        {"KXF/Icon_OK[40,40]", "KXF/Icon_OK", true, 40, 40, false, 0, false, 0, 0},
        {"KXF/Led_Round[17,17]#80808080", "KXF/Led_Round", true, 17, 17, true, 0x80808080, false, 0, 0},
        {"Icon_Info#000000FF", "Icon_Info", false, 0, 0, true, 0x000000FF, false, 0, 0},
        {"arrow-red-right[80,35]", "arrow-red-right", true, 80, 35, false, 0, false, 0, 0},
        {"[17,17]", "", true, 17, 17, false, 0, false, 0, 0},
        {"Dot[10,10](5,7)", "Dot", true, 10, 10, false, 0, true, 5, 7},
        {"Plain", "Plain", false, 0, 0, false, 0, false, 0, 0},
        {"Half[40]", "Half", false, 0, 0, false, 0, false, 0, 0},     // one number is no size
        {"Short#FF00", "Short", false, 0, 0, false, 0, false, 0, 0},  // too few digits: no colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const ImageSpec s = ParseImageSpec(c.spec);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.hasSize, c.hasSize);
        // Width and height are compared only where the row expects a size; the test lays down
        // nothing about them when the flag is false. Colour and offset below follow the same rule.
        if (c.hasSize) {
            EXPECT_EQ((plat::Size{s.width, s.height}), (plat::Size{c.w, c.h}));
        }
        EXPECT_EQ(s.hasColour, c.hasColour);
        if (c.hasColour) {
            // The channels are packed alpha first, as the eight digits are written: "#000000FF"
            // has to give a, r and g of 0 and b of 255.
            EXPECT_EQ((uint32_t(s.a) << 24) | (uint32_t(s.r) << 16) | (uint32_t(s.g) << 8) | s.b, c.argb);
        }
        EXPECT_EQ(s.hasOffset, c.hasOffset);
        if (c.hasOffset) {
            EXPECT_EQ(s.x, c.x);
            EXPECT_EQ(s.y, c.y);
        }
    }
}

// The scale is the smaller of W/w and H/h, and it may enlarge as well as shrink. 80 x 40 into 40 x
// 40 takes 0.5, giving 40 x 20 with (40 - 20) / 2 = 10 left above. The offset is worked out from
// the truncated size: 3 x 2 into 4 x 4 gives height 2, so y is 1 and not 0.67.
TEST(ImageSpec, FitKeepsAspectAndCentres) {
    struct Case {
        int w, h, W, H;
        int dw, dh;
        float ox, oy;
    } cases[] = {
        {80, 40, 40, 40, 40, 20, 0.0f, 10.0f},
        {80, 40, 160, 160, 160, 80, 0.0f, 40.0f},
        {40, 80, 40, 40, 20, 40, 10.0f, 0.0f},
        {10, 10, 11, 10, 10, 10, 0.5f, 0.0f},   // half pixels stay
        {3, 2, 4, 4, 4, 2, 0.0f, 1.0f},         // 2 x 4/3 truncates to 2
        {0, 0, 40, 40, 0, 0, 0.0f, 0.0f},       // nothing decoded: nothing drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.W << "x" << c.H);
        const ImageFit f = FitImage(c.w, c.h, c.W, c.H);
        EXPECT_EQ(f.width, c.dw);
        EXPECT_EQ(f.height, c.dh);
        EXPECT_FLOAT_EQ(f.x, c.ox);
        EXPECT_FLOAT_EQ(f.y, c.oy);
    }
}

using SkinImages = SkinRig;

// The same 80 x 40 file is shrunk and enlarged, so both directions of the scale pass through the
// real loader and not just through FitImage.
TEST_F(SkinImages, FittedPictureLandsCentredInItsSize) {
    Write("Skins/Test", "wide", Solid(80, 40, 0xFF336699));
    for (int size : {40, 160}) {
        SCOPED_TRACE(size);
        const KXFbitmapPtr p = LoadSkinImage("wide[" + std::to_string(size) + "," + std::to_string(size) + "]", false);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->GetSize(), (plat::Size{size, size}));
        const int top = size / 4, bottom = top + size / 2;   // 40 x 20 at 10, or 160 x 80 at 40
        // The four probes stand on both sides of each horizontal edge. For size 40, row 9 is
        // transparent, rows 10 and 29 hold the picture and row 30 is transparent again, so a shift
        // of one row fails.
        EXPECT_EQ(p->At(size / 2, top - 1), 0u);
        EXPECT_EQ(p->At(0, top), 0xFF336699u);
        EXPECT_EQ(p->At(size - 1, bottom - 1), 0xFF336699u);
        EXPECT_EQ(p->At(size / 2, bottom), 0u);
    }
}

// The alpha of the spec's colour chooses the treatment. Zero paints the shape in the colour and
// keeps each pixel's own alpha; the other values used here recolour by the pixel's brightness and
// scale its alpha.
TEST_F(SkinImages, ColourOfTheSpecPaintsOrRecolours) {
    KXFbitmap p(3, 1);
    // Pixels are stored premultiplied, so this half-transparent blue is 0x80000080 and every
    // expected value below is premultiplied too.
    p.Set(0, 0, plat::PremultipliedArgb(128, 0, 0, 255));
    p.Set(1, 0, 0xFFFFFFFFu);
    p.Set(2, 0, 0xFF00FF00u);
    Write("Skins/Test", "dots", p);
    const KXFbitmapPtr painted = LoadSkinImage("dots#00FF0000", false);
    EXPECT_EQ(painted->At(0, 0), 0x80800000u);   // red 128, green 0, blue 0, alpha 128
    const KXFbitmapPtr grey = LoadSkinImage("dots#80808080", false);
    // White recolours to grey 229, as the last check shows at full alpha. At alpha 128 the stored
    // channel is 229 x 128 / 255 = 115, which is 0x73.
    EXPECT_EQ(grey->At(1, 0), 0x80737373u);      // 115 at alpha 128
    const KXFbitmapPtr red = LoadSkinImage("dots#FFFF0000", false);
    // Pure green takes the full red of the spec, while white, which has no colour of its own,
    // stays neutral grey.
    EXPECT_EQ(red->At(2, 0), 0xFFFF0000u);
    EXPECT_EQ(red->At(1, 0), 0xFFE5E5E5u);       // grey 229
}

// Every file has a width of its own, so the width of the loaded picture tells which folder it came
// from.
TEST_F(SkinImages, SearchGoesFromTheSkinToTheDefaultSkin) {
    Write("Skins/Default", "both", Solid(2, 2, 0xFF0000FF));
    Write("Skins/Test", "both", Solid(3, 3, 0xFF00FF00));
    Write("Skins/Default", "fallback", Solid(4, 4, 0xFFFF0000));
    Write("KX-Framework/Skins/Test", "develop", Solid(5, 5, 0xFF00FFFF));
    EXPECT_EQ(LoadSkinImage("both", false)->Width(), 3);
    EXPECT_EQ(LoadSkinImage("fallback", false)->Width(), 4);
    // FindSkinImageFile returns a path and not a success flag. Where no folder holds the file it
    // still returns the last place tried, as "nowhere" shows below, so a caller that needs the
    // file has to test for it.
    EXPECT_EQ(FindSkinImageFile("fallback"), "Skins/Default/fallback.tif");

    // On the target the development folders are never tried.
    EXPECT_EQ(LoadSkinImage("develop", false, true), nullptr);
    EXPECT_EQ(FindSkinImageFile("nowhere"), "Skins/Default/nowhere.tif");
    // The flag is read at each search, so changing it takes effect without setting the skin again.
    // The development folders then join the search, and the last place tried moves to their
    // default skin. The rig restores the flag afterwards.
    theEmbeddedFlag = false;
    EXPECT_EQ(LoadSkinImage("develop", false, true)->Width(), 5);
    EXPECT_EQ(FindSkinImageFile("nowhere"), "KX-Framework/Skins/Default/nowhere.tif");
}

// The second argument of LoadSkinImage asks for the cache and the third says that the picture is
// optional. An optional failure gives null and leaves no entry, so a file that appears later can
// still be found.
TEST_F(SkinImages, MissingOrUndecodablePictures) {
    // Optional: none, and the cache stays empty.
    EXPECT_EQ(LoadSkinImage("nowhere", true, true), nullptr);
    EXPECT_EQ(theImageCache.Count(), 0u);
    WriteText("Skins/Test/broken.tif", "not a picture");
    EXPECT_EQ(LoadSkinImage("broken", true, true), nullptr);
    EXPECT_EQ(theImageCache.Count(), 0u);

    // Required: an empty picture, or a transparent one of the size asked; the cache keeps it.
    const KXFbitmapPtr empty = LoadSkinImage("nowhere", true, false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Empty());
    // The colours check that neither recolouring nor painting makes a transparent substitute
    // visible: both have to leave alpha 0 at 0. A missing file and an undecodable one end the same
    // way.
    for (const char* spec : {"nowhere[40,30]", "broken[40,30]#FF00FF00", "broken[40,30]#00FF0000"}) {
        SCOPED_TRACE(spec);
        const KXFbitmapPtr p = LoadSkinImage(spec, true, false);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->GetSize(), (plat::Size{40, 30}));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(p->At(x, y), 0u);
    }
    // One entry for the plain "nowhere" and one for each of the three specs in the loop. The
    // optional tries above added none.
    EXPECT_EQ(theImageCache.Count(), 4u);
}

// Equality here compares the pointers, so it shows that the very same picture is shared and not
// merely an equal one.
TEST_F(SkinImages, CacheGivesTheSamePictureAndKeepsSpecsApart) {
    Write("Skins/Test", "icon", Solid(80, 40, 0xFF112233));
    const KXFbitmapPtr a = LoadSkinImage("icon");
    EXPECT_EQ(LoadSkinImage("icon"), a);
    const KXFbitmapPtr fitted = LoadSkinImage("icon[40,40]");
    EXPECT_NE(fitted, a);
    EXPECT_EQ(LoadSkinImage("icon[40,40]"), fitted);
    EXPECT_NE(LoadSkinImage("icon", false), a);   // without the cache: a picture of its own
    // "icon" and "icon[40,40]" are the two entries. The load without the cache neither used the
    // stored picture nor added one.
    EXPECT_EQ(theImageCache.Count(), 2u);

    // Found by the whole spec, whatever its length; kept sorted byte by byte.
    const std::string longSpec = "icon[40,40]#FF00FF00" + std::string(300, '#');
    const KXFbitmapPtr l = LoadSkinImage(longSpec);
    EXPECT_EQ(LoadSkinImage(longSpec), l);
    // The comparison is strict, so it also proves that no spec is stored twice.
    for (size_t i = 1; i < theImageCache.Count(); ++i) EXPECT_LT(theImageCache.SpecAt(i - 1), theImageCache.SpecAt(i));
}

// A picture is held jointly by the cache and its users, so clearing the cache drops only the
// cache's share. Code that keeps a picture over a skin change goes on drawing the old one.
TEST_F(SkinImages, PicturesOutliveTheCacheAndTheCacheStaysInItsTable) {
    Write("Skins/Test", "held", Solid(2, 2, 0xFF445566));
    const KXFbitmapPtr held = LoadSkinImage("held");
    theImageCache.Clear();   // a skin change
    EXPECT_EQ(held->At(1, 1), 0xFF445566u);
    // The old picture is still alive here, so the new one cannot get the same address by chance
    // and the comparison is sound.
    EXPECT_NE(LoadSkinImage("held"), held);   // the new skin's picture, the old one still held

    theImageCache.Clear();
    // The width in the spec makes each one distinct, so every round asks for a new entry. The last
    // 40 rounds ask for more than the table can hold and still have to get the right picture.
    for (size_t i = 0; i < ImageCache::CAPACITY + 40; ++i) {
        const KXFbitmapPtr p = LoadSkinImage("held[" + std::to_string(i + 1) + ",2]");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Width(), int(i + 1));
    }
    EXPECT_EQ(theImageCache.Count(), ImageCache::CAPACITY);
}

// Parts are joined by "+" and drawn from left to right over the first, which sets the size. The
// empty part between the two "+" signs is passed over.
TEST_F(SkinImages, CompositeBlendsPartsAtTheirOffsetsAndIsCached) {
    Write("Skins/Test", "base", Solid(20, 20, 0xFF000080));
    KXFbitmap dot(3, 3);
    dot.Set(0, 0, 0xFFFF0000u);
    dot.Set(1, 1, plat::PremultipliedArgb(128, 0, 255, 0));
    Write("Skins/Test", "dot", dot);
    const std::string spec = "base+dot[3,3](5,5)++dot(1,2)";
    const KXFbitmapPtr p = LoadSkinImage(spec, false);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetSize(), (plat::Size{20, 20}));
    // The 3 x 3 dot at (5,5) covers 5 to 7 on both axes. Its pixel (1,1) therefore lands at (6,6)
    // and its untouched corner (2,2) at (7,7).
    EXPECT_EQ(p->At(5, 5), 0xFFFF0000u);     // the second part's top-left pixel
    EXPECT_EQ(p->At(4, 4), 0xFF000080u);
    EXPECT_EQ(p->At(7, 7), 0xFF000080u);     // a transparent pixel of the part leaves the base
    EXPECT_EQ(p->At(6, 6), plat::BlendPixel(0xFF000080u, plat::PremultipliedArgb(128, 0, 255, 0), 255));
    EXPECT_EQ(p->At(0, 0), 0xFF000080u);     // "dot(1,2)" names no file: it draws nothing
    EXPECT_EQ(theImageCache.Find(spec), p);   // cached although asked without the cache
    EXPECT_EQ(LoadSkinImage(spec), p);
}

TEST_F(SkinImages, StockPicturesInTheirOrderWithFallbacks) {
    // This is the only file on disk, so every other entry has to come from a fallback or be a
    // transparent substitute.
    Write("Skins/Default", "KXF/BackGround", Solid(8, 6, 0xFF808080));
    LoadStockImages();
    // The order is part of the contract, since Button and LedRound pick entries by number.
    // Button1_enabled stands twice because states 1 and 2 share one picture.
    std::vector<std::string> expected = {"BackGround", "KXF/Popup_ground", "KXF/Popup_frame",
        "KXF/Scrollbar_container", "KXF/Scrollbar_handle_h", "KXF/Scrollbar_handle", "KXF/Scrollbar_up",
        "KXF/Scrollbar_down", "KXF/Scrollbar_left", "KXF/Scrollbar_right", "KXF/Error_ground", "KXF/Error_frame",
        "KXF/Confirm_ground", "KXF/Confirm_frame", "KXF/Info_ground", "KXF/Info_frame",
        "KXF/Button1_disabled", "KXF/Button1_enabled", "KXF/Button1_enabled", "KXF/Button1_pressed",
        "KXF/Button1_hilight", "KXF/Button2_disabled", "KXF/Button2_enabled", "KXF/Button2_enabled",
        "KXF/Button2_pressed", "KXF/Button2_hilight", "KXF/Button_led#FFD0D0D1", "KXF/Button_led#FF00FF00",
        "KXF/Button_led#FFFF0000", "KXF/Button_led#FFFFFF00", "KXF/Button_led#FF0000FF", "KXF/Button_lock",
        "KXF/Button_menu", "KXF/Button_clock", "KXF/InputField1_disabled", "KXF/InputField1_enabled",
        "KXF/InputField2_disabled", "KXF/InputField2_enabled", "KXF/Rect1_empty", "KXF/Rect1_filled",
        "KXF/Rect2_empty", "KXF/Rect2_filled", "KXF/Bevel1_empty", "KXF/Bevel1_filled", "KXF/Bevel2_empty",
        "KXF/Bevel2_filled", "KXF/Bevel3_empty", "KXF/Bevel3_filled"};
    // The colour is the outer loop and the size the inner one: 6 colours x 2 sizes give 12
    // entries, with 17 before 13 for each colour.
    for (const char* c : {"80808080", "FF00EE00", "FFFF0000", "FFFFFF00", "FF0000FF", "FFB0B0B0"})
        for (const char* size : {"[17,17]", "[13,13]"}) expected.push_back(std::string("KXF/Led_Round") + size + "#" + c);
    expected.push_back("KXF/Keyboard_ground");

    std::vector<std::string> loaded;
    for (const StockImages::Entry& e : theStockImages.Entries()) {
        loaded.push_back(e.spec);
        EXPECT_TRUE(e.picture) << e.spec;
    }
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(theStockImages.Background()->Width(), 8);   // no "BackGround": the framework's one
    // With no keyboard ground in any skin folder, the entry shares the page background and is not
    // left empty.
    EXPECT_EQ(theStockImages.Find("KXF/Keyboard_ground"), theStockImages.Background());
    EXPECT_EQ(theStockImages.Button(1, 2), theStockImages.Button(1, 1));
    // Colour numbers count from 0 in the order of the list above, so 2 is FFFF0000.
    EXPECT_EQ(theStockImages.LedRound(13, 2), theStockImages.Find("KXF/Led_Round[13,13]#FFFF0000"));
    EXPECT_EQ(theStockImages.LedRound(13, 2)->Width(), 13);   // sized even where no file exists
    EXPECT_EQ(theImageCache.Count(), 0u);                     // loaded without the cache

    // A skin's own page background is taken first.
    Write("Skins/Test", "BackGround", Solid(9, 6, 0xFF808080));
    Write("Skins/Test", "KXF/Keyboard_ground", Solid(4, 4, 0xFF808080));
    // Loading again replaces the whole table, so both fallbacks checked above now give way to the
    // skin's own files.
    LoadStockImages();
    EXPECT_EQ(theStockImages.Background()->Width(), 9);
    EXPECT_EQ(theStockImages.Find("KXF/Keyboard_ground")->Width(), 4);
}
