// The list pop-up: its geometry as a table (no items included), paging in scroll mode, and a
// press to the result and the parameter's value, through ChooseFromList as the widgets call it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DialogRig.h"
#include "framework/Parm.h"
#include "gui/KXFpopup.h"

TEST(PopupLayout, ColumnsRowsScrollAndPlaceOnThePanel) {
    struct Case {
        const char* name;
        int x, y, w, pw, ph, n, r, tw, iw;
        // expected
        int rows, columns, columnWidth;
        bool scroll;
        int pages;
        int listLeft, listTop, listRight, listBottom, titleTop;
    } cases[] = {
        // 30 items of 35 px on 480 px: G = 11, three columns of 120 (widest item 100 + 20); the
        // list would end at 460, below 450, so it moves up.
        {"three columns", 100, 50, 200, 800, 480, 30, 35, 50, 100, 11, 3, 120, false, 1, 100, 65, 460, 450, 40},
        // Only two columns fit on 400 px: one column in three pages.
        {"scroll mode", 100, 50, 80, 400, 480, 30, 35, 50, 100, 11, 1, 120, true, 3, 100, 65, 220, 450, 40},
        // A few items: one column, at least as wide as the widget.
        {"one column takes the widget's width", 100, 50, 200, 800, 480, 5, 35, 50, 100, 5, 1, 200, false, 1, 100, 75,
         300, 250, 50},
        {"no items: no columns", 100, 50, 200, 800, 480, 0, 35, 50, 100, 0, 0, 120, false, 1, 100, 75, 100, 75, 50},
        // Moved left to end at 790, and up to end at 450 with the title above.
        {"kept on the panel", 700, 300, 90, 800, 480, 6, 35, 40, 80, 6, 1, 100, false, 1, 690, 240, 790, 450, 215},
        // In scroll mode the scroll column stays on the panel too.
        {"scroll column kept on the panel", 300, 50, 80, 400, 480, 30, 35, 50, 100, 11, 1, 120, true, 3, 230, 65, 350,
         450, 40},
        {"a title wider than the items", 100, 50, 50, 800, 480, 2, 35, 150, 60, 2, 1, 170, false, 1, 100, 75, 270, 145,
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PopupLayout L = LayoutPopup(c.x, c.y, c.w, 40, c.pw, c.ph, c.n, c.r, c.tw, c.iw);
        EXPECT_EQ(L.rows, c.rows);
        EXPECT_EQ(L.columns, c.columns);
        EXPECT_EQ(L.columnWidth, c.columnWidth);
        EXPECT_EQ(L.scroll, c.scroll);
        EXPECT_EQ(L.pages, c.pages);
        EXPECT_EQ(L.listLeft, c.listLeft);
        EXPECT_EQ(L.listTop, c.listTop);
        EXPECT_EQ(L.listRight, c.listRight);
        EXPECT_EQ(L.listBottom, c.listBottom);
        EXPECT_EQ(L.titleTop, c.titleTop);
        EXPECT_EQ(L.titleBottom, L.listTop);
        EXPECT_EQ(L.titleLeft, L.listLeft);
        EXPECT_EQ(L.titleRight, L.listRight);
    }
}

namespace {

const char* const kModes[] = {"Off", "Slow", "Fast", "Auto", nullptr};

class Popup : public DialogRig {
protected:
    void SetUp() override {
        DialogRig::SetUp();
        ShowRows({Row(ID_MODE, "ID_MODE", Px(100), Px(100), Px(200), Px(60), UI_KIND_BUTTON | UI_FONT_MEDIUM, "Mode")});
    }
    KXFwidget& Field() { return dialogLink[ID_MODE]; }
    // ChooseFromList at the field with one tap at (x, y) scripted into its loop.
    int ChooseWithTapAt(int x, int y, Parm* parm) {
        ScriptTapAt(x, y, 50);
        return WithScriptEnd(200, [&] { return KXFwidget::ChooseFromList(&Field(), "Mode", kModes, parm, 35); });
    }
    // The centre of item i of a one-column list at the field: the list starts 25 px below it.
    plat::Point Item(int i) const { return {150, 100 + 25 + 35 * i + 17}; }

    enum { ID_MODE = 40 };
};

} // namespace

TEST_F(Popup, APressChoosesAnItemOrNothing) {
    EXPECT_EQ(ChooseWithTapAt(Item(2).x, Item(2).y, nullptr), 3);   // index + 1
    EXPECT_EQ(ChooseWithTapAt(Item(0).x, Item(0).y, nullptr), 1);
    EXPECT_EQ(ChooseWithTapAt(600, 400, nullptr), 0);                // outside the list
    EXPECT_EQ(ChooseWithTapAt(Item(4).x, Item(4).y, nullptr), 0);    // below the last item
}

TEST_F(Popup, WithAParameterTheResultTellsAChange) {
    Parms registry(nullptr, false);
    uint8_t mode = 0;
    Parm parm("Settings.Mode", uint8_t(0), uint8_t(1), uint8_t(3), &mode, 0, kModes, "%.0lf", &registry);
    ASSERT_EQ(mode, 1);
    EXPECT_EQ(ChooseWithTapAt(Item(2).x, Item(2).y, &parm), 1);
    EXPECT_EQ(mode, 2);
    EXPECT_STREQ(parm.GetText(true), "Fast");
    EXPECT_EQ(ChooseWithTapAt(Item(2).x, Item(2).y, &parm), 0);      // the same item: no change
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(ChooseWithTapAt(600, 400, &parm), 0);                  // nothing chosen, nothing changed
    EXPECT_EQ(mode, 2);
}

TEST_F(Popup, AButtonWithOptionsChoosesThroughThePopup) {
    Parms registry(nullptr, false);
    uint8_t mode = 0;
    Parm parm("Settings.Mode", uint8_t(0), uint8_t(0), uint8_t(3), &mode, 0, kModes, "%.0lf", &registry);
    Field().m_Parm = &parm;
    Down(Centre(Field()).x, Centre(Field()).y);
    ScriptTapAt(Item(3).x, Item(3).y, 100);
    Step(300);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(Count("changed"), 1);
    EXPECT_EQ(Count("command 40"), 1);
    Field().m_Parm = nullptr;
}

TEST_F(Popup, NoItemsShowNoColumnsAndGiveZero) {
    const char* const none[] = {nullptr};
    KXFpopup popup(Field(), "Empty", none, nullptr, 35);
    EXPECT_EQ(popup.m_Count, 0);
    EXPECT_EQ(popup.m_Columns, 0);
    EXPECT_EQ(popup.m_Rows, 0);
    ScriptTapAt(popup.m_ListLeft + 5, popup.m_ListTop + 5, 20);
    bool quit = true;
    EXPECT_EQ(WithScriptEnd(100,
                            [&] {
                                const int result = tree.RunModalLoop(popup);
                                quit = tree.Quitting();
                                return result;
                            }),
              0);
    EXPECT_FALSE(quit);   // closed by the press
}

TEST_F(Popup, ScrollModePagesWithinItsItems) {
    dialogLink.m_PanelWidth = 400;   // two columns would not fit
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back("Item number " + std::to_string(i) + " with a longer text");
    std::vector<const char*> items;
    for (const std::string& t : texts) items.push_back(t.c_str());
    items.push_back(nullptr);
    Field().m_X = 100;
    Field().m_W = 80;
    KXFpopup popup(Field(), "", items.data(), nullptr, 35);
    ASSERT_EQ(popup.m_Scroll, 1);
    EXPECT_EQ(popup.m_Rows, 11);
    EXPECT_EQ(popup.m_Pages, 3);
    const int sx = popup.m_ListRight + 20;
    auto press = [&](int y, int64_t at) { ScriptTapAt(sx, y, at); };
    const int down = popup.m_ListBottom - 20, up = popup.m_ListTop + 20;
    std::vector<int> firsts;
    // Down three times (the last does nothing), then up three times (the last does nothing).
    for (int i = 0; i < 6; ++i) press(i < 3 ? down : up, 20 + 60 * i);
    for (int i = 0; i < 6; ++i) {
        Step(60);
        firsts.push_back(popup.m_First);
    }
    EXPECT_EQ(firsts, (std::vector<int>{11, 22, 22, 11, 0, 0}));
    EXPECT_TRUE(popup.Visible());   // paging never closes it
    ScriptTapAt(popup.m_ListLeft + 10, popup.m_ListTop + 35 + 10, 10);   // item 1 of the first page
    EXPECT_EQ(RunScripted(popup, 100), 2);
}
