/*
 * Checks how a language table is read from Languages.csv in the working directory and how
 * Translate replaces the <key> parts of a text from it. The fixture gives each test a temporary
 * folder and a new application object; a test writes its table through Load, then asks for texts
 * through T. The selected language stays in the application object, so calls of T build on one
 * another. Faulty or oversized tables are checked by their log lines as well as by the resulting
 * texts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/KXFapp.h"
#include "framework/Localisation.h"
#include "framework/Log.h"
#include "platform/Utf8.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// True for exactly one matching entry, so a warning that is repeated fails just like one that is
// absent.
bool LoggedSince(int32_t from, const std::string& needle) {
    int n = 0;
    for (int32_t i = from; i < theLog.WriteCount(); ++i)
        n += std::string(theLog.Entry(i).text).find(needle) != std::string::npos;
    return n == 1;
}

// Each test runs in a fresh folder with its own application object.
class LocalisationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Dir.Made());
        ASSERT_TRUE(m_Inside.Enter(m_Dir.Path()));
        m_App = std::make_unique<KXFapp>();
    }
    void TearDown() override {
        // The application goes first, then the process leaves the folder, and only then is the
        // folder removed.
        m_App.reset();
        EXPECT_TRUE(m_Inside.Leave());
        EXPECT_TRUE(m_Dir.Remove());
    }

    bool Load(const std::string& csv) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is read. Binary mode keeps line ends and a byte order mark as given.
        std::ofstream("Languages.csv", std::ios::binary) << csv;
        return m_App->LoadLanguages();
    }

    std::wstring T(const char* text, int language = -1, uint32_t* colour = nullptr) {
        // The default of -1 keeps the current language; any other choice also holds for later
        // calls.
        if (language >= 0) m_App->SelectLanguage(language);
        wchar_t buf[512];
        uint32_t c = m_App->Translate(text, buf, 512);
        if (colour) *colour = c;
        return buf;
    }

    TempFolder m_Dir{"loc-"};
    ScopedChdir m_Inside;
    std::unique_ptr<KXFapp> m_App;
};

// The first row gives the codes, the second the names, and each later row a key with its texts.
// The whole first field is the key, so "Start#2" and "Start" are separate entries although both
// read "Start" in the first language.
const char* const kTable =
    "EN,IT\n"
    "English,Italiano\n"
    "Retry,Riprova\n"
    "Start#2,Avvio\n"
    "Start,Inizio\n"
    "Empty,\n"
    "Lines,Riga uno|riga due\n"
    "Stop;Ferma,\n"
    "\n"
    "Temperature °C,Temperatura °C\n";

TEST_F(LocalisationTest, TranslatesKeysOfTheTable) {
    ASSERT_TRUE(Load(kTable));
    EXPECT_EQ(m_App->m_LanguageCount, 2);
    EXPECT_STREQ(m_App->m_LanguageCodes[0], "<EN>");
    EXPECT_STREQ(m_App->m_LanguageCodes[1], "<IT>");
    // A null pointer ends the list of codes.
    EXPECT_EQ(m_App->m_LanguageCodes[2], nullptr);
    EXPECT_STREQ(m_App->m_LanguageNames[1], L"Italiano");
    struct Case {
        const char* text;
        int language;
        const wchar_t* expected;
    } cases[] = {
        {"<Retry>", 1, L"Riprova"},
        {"<Retry>", 0, L"Retry"},
        {"<EN>", 1, L"English"},
        {"<IT>", 0, L"Italiano - IT"},
        {"<Start#2>", 0, L"Start"},                 // '#' ends the first text, not the key
        {"<Start#2>", 1, L"Avvio"},
        {"<Start>", 1, L"Inizio"},
        {"<Empty>", 1, L"Empty"},                   // an empty field takes the first text
        {"<Lines>", 1, L"Riga uno\nriga due"},
        {"<Stop;Ferma>", 0, L"Stop"},               // ';' ends the first text and starts the next
        {"<Stop;Ferma>", 1, L"Ferma"},
        {"<Temperature °C>", 1, L"Temperatura \u00B0C"},
        {"<Retry> or <Start>: |a|", 1, L"Riprova or Inizio: |a|"},   // '|' outside keys stays
        {"Kp/Ki:", 1, L"Kp/Ki:"},
        {"", 1, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T(c.text, c.language), c.expected) << c.text << " in language " << c.language;
}

TEST_F(LocalisationTest, EmptyFieldsFallBackToTheFirstTextWithItsLineBreaks) {
    // Comma and semicolon both separate languages in the head rows. The Door row leaves the second
    // language empty, and the Short row stops before the third.
    ASSERT_TRUE(Load("EN;DE,FR\nEnglish;Deutsch,Français\n"
                     "Door|open#x,,Porte|ouverte\n"
                     "Short,Kurz\n"));
    ASSERT_EQ(m_App->m_LanguageCount, 3);
    EXPECT_STREQ(m_App->m_LanguageNames[2], L"Fran\u00E7ais");
    // The text ends at '#', and '|' becomes a line break: "Door|open#x" shows as "Door" and "open"
    // on two lines.
    EXPECT_EQ(T("<Door|open#x>", 0), L"Door\nopen");
    EXPECT_EQ(T("<Door|open#x>", 1), L"Door\nopen");
    EXPECT_EQ(T("<Door|open#x>", 2), L"Porte\nouverte");
    EXPECT_EQ(T("<Short>", 2), L"Short");       // a missing field too
    EXPECT_EQ(T("<FR>", 0), L"Fran\u00E7ais - FR");
}

TEST_F(LocalisationTest, CheckModeColoursMarkUntranslatedTexts) {
    ASSERT_TRUE(Load(kTable));
    // In check mode 0x010101 means that all keys were found, 0x64A0 that the text has no key, and
    // 255 that a key is missing or a '<' is never closed. One missing key outweighs the found
    // ones. With the mode off the texts are the same and the colour is 0.
    struct Case {
        const char* text;
        const wchar_t* expected;
        uint32_t colour;
    } cases[] = {
        {"<Retry>", L"Riprova", 0x010101},
        {"<Retry>: <Start>", L"Riprova: Inizio", 0x010101},
        {"Kp/Ki:", L"Kp/Ki:", 0x64A0},
        {"a|b", L"a|b", 0x64A0},
        {"<FieldBus>|<Node not found>", L"FieldBus|Node not found", 255},
        {"<Retry> <Node|missing>", L"Riprova Node\nmissing", 255},
        {"a < b", L"a < b", 255},                              // '<' without '>'
        {"<Retry> then <broken", L"<Retry> then <broken", 255},  // all of it unchanged
    };
    m_App->SelectLanguage(1);
    for (bool check : {false, true}) {
        m_App->m_CheckLocalization = check;
        for (const Case& c : cases) {
            // Starts at a value that no case expects, so it cannot pass for a result.
            uint32_t colour = 1234;
            EXPECT_EQ(T(c.text, -1, &colour), c.expected) << c.text;
            EXPECT_EQ(colour, check ? c.colour : 0u) << c.text;
        }
    }
}

TEST_F(LocalisationTest, WithoutATableKeysShowAsThemselves) {
    // The folder is fresh, so there is no Languages.csv to read.
    EXPECT_FALSE(m_App->LoadLanguages());
    m_App->SelectLanguage(2);
    EXPECT_EQ(m_App->m_CurrentLanguage, 0);
    m_App->m_CheckLocalization = true;
    uint32_t colour = 0;
    EXPECT_EQ(T("<FieldBus>|<Node not found>", -1, &colour), L"FieldBus|Node not found");
    EXPECT_EQ(colour, 255u);
    // Even without a table a '|' inside a key becomes a line break, while the one between two keys
    // above stays.
    EXPECT_EQ(T("<Press|here>"), L"Press\nhere");

    // A table that names no language is no table.
    int32_t before = theLog.WriteCount();
    // The first row holds nothing but separators and so yields no code; the load then fails,
    // whatever the later rows contain.
    EXPECT_FALSE(Load(",;,\nNothing\nRetry,Riprova\n"));
    EXPECT_TRUE(LoggedSince(before, "names no language"));
    EXPECT_EQ(m_App->m_LanguageCount, 0);
    EXPECT_EQ(T("<Retry>"), L"Retry");
}

TEST_F(LocalisationTest, SelectLanguageStaysWithinTheTable) {
    ASSERT_TRUE(Load(kTable));
    // An index outside the table goes to the nearest end: with two languages, 2 and 127 give 1,
    // and -1 gives 0.
    for (auto [index, expected] : {std::pair{0, 0}, {1, 1}, {2, 1}, {-1, 0}, {127, 1}}) {
        m_App->SelectLanguage(index);
        EXPECT_EQ(m_App->m_CurrentLanguage, expected) << index;
    }
}

TEST_F(LocalisationTest, MoreLanguagesOrTextsThanTheTableHoldsAreIgnored) {
    std::string codes, names, texts = "Key";
    for (int i = 0; i < 40; ++i) {
        codes += "L" + std::to_string(i) + (i % 2 ? ";" : ",");
        names += "Language" + std::to_string(i) + ",";
        // The key itself is the text of language 0, so T1 belongs to language 1 and T31 to
        // language 31, the last one kept.
        texts += ",T" + std::to_string(i + 1);
    }
    int32_t before = theLog.WriteCount();
    ASSERT_TRUE(Load(codes + "\n" + names + "\n" + texts + "\nOther,x\n"));
    EXPECT_TRUE(LoggedSince(before, "40 languages, only the first 32"));
    // Only the row of texts is counted here, although the row of names is too long as well.
    EXPECT_TRUE(LoggedSince(before, "ignored on 1 lines (first: line 3)"));
    ASSERT_EQ(m_App->m_LanguageCount, 32);
    EXPECT_STREQ(m_App->m_LanguageCodes[31], "<L31>");
    // The end mark needs a place of its own after the 32 codes.
    EXPECT_EQ(m_App->m_LanguageCodes[32], nullptr);
    EXPECT_EQ(T("<Key>", 31), L"T31");
    EXPECT_EQ(T("<L39>"), L"L39");              // no item for a language left out
    m_App->SelectLanguage(40);
    EXPECT_EQ(m_App->m_CurrentLanguage, 31);
    // The row has no text for language 31, so its first text is shown.
    EXPECT_EQ(T("<Other>"), L"Other");
}

TEST_F(LocalisationTest, LanguageItemTextsAreCutToTheirRoom) {
    int32_t before = theLog.WriteCount();
    ASSERT_TRUE(Load("EN,XX\nEnglish,A language with a rather long name indeed\n"));
    EXPECT_TRUE(LoggedSince(before, "language names cut to 39"));
    std::wstring text = T("<XX>");
    EXPECT_EQ(text.size(), 39u);
    // The name has 41 characters and " - XX" would make 46. The cut at 39 takes the whole suffix
    // and the last two letters of the name, while m_LanguageNames keeps the name in full.
    EXPECT_EQ(text, std::wstring(L"A language with a rather long name indeed - XX").substr(0, 39));
    EXPECT_STREQ(m_App->m_LanguageNames[1], L"A language with a rather long name indeed");
}

// The items are sorted and searched with bytes taken as unsigned: keys beyond ASCII sort after it.
TEST_F(LocalisationTest, KeysBeyondAsciiAreFound) {
    const char* keys[] = {"°C", "Zeta", "alpha", "Ärger", "~", "A", "µs", "Ω", "zz", "0"};
    std::string csv = "EN,IT\nEnglish,Italiano\n";
    for (const char* k : keys) csv += std::string(k) + ",it " + k + "\n";
    ASSERT_TRUE(Load(csv));
    // Strictly ascending neighbours are what the search relies on, and they rule out duplicate
    // keys too.
    for (int i = 1; i < m_App->m_ItemCount; ++i)
        EXPECT_LT(CompareTranslationKeys(m_App->m_Items[i - 1].key, m_App->m_Items[i]), 0);
    for (const char* k : keys) {
        std::string text = std::string("<") + k + ">";
        EXPECT_EQ(T(text.c_str(), 1), L"it " + plat::DecodeUtf8(k)) << k;
    }
    TranslationItem z{"z", {}};
    // In UTF-8 the degree sign starts with byte 0xC2. As a signed char that would be negative and
    // sort before 'z' (0x7A).
    EXPECT_GT(CompareTranslationKeys("°C", z), 0);
    EXPECT_LT(CompareTranslationKeys("y", z), 0);
    EXPECT_EQ(CompareTranslationKeys("z", z), 0);
    EXPECT_LT(CompareTranslationKeys("", z), 0);
    // A key that continues another one sorts after it.
    EXPECT_GT(CompareTranslationKeys("za", z), 0);
}

TEST_F(LocalisationTest, WindowsLineEndsAndAByteOrderMarkAreRead) {
    // The literal is split after the mark because a hex escape takes every hex digit that follows,
    // and the E of "EN" is one.
    ASSERT_TRUE(Load("\xEF\xBB\xBF" "EN,IT\r\nEnglish,Italiano\r\nRetry,Riprova\r\n"));
    EXPECT_STREQ(m_App->m_LanguageCodes[0], "<EN>");
    EXPECT_EQ(T("<Retry>", 1), L"Riprova");
    // A carriage return left at the end of a row would show up in this name or code.
    EXPECT_EQ(T("<IT>"), L"Italiano - IT");
}

// Whatever the text, Translate writes at most outSize characters, the zero included.
TEST_F(LocalisationTest, TranslateNeverWritesPastItsOutput) {
    ASSERT_TRUE(Load(kTable));
    m_App->SelectLanguage(1);
    const char* texts[] = {"<Retry> or <Start>", "Kp/Ki: °C", "<Missing|key>", "<broken", "<Lines>"};
    for (const char* text : texts) {
        wchar_t full[256];
        m_App->Translate(text, full, 256);
        for (size_t size : {0, 1, 2, 5, 8}) {
            wchar_t buf[16];
            // The filler makes any write beyond the given size visible.
            std::fill(std::begin(buf), std::end(buf), L'#');
            m_App->Translate(text, buf, size);
            for (size_t i = size; i < 16; ++i) ASSERT_EQ(buf[i], L'#') << text << " size " << size;
            // With no room nothing is written, not even the zero, so there is no string to
            // compare.
            if (size == 0) continue;
            // One place goes to the zero: for size 5, "Riprova or Inizio" is cut to "Ripr".
            std::wstring expected(full, std::min(wcslen(full), size - 1));
            EXPECT_EQ(std::wstring(buf), expected) << text << " size " << size;
        }
    }
    // A null buffer is accepted when its size is 0.
    EXPECT_EQ(m_App->Translate("<Retry>", nullptr, 0), 0u);
}

} // namespace
