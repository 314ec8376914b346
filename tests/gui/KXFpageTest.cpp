// Pages: descriptor rows added, menus included, static trees flattened, the registry, and layout
// lines read as a table (good, long and bad) and applied over a list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"
#include "gui/Skin.h"
#include "platform/InitOrder.h"
#include "support/TempFolder.h"

namespace {

// A registered page whose Build runs the test's rows.
class BuiltPage : public KXFpage {
public:
    // Registering here makes the page findable by name for as long as it lives: the registry tests
    // below show the entry disappearing when the page is destroyed.
    explicit BuiltPage(const char* name) { Register(this, name); }
    void Build(KXFpage* target) override {
        ++builds;
        // Clears this page's own list, not the target's. When the page is included as a menu,
        // target is the including page and its rows stay; when target is this page, the rows of
        // the previous build go first.
        ClearDescriptors();
        // Some tests add their rows by hand and set no function; calling an empty std::function
        // would throw.
        if (build) build(target);
    }
    std::function<void(KXFpage*)> build;
    int builds = 0;
};

// A page registered by its static construction, before the entry point, as the program's are.
BuiltPage theStaticPage DRYER_INIT(INIT_PAGE_STARTUP){"StaticTestPage"};

// Lends the include tests a page stack; commands sent to it are dropped.
class HostWindow : public KXFwnd {
public:
    void OnCommand(int, intptr_t, bool) override {}
};

} // namespace

TEST(PageRows, ThreeRowsStepAlongWithNumberedNamesAndOneText) {
    KXFpage page;
    // After the page come the row count, the steps in x and y, the place, the size, the image, the
    // style, the first id and the name. The texts follow, and the closing null pointer ends them.
    // Row i sits at x = 1 + 1.5 * i, so the three rows land on 1, 2.5 and 4.
    KXFpage::AddDescriptors(&page, 3, 1.5, 0, 1, 2, 1, 1, "Icon", UI_KIND_BUTTON, 40, "N", "T", nullptr);
    ASSERT_EQ(page.m_DescriptorCount, 3);
    const double xs[] = {1, 2.5, 4};
    const char* names[] = {"N", "N+1", "N+2"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const WidgetDescriptor& r = page.m_Descriptors[i];
        // The count of 3 has been spent on making three rows, so each stored row stands for just
        // one widget.
        EXPECT_EQ(r.repeat, 1);
        EXPECT_DOUBLE_EQ(r.x, xs[i]);
        EXPECT_DOUBLE_EQ(r.y, 2);
        EXPECT_EQ(r.id, 40 + i);
        EXPECT_STREQ(r.name, names[i]);
        EXPECT_STREQ(r.text, "T");
        // The first row keeps the name as passed, while "N+1" and "N+2" had to be made for the
        // list, which therefore owns them. The shared text stays the caller's.
        EXPECT_EQ(r.nameOwned, i > 0 ? 1 : 0);
        EXPECT_EQ(r.textOwned, 0);
        EXPECT_STREQ(r.image, "Icon");
    }
    EXPECT_EQ(page.m_Descriptors[3].text, nullptr);   // the end row
}

TEST(PageRows, FurtherTextsGoToLaterRowsAndAnEmptyTextIsNotNull) {
    struct Case {
        const char* second;
        const char* expected;
    } cases[] = {{"U", "U"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        KXFpage page;
        // Two rows with two texts: the second row takes the second text even when it is empty.
        // Only a null pointer ends the texts, so "" must not make the row fall back to "T".
        KXFpage::AddDescriptors(&page, 2, 1, 0, 0, 0, 1, 1, nullptr, 0, 1, "N", "T", c.second, nullptr);
        EXPECT_STREQ(page.m_Descriptors[0].text, "T");
        EXPECT_STREQ(page.m_Descriptors[1].text, c.expected);
    }
}

TEST(PageRows, BeyondSixteenTextsAndAHundredRowsTheLimitsHold) {
    KXFpage page;
    const char* t[20];
    char buffers[20][8];
    // Every text is different, so a row's text tells which argument it came from.
    for (int i = 0; i < 20; ++i) {
        std::snprintf(buffers[i], sizeof buffers[i], "t%d", i);
        t[i] = buffers[i];
    }
    // Twenty rows with a text offered for each: rows 0 to 15 get their own, and rows 16 to 19 fall
    // back to the first one.
    KXFpage::AddDescriptors(&page, 20, 0, 1, 0, 0, 1, 1, nullptr, 0, 100, "N", t[0], t[1], t[2], t[3], t[4], t[5],
                            t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15], t[16], t[17], t[18],
                            t[19], nullptr);
    ASSERT_EQ(page.m_DescriptorCount, 20);
    EXPECT_STREQ(page.m_Descriptors[15].text, "t15");
    EXPECT_STREQ(page.m_Descriptors[16].text, "t0");   // the 17th text is not read
    EXPECT_STREQ(page.m_Descriptors[19].text, "t0");

    KXFpage many;
    KXFpage::AddDescriptors(&many, 250, 0, 0, 0, 0, 1, 1, nullptr, 0, 1, "M", "x", nullptr);
    EXPECT_EQ(many.m_DescriptorCount, KXFpage::MAX_REPEAT);
    // The last row is number 99 counted from 0, so the 250 rows asked for were cut to 100.
    EXPECT_STREQ(many.m_Descriptors[99].name, "M+99");
}

TEST(PageRows, TheListGrowsBy25AndAlwaysEndsInAZeroRow) {
    KXFpage page;
    for (int i = 0; i < 26; ++i) {
        KXFpage::AddDescriptors(&page, 1, 0, 0, i, 0, 1, 1, nullptr, 0, i + 1, "R", "r", nullptr);
        // Checked after each addition, because the end row has to move along with the list and
        // survive the growth of the array.
        ASSERT_EQ(page.m_Descriptors[page.m_DescriptorCount].text, nullptr);
    }
    // 26 rows and the end row need 27 places, which takes two steps of 25.
    EXPECT_EQ(page.m_DescriptorCapacity, 50);
    // A null first text stands for the empty one: it must not end the list early.
    KXFpage::AddDescriptors(&page, 1, 0, 0, 0, 0, 1, 1, nullptr, 0, 99, "Q", nullptr, nullptr);
    EXPECT_STREQ(page.m_Descriptors[26].text, "");
    page.ClearDescriptors();
    EXPECT_EQ(page.m_Descriptors, nullptr);
    EXPECT_EQ(page.m_DescriptorCount, 0);
    EXPECT_EQ(page.m_DescriptorCapacity, 0);
}

TEST(PageRegistry, PagesRegisterInOrderAndAreFoundByExactName) {
    // Pages made by static construction are already registered when the test runs, so the expected
    // slots are counted from the first free one. The registry ends at its first null entry.
    const int before = [] {
        int n = 0;
        while (thePageRegistry[n]) ++n;
        return n;
    }();
    {
        // The inner block ends the life of both pages before the checks that their entries are
        // gone.
        BuiltPage a("RegA"), b("RegB");
        EXPECT_EQ(thePageRegistry[before], &a);
        EXPECT_EQ(thePageRegistry[before + 1], &b);
        EXPECT_EQ(KXFpage::Find("RegB"), &b);
        EXPECT_EQ(KXFpage::Find("regb"), nullptr);
        EXPECT_EQ(KXFpage::Find("Reg"), nullptr);
        // The refused call must also leave the first name in place, which the next line checks.
        EXPECT_FALSE(KXFpage::Register(&a, "Again"));   // one page, one name
        EXPECT_STREQ(a.m_Name, "RegA");
    }
    EXPECT_EQ(thePageRegistry[before], nullptr);   // gone with the pages
    EXPECT_EQ(KXFpage::Find("RegA"), nullptr);
}

TEST(PageRegistry, APageRegisteredBeforeTheEntryPointIsFound) {
    // Slot 0 belongs to this page only while nothing else in the test program registers earlier;
    // another page constructed before it would shift it.
    EXPECT_EQ(thePageRegistry[0], &theStaticPage);
    EXPECT_EQ(KXFpage::Find("StaticTestPage"), &theStaticPage);
}

TEST(PageRegistry, SixtyThreePagesFitAndALongNameIsCut) {
    std::vector<std::unique_ptr<KXFpage>> pages;
    int registered = 0;
    while (thePageRegistry[registered]) ++registered;
    // Starts at the number already registered, so the total is 63 whatever was there before.
    for (int i = registered; i < 63; ++i) {
        pages.push_back(std::make_unique<KXFpage>());
        // The temporary string is gone after this statement, so the page has to keep its own copy
        // of the name.
        ASSERT_TRUE(KXFpage::Register(pages.back().get(), ("P" + std::to_string(i)).c_str()));
    }
    KXFpage extra;
    EXPECT_FALSE(KXFpage::Register(&extra, "Extra"));
    // The last of the 64 slots stays null, as loops over the registry stop at the first null
    // entry.
    EXPECT_EQ(thePageRegistry[63], nullptr);
    // Destroying the pages frees their slots, so the page refused above can now be registered.
    pages.clear();
    const std::string longName(80, 'L');
    ASSERT_TRUE(KXFpage::Register(&extra, longName.c_str()));
    // Of 80 characters 63 are kept, which with the terminating zero makes 64.
    EXPECT_EQ(std::strlen(extra.m_Name), 63u);
}

TEST(PageInclude, AMenuJoinsTheRowsSelectsAndIsStacked) {
    HostWindow host;
    BuiltPage main("IncMain"), menu("IncMenu");
    // The rows go to target, the page that includes the menu. They get the ids 16, 17 and 18.
    menu.build = [](KXFpage* target) {
        KXFpage::AddDescriptors(target, 3, 1, 0, 0, 7, 1, 1, nullptr, UI_KIND_BUTTON, 16, "ID_MENU", "A", "B", "C",
                                nullptr);
    };
    main.build = [&](KXFpage* target) {
        KXFpage::AddDescriptors(target, 1, 0, 0, 1, 1, 1, 1, nullptr, UI_KIND_BUTTON, 5, "ID_PLAY", "Play", nullptr);
        // The second argument is the id to select, here the menu's second button. The call returns
        // the included page, or null when no page has the name.
        EXPECT_EQ(main.IncludePage("IncMenu", 17), &menu);
        EXPECT_EQ(main.IncludePage("NoSuchMenu", 3), nullptr);
    };
    // The host must be known before Build runs, since including a menu pushes it onto the host's
    // stack.
    main.m_Host = &host;
    host.PushPage(&main);
    main.Build(&main);
    // One row of the page's own, then the three of the menu in the order they were added.
    ASSERT_EQ(main.m_DescriptorCount, 4);
    EXPECT_STREQ(main.m_Descriptors[0].name, "ID_PLAY");
    EXPECT_STREQ(main.m_Descriptors[2].name, "ID_MENU+1");
    EXPECT_EQ(main.m_Descriptors[2].id, 17);
    EXPECT_EQ(main.m_SelectedId, 17);            // the missing menu changed nothing
    EXPECT_EQ(menu.m_Descriptors, nullptr);      // the menu has no list of its own
    ASSERT_EQ(host.PageCount(), 2);
    EXPECT_EQ(host.PageAt(1), &menu);
}

TEST(PageInclude, APageThatIncludesItselfEnds) {
    HostWindow host;
    BuiltPage loop("IncLoop");
    // Target is this same page at every level, so each nested Build first clears the row added by
    // the level above it. The include depth limit ends the recursion, and the row of the deepest
    // level is the one left.
    loop.build = [&](KXFpage* target) {
        KXFpage::AddDescriptors(target, 1, 0, 0, 0, 0, 1, 1, nullptr, 0, 1, "R", "r", nullptr);
        target->IncludePage("IncLoop", 1);
    };
    loop.m_Host = &host;
    loop.Build(&loop);
    EXPECT_EQ(loop.m_DescriptorCount, 1);   // each level's Build cleared the list it shares
    // The test pushes nothing itself, so each entry on the stack stems from one include.
    EXPECT_EQ(host.PageCount(), KXFpage::MAX_INCLUDE_DEPTH);
}

TEST(PageFlatten, GroupsAndRepeatedRowsBecomeRowsAndCountsAgree) {
    // One place more than the rows filled in: the zeroed last element has a null text and ends the
    // tree.
    WidgetDescriptor group[3] = {};
    group[0].repeat = 3;
    group[0].dx = 1;
    group[0].x = 1;
    group[0].y = 1;
    group[0].id = 50;
    group[0].name = "ID_G";
    // The parts between the bars are dealt out to the repeated rows: three rows get "a", "b" and
    // an empty text. A text without a bar, like "same" below, goes to each row whole.
    group[0].text = "a|b";
    group[1].repeat = 1;
    group[1].x = 2;
    group[1].y = 3;
    group[1].id = 60;
    group[1].name = "ID_ONE";
    group[1].text = "one";
    WidgetDescriptor tree[3] = {};
    tree[0].repeat = 2;
    tree[0].dy = 0.5;
    tree[0].id = 10;
    tree[0].name = "ID_T";
    tree[0].text = "same";
    // A group row makes no widget. Its text pointer leads to another array of rows, its x and y
    // are added to theirs, and its id becomes the page's selected id.
    tree[1].style = GROUP_ROW;
    tree[1].id = 7;
    tree[1].x = 10;
    tree[1].y = 20;
    tree[1].text = reinterpret_cast<const char*>(group);

    KXFpage page;
    page.m_StaticTree = tree;
    // Without a destination the call only counts: 2 rows of the tree, 3 repeated ones and 1 single
    // one from the group.
    EXPECT_EQ(KXFpage::Flatten(&page, tree, nullptr, 0, 0), 6);
    page.Load();   // no skin layout file: the rows as flattened
    ASSERT_EQ(page.m_DescriptorCount, 6);
    const WidgetDescriptor* r = page.m_Descriptors;
    EXPECT_STREQ(r[1].name, "ID_T+1");
    EXPECT_DOUBLE_EQ(r[1].y, 0.5);
    EXPECT_STREQ(r[1].text, "same");
    EXPECT_EQ(r[2].id, 50);
    // The group's offset of 10 plus the row's own x of 1; the next repeat adds its step of 1 and
    // gives 12.
    EXPECT_DOUBLE_EQ(r[2].x, 11);
    EXPECT_DOUBLE_EQ(r[3].x, 12);
    EXPECT_STREQ(r[3].text, "b");
    EXPECT_STREQ(r[4].text, "");          // past the last part
    EXPECT_STREQ(r[4].name, "ID_G+2");
    EXPECT_DOUBLE_EQ(r[5].x, 12);         // a single row moved by the group's offsets
    EXPECT_DOUBLE_EQ(r[5].y, 23);
    EXPECT_EQ(page.m_SelectedId, 7);
    EXPECT_EQ(r[6].text, nullptr);
}

TEST(LayoutLine, LinesAreReadWithBounds) {
    // 63 characters is the longest name accepted, and 111 the longest style word; one more makes
    // the whole line fail instead of being cut.
    const std::string name63(63, 'n'), name64(64, 'n');
    const std::string style111(111, 's'), style112(112, 's');
    // A line holds a name, four numbers and a style word, split by blanks or tabs, and text after
    // these is ignored. The style word is required, with "-" for none, and a number must fill its
    // whole word, so "3.5mm" fails.
    struct Case {
        std::string line;
        bool ok;
        float x;
    } cases[] = {
        {"ID_PLAY 6.5 5 1.5 1 UI_CENTER|UI_FONT_BIG", true, 6.5f},
        {"  ID_PLAY\t1e0 2 3 4 -  trailing", true, 1.0f},
        {name63 + " 1 2 3 4 -", true, 1},
        {name64 + " 1 2 3 4 -", false, 0},
        {"ID 1 2 3 4 " + style111, true, 1},
        {"ID 1 2 3 4 " + style112, false, 0},
        {"ID 1 2 3 4", false, 0},
        {"ID 1 2 x 4 -", false, 0},
        {"ID 1 2 3.5mm 4 -", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        LayoutLine l;
        EXPECT_EQ(ParseLayoutLine(c.line, l), c.ok);
        // A refused line promises nothing about the fields, so x is compared only for accepted
        // ones.
        if (c.ok) {
            EXPECT_FLOAT_EQ(l.x, c.x);
        }
    }
}

TEST(LayoutLine, StyleNamesSetTheirBitsAndNeverClearFlags) {
    // Alignment and font are choices: a new name replaces the old value, as UI_CENTER does
    // UI_LEFT. Flags such as UI_SHADOW are only added. "-", unknown words and names in the wrong
    // case change nothing, and the words after an unknown one still count.
    struct Case {
        uint32_t style;
        const char* word;
        uint32_t expected;
    } cases[] = {
        {UI_LEFT | UI_FONT_SMALL, "UI_CENTER|UI_FONT_BIG", UI_CENTER | UI_FONT_BIG},
        {UI_SHADOW, "UI_SHADOW", UI_SHADOW},
        {UI_SHADOW | UI_KIND_BUTTON, "-", UI_SHADOW | UI_KIND_BUTTON},
        {0, "UI_SMALL|nonsense|UI_ICON_RIGHT", UI_SMALL | UI_ICON_RIGHT},
        {UI_RIGHT, "UI_BOTTOMLEFT", UI_BOTTOMLEFT},
        {UI_FONT_HUGE, "UI_FONT_DEFAULT", UI_FONT_DEFAULT},
        {0, "ui_center", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ApplyLayoutStyles(c.style, c.word), c.expected);
    }
}

TEST(LayoutFile, TheFirstNamedRowMovesAndReadingStopsAtABadLine) {
    KXFpage page;
    // A group frame named like the widget after it: never matched.
    KXFpage::AddDescriptors(&page, 1, 0, 0, 0, 0, 2, 2, nullptr, UI_KIND_FRAME, 0, "ID_PLAY", "", nullptr);
    KXFpage::AddDescriptors(&page, 1, 0, 0, 1, 1, 1, 1, nullptr, UI_KIND_BUTTON | UI_SHADOW, 5, "ID_PLAY", "", nullptr);
    KXFpage::AddDescriptors(&page, 1, 0, 0, 1, 1, 1, 1, nullptr, 0, 6, "ID_PLAY", "", nullptr);
    KXFpage::AddDescriptors(&page, 1, 0, 0, 3, 3, 1, 1, nullptr, 0, 7, "ID_LATER", "", nullptr);
    // Blank lines and names without a row are passed over, while a line that can't be read ends
    // the reading. What was applied before it stays.
    page.ApplyLayoutText("ID_PLAY 6.5 5 1.5 1 UI_CENTER|UI_FONT_BIG\n"
                         "\n"
                         "ID_NOBODY 1 1 1 1 -\n"
                         "ID_PLAY 0.1 0.2 0.3 0.4 -\n"
                         "broken line\n"
                         "ID_LATER 9 9 9 9 -\n");
    const WidgetDescriptor* r = page.m_Descriptors;
    EXPECT_DOUBLE_EQ(r[0].x, 0);
    // The file's numbers are read as float and widened to double, so the expected value needs the
    // f: 0.1f and 0.1 differ as doubles.
    EXPECT_DOUBLE_EQ(r[1].x, 0.1f);   // the second line for the name wins over the first: same row
    EXPECT_DOUBLE_EQ(r[1].h, 0.4f);
    // The second line's "-" keeps the alignment and font set by the first, and the button kind and
    // shadow come from the row itself.
    EXPECT_EQ(r[1].style, UI_KIND_BUTTON | UI_SHADOW | UI_CENTER | UI_FONT_BIG);
    EXPECT_DOUBLE_EQ(r[2].x, 1);      // only the first row of a name
    EXPECT_DOUBLE_EQ(r[3].x, 3);      // after the bad line nothing is read
}

TEST(LayoutFile, TheSkinsLayoutFolderHoldsThePagesFile) {
    TempFolder dir("layout");
    ASSERT_TRUE(dir.Made());
    ScopedChdir cwd;
    // The skin path below is relative, so the test has to run inside its own folder.
    ASSERT_TRUE(cwd.Enter(dir.Path()));
    // The skin is shared by the whole test program and is put back at the end. An ASSERT failing
    // in between would return without doing so.
    const KXFskin saved = theSkin;
    theSkin.SetSkin("LayoutSkin", false);
    std::filesystem::create_directories("Skins/LayoutSkin/Layout");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Load reads it. Its name is the page's name.
    std::ofstream("Skins/LayoutSkin/Layout/Shown.pld") << "ID_PLAY 4 5 6 7 UI_SHADOW\n";

    struct Case {
        const char* name;
        double x;
        uint32_t style;
    } cases[] = {{"Shown", 4, UI_SHADOW}, {"Missing", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltPage page(c.name);
        KXFpage::AddDescriptors(&page, 1, 0, 0, 1, 1, 1, 1, nullptr, 0, 5, "ID_PLAY", "", nullptr);
        // Here Load keeps the rows added by hand and lays the file over them; with no file for
        // "Missing" the row stays at x = 1.
        page.Load();
        EXPECT_DOUBLE_EQ(page.m_Descriptors[0].x, c.x);
        EXPECT_EQ(page.m_Descriptors[0].style, c.style);
    }
    theSkin = saved;
}
