// The skin: "Fonts.txt", the skin change, and the default skin that the build generates.
#include "gui/Skin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "framework/Log.h"

#include "SkinRig.h"

// A line needs a key, a face and a height above zero. A run of commas counts as one separator, so
// an empty field cannot be written: "BIG,,DejaVu Sans,,,24" reads the same as with single commas.
TEST(FontsTxt, LinesSplitAtCommaRuns) {
    struct Case {
        const char* line;
        bool ok;
        const char* key;
        const char* face;
        int height;
    } cases[] = {
        {"BIG,DejaVu Sans,32", true, "BIG", "DejaVu Sans", 32},
        {"BIG,,DejaVu Sans,,,24", true, "BIG", "DejaVu Sans", 24},
        {",TINY,Face, 12", true, "TINY", "Face", 12},      // leading separators, a blank before the number
        {"SMALL,Face,18px", true, "SMALL", "Face", 18},    // anything after the digits is ignored
        {"SMALL,Face,18,extra", true, "SMALL", "Face", 18},
        {"BIG,DejaVu Sans", false, "", "", 0},             // only a key and a face
        {"BIG", false, "", "", 0},
        {"BIG,Face,high", false, "", "", 0},               // no number
        {"BIG,Face,0", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh FontLine for each row keeps the values of an earlier line from passing for this
        // one's result.
        FontLine f;
        ASSERT_EQ(ParseFontLine(c.line, f), c.ok);
        // After a refused line the fields are not looked at; callers may use them only when the
        // parser returned true.
        if (!c.ok) continue;
        EXPECT_EQ(f.key, c.key);
        EXPECT_EQ(f.face, c.face);
        EXPECT_EQ(f.height, c.height);
    }
    // Keys match exactly. Lower case or a trailing blank gives -1, which means no slot and must
    // not be used as an index into theFonts.
    EXPECT_EQ(FontSlotOfKey("DEFAULT"), 0);
    EXPECT_EQ(FontSlotOfKey("BIG"), 4);
    EXPECT_EQ(FontSlotOfKey("NONE"), 7);
    EXPECT_EQ(FontSlotOfKey("big"), -1);
    EXPECT_EQ(FontSlotOfKey("BIG "), -1);
}

using Skin = SkinRig;

TEST_F(Skin, FontsTxtFillsTheSlotsItNames) {
    // The slots are emptied first, so a valid font below can only have come from this table.
    for (plat::Font& f : theFonts) f = plat::Font();
    const std::string longFace(200, 'Q');
    // The lines end in CR and LF, as a file edited on Windows does, and the CR must reach neither
    // the height nor the logged text.
    WriteText("Skins/Test/Fonts.txt",
              "BIG,DejaVu Sans,20\r\n"
              "SMALL,DejaVu Sans\r\n"          // too few fields: skipped
              "medium,DejaVu Sans,22\r\n"      // not a key: ignored
              "\r\n"
              "HUGE," + longFace + ",40\r\n"   // read whole, however long
              "BIG,DejaVu Sans,30\r\n");      // the later line for a key wins
    // The log may hold lines from before this test, so only those counted from here on are
    // compared.
    const int32_t mark = theLog.WriteCount();
    theSkin.LoadSkinFonts();
    std::vector<std::string> logged;
    for (int32_t n = mark; n < theLog.WriteCount(); ++n) logged.emplace_back(theLog.Entry(n).text);
    // The list is compared whole: only the line with too few fields is reported. The unknown key
    // and the blank line pass in silence.
    EXPECT_EQ(logged, std::vector<std::string>{"Fonts.txt: line skipped: SMALL,DejaVu Sans"});
    ASSERT_TRUE(theFonts[4].Valid());
    EXPECT_EQ(theFonts[4].Height(), 30);
    ASSERT_TRUE(theFonts[5].Valid());
    // A face name of 200 letters that matches no real font still gives a valid font of the height
    // asked.
    EXPECT_EQ(theFonts[5].Height(), 40);
    // Slots that no accepted line names stay as they were, here empty.
    EXPECT_FALSE(theFonts[2].Valid());
    EXPECT_FALSE(theFonts[3].Valid());
    EXPECT_FALSE(theFonts[0].Valid());

    // No table in the skin: every slot stays as it is.
    const plat::Font big = theFonts[4];
    theSkin.SetSkin("Other", false);
    theSkin.LoadSkinFonts();
    EXPECT_EQ(theFonts[4], big);
}

// The second argument of SetSkin says whether there is a window to reload for. Without one only
// the names and folders change; with one the image cache is emptied and the stock pictures and
// fonts are loaded again.
TEST_F(Skin, SetSkinChoosesFoldersAndReloadsOnlyWithAWindow) {
    Write("Skins/Default", "KXF/BackGround", Solid(8, 6, 0xFF808080));
    Write("Skins/Other", "BackGround", Solid(12, 6, 0xFF808080));
    WriteText("Skins/Other/Fonts.txt", "DEFAULT,DejaVu Sans,17\n");
    Write("Skins/Default", "pic", Solid(2, 2, 0xFF808080));
    const KXFbitmapPtr held = LoadSkinImage("pic");

    // A null name selects the default skin. The result is false because nothing was reloaded, not
    // because the name was refused.
    EXPECT_FALSE(theSkin.SetSkin(nullptr, false));
    EXPECT_EQ(theSkin.m_SkinName, "Default");
    EXPECT_EQ(theSkin.m_SkinFolder, "Skins/Default");
    EXPECT_EQ(theSkin.m_DefaultSkinFolder, "Skins/Default");
    EXPECT_EQ(theImageCache.Count(), 1u);   // no window yet: nothing reloaded
    EXPECT_TRUE(theStockImages.Entries().empty());

    // Slot 0 is emptied so that the height of 17 below proves that the change itself read the new
    // skin's table.
    theFonts[0] = plat::Font();
    EXPECT_TRUE(theSkin.SetSkin("Other", true));
    EXPECT_EQ(theSkin.m_SkinFolder, "Skins/Other");
    EXPECT_EQ(theImageCache.Count(), 0u);
    EXPECT_EQ(held->Width(), 2);   // still the holder's
    ASSERT_TRUE(theStockImages.Background());
    // Width 12 is the new skin's own background; 8 would mean that the default skin's fallback had
    // been used.
    EXPECT_EQ(theStockImages.Background()->Width(), 12);
    ASSERT_TRUE(theFonts[0].Valid());
    EXPECT_EQ(theFonts[0].Height(), 17);

    // KXFdc's stock frames come from the new stock pictures.
    EXPECT_TRUE(theStockImages.Find("KXF/Bevel1_empty"));
}

#ifdef DRYER_PROGRAM_FOLDER
TEST_F(Skin, GeneratedDefaultSkinHoldsEveryPicture) {
    // The skin folders are relative to the working directory, so the test leaves the rig's
    // temporary folder and enters the real program folder before it sets the skin.
    ASSERT_TRUE(m_Cwd.Leave());
    ScopedChdir program(DRYER_PROGRAM_FOLDER);
    ASSERT_TRUE(program.Entered());
    theSkin.SetSkin("Default", true);

    // A missing picture loads as a transparent one of the size asked, so neither a pointer nor a
    // size proves that a file was read. One pixel with some alpha does.
    auto visible = [](const KXFbitmap& p) {
        for (int y = 0; y < p.Height(); ++y)
            for (int x = 0; x < p.Width(); ++x)
                if (plat::AlphaOf(p.At(x, y)) > 0) return true;
        return false;
    };
    // Every stock picture, from its file: nine-slices big enough for two 12-px corners and a middle.
    for (const StockImages::Entry& e : theStockImages.Entries()) {
        SCOPED_TRACE(e.spec);
        // Size and colour are stripped because the file is named by the first part of the spec
        // alone.
        const std::string name = ParseImageSpec(e.spec).name;
        // The page background may come from "KXF/BackGround" instead, so a file of this exact name
        // is not required.
        if (e.spec != "BackGround") {
            EXPECT_EQ(access(FindSkinImageFile(name).c_str(), R_OK), 0);
        }
        ASSERT_FALSE(e.picture->Empty());
        EXPECT_TRUE(visible(*e.picture));
        for (const char* nine : {"Button1", "Button2", "InputField", "Rect", "Bevel", "Scrollbar_container", "Popup_frame"})
            if (e.spec.find(nine) != std::string::npos) {
                // Two corners of 12 pixels and at least one pixel between them: 12 + 12 + 1 = 25.
                // The name is matched as a part of the spec, so "Rect" covers both the empty and
                // the filled frames.
                EXPECT_GE(e.picture->Width(), 25);
                EXPECT_GE(e.picture->Height(), 25);
            }
    }
    ASSERT_TRUE(theStockImages.Background());
    EXPECT_EQ(theStockImages.Background()->GetSize(), (plat::Size{800, 480}));

    // The pictures that the screens, dialogs and keyboard name.
    for (const char* spec : {"KXF/Icon_OK[40,40]", "KXF/Icon_Cancel[40,40]", "KXF/Keyboard_enter", "KXF/Keyboard_bks",
                             "KXF/Floating_ground", "Led_Round[17,17]#FFA0A0A0", "Initialize", "Maintenance", "Emergency",
                             "Icon_Lock[50,50]", "Icon_ModeManual[50,50]", "Icon_ModeAuto[44,44]", "Icon_Pause_Line",
                             "Icon_Info", "Icon_Settings", "Icon_Maint", "Icon_Back", "Icon_Parameters",
                             "arrow-red-right[80,35]", "fan_icon_on[64,64]", "fan_icon_off[64,64]", "fan_icon_on[80,80]",
                             "fan_icon_off[80,80]", "Arrow16[64,30]", "Arrow_left", "Arrow_right", "Tree_Open",
                             "Tree_Closed", "BootGround-800x480", "BKGIncorsatura1", "BKGIncorsatura2", "BKGIncorsatura3",
                             "BKGIncorsatura4", "BKGSoloCarta"}) {
        SCOPED_TRACE(spec);
        // The search returns a path even when nothing is there, so the file itself is tested.
        EXPECT_EQ(access(FindSkinImageFile(ParseImageSpec(spec).name).c_str(), R_OK), 0);
        const KXFbitmapPtr p = LoadSkinImage(spec, true, false);
        ASSERT_TRUE(p);
        ASSERT_GE(p->Width(), 12);
        ASSERT_GE(p->Height(), 12);
        EXPECT_TRUE(visible(*p));
    }
    // These fill the whole screen and are named without a size, so the files themselves have to be
    // 800 x 480.
    for (const char* name : {"BootGround-800x480", "BKGIncorsatura1", "BKGSoloCarta"})
        EXPECT_EQ(LoadSkinImage(name)->GetSize(), (plat::Size{800, 480})) << name;

    // Every caption slot holds a font, from the skin's own font files.
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(theFonts[slot].Valid()) << slot;
    EXPECT_EQ(access("Skins/Default/Fonts/DejaVuSans.ttf", R_OK), 0);
}
#endif
