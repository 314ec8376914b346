// The on-screen keyboard: keys tapped on the screen and characters typed, as a table of what the
// edit then shows, accepts and stores; the layers; the value field; the geometry of both layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DialogRig.h"
#include "framework/Parm.h"
#include "gui/KXFkeyboard.h"

namespace {

using KB = KXFkeyboard;

// The parameters of the cases, each in the tests' own registry.
enum class Kind {
    VelVentole,   // 16-bit, 40 .. 100, default 60, "%.0lf", value 70 (refuses ".+-")
    Signed,       // 16-bit, -100 .. 100, default 0, "%.0lf", value 5 (refuses ".")
    Flag,         // 8-bit 0 .. 1 (refuses ".+-")
    Text,         // a free text, "%s", current "abc"
    Short,        // a free text of at most 4 characters (a time: "%T", 6 digits)
};

struct Bench {
    explicit Bench(Kind kind) {
        switch (kind) {
        case Kind::VelVentole:
            parm = std::make_unique<Parm>("Settings.VelVentole", int16_t(40), int16_t(60), int16_t(100), &s16, 0,
                                          "%.0lf", &registry);
            parm->SetValue(70);
            break;
        case Kind::Signed:
            parm = std::make_unique<Parm>("Settings.Offset", int16_t(-100), int16_t(0), int16_t(100), &s16, 0, "%.0lf",
                                          &registry);
            parm->SetValue(5);
            break;
        case Kind::Flag:
            parm = std::make_unique<Parm>("Settings.Flag", uint8_t(0), uint8_t(0), uint8_t(1), &u8, 0, nullptr,
                                          "%.0lf", &registry);
            break;
        case Kind::Text:
            parm = std::make_unique<Parm>("Settings.Name", "abc", 0, "%s", nullptr, &registry);
            break;
        case Kind::Short:
            parm = std::make_unique<Parm>("Settings.Start", "000000", 0, "%T", nullptr, &registry);
            break;
        }
    }
    // What the parameter keeps: a number's bound variable, a text's text.
    std::string Stored() const {
        if (parm->IsTextType()) return parm->m_Text;
        return std::to_string(parm->m_Type == PARM_UINT8 ? int(u8) : int(s16));
    }

    Parms registry{nullptr, false};
    int16_t s16 = 0;
    uint8_t u8 = 0;
    std::unique_ptr<Parm> parm;
};

class Keyboard : public DialogRig {
protected:
    // Plays the keys on the keyboard (taps on its keys, or "type:X" characters from a physical
    // keyboard, 60 ms apart) inside its modal loop; the loop's result, -1 when it is still open
    // at the end of the script.
    int Play(KB& kb, const std::vector<std::string>& keys) {
        int64_t at = 10;
        for (const std::string& k : keys) {
            if (k.rfind("type:", 0) == 0) {
                for (char c : k.substr(5)) {
                    ScriptChar(char32_t(static_cast<unsigned char>(c)), at);
                    at += 5;
                }
            } else {
                ScriptTap(kb.GetWidget(KeyId(k)), at);
            }
            at += 60;
        }
        return RunScripted(kb, at);
    }
    static int KeyId(const std::string& k) {
        if (k == "Enter") return KB::ID_ENTER;
        if (k == "Esc") return KB::ID_ESC;
        if (k == "Def") return KB::ID_DEF;
        if (k == "Bks") return KB::ID_BACKSPACE;
        if (k == "AC") return KB::ID_AC;
        if (k == "Caps") return KB::ID_CAPS_LOCK;
        if (k == "Shift") return KB::ID_SHIFT_LEFT;
        return KB::ID_CHAR + static_cast<unsigned char>(k[0]);
    }
    // The lines of the parameter store's channel that tell a change.
    static std::vector<std::string> ChangeLines(int32_t from) {
        std::vector<std::string> out;
        for (const std::string& l : LogSince(from))
            if (l.find(" changed from ") != std::string::npos) out.push_back(l);
        return out;
    }
    // The value field's text as last drawn (a recorder on the frame buffer).
    static std::vector<KXFdcCall> DrawnValue(KB& kb) {
        std::vector<KXFdcCall> calls, texts;
        kb.Frame().SetRecorder(&calls);
        kb.DrawValue();
        kb.Frame().SetRecorder(nullptr);
        for (const KXFdcCall& c : calls)
            if (c.kind == KXFdcCall::TEXT) texts.push_back(c);
        return texts;
    }
};

struct KeyCase {
    const char* name;
    Kind kind;
    bool password;
    std::vector<std::string> keys;
    // what follows
    const char* text;     // the keyboard's text
    int valid;            // m_Valid
    bool enter;           // the Enter key enabled
    const char* stored;   // the variable (a text parameter: its text) after the loop
    int result;           // the modal loop's result, -1 still open
    const char* log;      // the change line, "" for none
};

} // namespace

TEST_F(Keyboard, KeysToTextValidityVariableResultAndLogLine) {
    const std::string fill63(63, '+');
    const KeyCase cases[] = {
        {"first digit starts a new text", Kind::VelVentole, false, {"8"}, "8", 0, false, "70", -1, ""},
        {"second digit makes it valid", Kind::VelVentole, false, {"8", "0"}, "80", 1, true, "70", -1, ""},
        {"enter commits and logs", Kind::VelVentole, false, {"8", "0", "Enter"}, "80", 1, true, "80", 1,
         "Settings.VelVentole changed from 70 to 80"},
        {"enter refused while invalid", Kind::VelVentole, false, {"8", "Enter"}, "8", 0, false, "70", -1, ""},
        {"refused keys are dead", Kind::VelVentole, false, {"-", "+", ".", "5", "0"}, "50", 1, true, "70", -1, ""},
        {"def then enter stores the default", Kind::VelVentole, false, {"Def", "Enter"}, "", 1, true, "60", 1,
         "Settings.VelVentole changed from 70 to 60"},
        {"def then esc keeps the old value", Kind::VelVentole, false, {"Def", "Esc"}, "", 1, true, "70", 0, ""},
        {"esc drops typed digits", Kind::VelVentole, false, {"9", "0", "Esc"}, "90", 1, true, "70", 0, ""},
        {"backspace", Kind::VelVentole, false, {"9", "0", "Bks"}, "9", 0, false, "70", -1, ""},
        {"AC empties and is out of range", Kind::VelVentole, false, {"9", "0", "AC"}, "", 0, false, "70", -1, ""},
        {"a lone minus is no number yet", Kind::Signed, false, {"-"}, "-", 0, false, "5", -1, ""},
        {"a sign first", Kind::Signed, false, {"-", "4", "2", "Enter"}, "-42", 1, true, "-42", 1,
         "Settings.Offset changed from 5 to -42"},
        {"no sign after a digit", Kind::Signed, false, {"4", "-", "+", "2"}, "42", 1, true, "5", -1, ""},
        {"no second sign", Kind::Signed, false, {"+", "-", "+", "3"}, "+3", 1, true, "5", -1, ""},
        {"signs typed within the length", Kind::Signed, false, {"type:12345678901234567890", "type:-+"},
         "12345678901234567890", 0, false, "5", -1, ""},
        {"8-bit refuses its signs and the point", Kind::Flag, false, {"-", "+", ".", "1", "Enter"}, "1", 1, true, "1",
         1, "Settings.Flag changed from 0 to 1"},
        {"a text opens with its text", Kind::Text, false, {"type:d", "Enter"}, "abcd", 1, true, "abcd", 1,
         "Settings.Name changed from abc to abcd"},
        {"a '+' flood stops at the length", Kind::Text, false, {"Bks", "Bks", "Bks", "type:" + std::string(80, '+')},
         fill63.c_str(), 1, true, "abc", -1, ""},
        {"control characters are refused", Kind::Text, false, {"type:\t\n\x7f" "x"}, "abcx", 1, true, "abc", -1, ""},
        {"return and escape from a keyboard", Kind::Text, false, {"type:z\r"}, "abcz", 1, true, "abcz", 1,
         "Settings.Name changed from abc to abcz"},
        {"escape from a keyboard", Kind::Text, false, {"type:z\x1b"}, "abcz", 1, true, "abc", 0, ""},
        {"a password never reaches the log", Kind::Text, true, {"Bks", "Bks", "Bks", "type:s3cret", "Enter"},
         "s3cret", 1, true, "s3cret", 1, "Settings.Name changed from *** to ***"},
        {"a time past its six digits", Kind::Short, false, {"type:1234567"}, "123456", 1, true, "000000", -1, ""},
        {"a time that is no time", Kind::Short, false, {"type:25", "Enter"}, "25", 0, false, "000000", -1, ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.kind);
        const int32_t logStart = theLog.WriteCount();
        auto kb = std::make_unique<KB>(window, "Title", bench.parm.get(), c.password);
        const int result = Play(*kb, c.keys);
        EXPECT_STREQ(kb->m_Text, c.text);
        EXPECT_EQ(kb->m_Length, std::strlen(c.text));
        EXPECT_EQ(kb->m_Cursor, kb->m_Length);
        EXPECT_EQ(kb->m_Valid, c.valid);
        EXPECT_EQ(kb->GetWidget(KB::ID_ENTER).m_Enabled != 0, c.enter);
        EXPECT_EQ(result, c.result);
        if (result == -1) bench.parm->CancelEdit();   // still open: the edit goes as Esc would take it
        EXPECT_EQ(bench.Stored(), c.stored);
        const std::vector<std::string> lines = ChangeLines(logStart);
        if (c.log[0]) EXPECT_EQ(lines, std::vector<std::string>{c.log});
        else EXPECT_TRUE(lines.empty()) << lines.front();
    }
}

TEST_F(Keyboard, KeypadShowsTheValueWithMaxAndMinRightAligned) {
    Bench bench(Kind::VelVentole);
    KB kb(window, "Fans", bench.parm.get(), false);
    EXPECT_TRUE(kb.Keypad());
    EXPECT_TRUE(bench.parm->m_Editing);
    const std::vector<KXFdcCall> texts = DrawnValue(kb);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, L"70");   // the value before the first key
    EXPECT_TRUE(texts[0].format & plat::TEXT_RIGHT);
    EXPECT_EQ(texts[0].to, (plat::Rect{212, 66, 366, 50}));   // field 202..598 at y 63
    EXPECT_EQ(texts[1].text, L"Max: 100");
    EXPECT_EQ(texts[2].text, L"Min: 40");
    EXPECT_EQ(kb.m_ValueFont, int(UI_FONT_HUGE));
    bench.parm->CancelEdit();
}

TEST_F(Keyboard, TextOpensLeftAlignedInTheLargestFontThatFits) {
    Bench bench(Kind::Text);
    KB kb(window, "Name", bench.parm.get(), false);
    EXPECT_FALSE(kb.Keypad());
    std::vector<KXFdcCall> texts = DrawnValue(kb);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, L"abc");
    EXPECT_FALSE(texts[0].format & (plat::TEXT_RIGHT | plat::TEXT_CENTER));
    EXPECT_EQ(kb.m_ValueFont, int(UI_FONT_HUGE));
    // A text too wide for the huge font (594 px) drops to the largest that holds it.
    for (int i = 0; i < 40; ++i) kb.OnChar('W');
    const std::wstring shown = DrawnValue(kb)[0].text;
    int expected = UI_FONT_TINY;
    for (int code : {UI_FONT_HUGE, UI_FONT_BIG, UI_FONT_MEDIUM, UI_FONT_SMALL})
        if (plat::MeasureLine(theFonts[code >> 3], shown).w <= 594) {
            expected = code;
            break;
        }
    EXPECT_NE(expected, int(UI_FONT_HUGE));
    EXPECT_EQ(kb.m_ValueFont, expected);
    bench.parm->CancelEdit();
}

TEST_F(Keyboard, PasswordFieldShowsOneBulletPerCharacter) {
    Bench bench(Kind::Text);
    KB kb(window, "Password", bench.parm.get(), true);
    EXPECT_EQ(DrawnValue(kb)[0].text, L"\u2022\u2022\u2022");
    kb.OnChar('x');
    EXPECT_EQ(DrawnValue(kb)[0].text, L"\u2022\u2022\u2022\u2022");
    EXPECT_EQ(std::string(kb.m_LogPrefix), "Settings.Name changed from *** to");
    bench.parm->CancelEdit();
}

TEST_F(Keyboard, ShiftTypesOneCapitalAndTheReleaseBringsTheLowerLayerBack) {
    Bench bench(Kind::Text);
    KB kb(window, "Name", bench.parm.get(), false);
    KXFwidget& lowerA = kb.GetWidget(KB::ID_CHAR + 'a');
    KXFwidget& upperA = kb.GetWidget(KB::ID_CHAR + 'A');
    EXPECT_EQ(lowerA.m_X, upperA.m_X);   // the layers lie on the same places
    EXPECT_EQ(lowerA.m_Y, upperA.m_Y);
    EXPECT_TRUE(lowerA.m_Visible);
    EXPECT_FALSE(upperA.m_Visible);

    Play(kb, {"Shift"});
    EXPECT_EQ(kb.m_Shift, 1);
    EXPECT_TRUE(upperA.m_Visible);
    EXPECT_FALSE(lowerA.m_Visible);
    EXPECT_EQ(kb.GetWidget(KB::ID_SHIFT_LEFT).m_State, 1);
    EXPECT_EQ(kb.GetWidget(KB::ID_SHIFT_RIGHT).m_State, 1);

    Play(kb, {"A"});   // the key under the finger is the upper layer's
    EXPECT_STREQ(kb.m_Text, "abcA");
    EXPECT_EQ(kb.m_Shift, 0);   // cleared by the release
    EXPECT_TRUE(lowerA.m_Visible);
    EXPECT_FALSE(upperA.m_Visible);

    Play(kb, {"Caps", "A", "A"});
    EXPECT_STREQ(kb.m_Text, "abcAAA");
    EXPECT_TRUE(upperA.m_Visible);   // caps lock stays
    EXPECT_EQ(kb.GetWidget(KB::ID_CAPS_LOCK).m_State, 1);

    Play(kb, {"Shift"});   // both: the lower layer
    EXPECT_TRUE(lowerA.m_Visible);
    EXPECT_FALSE(upperA.m_Visible);
    Play(kb, {"a"});
    EXPECT_STREQ(kb.m_Text, "abcAAAa");
    EXPECT_FALSE(lowerA.m_Visible);   // shift went with the release: caps lock alone again
    EXPECT_TRUE(upperA.m_Visible);
    // The apostrophe is one key on both layers.
    EXPECT_TRUE(kb.GetWidget(KB::ID_CHAR + '\'').m_Visible);
    bench.parm->CancelEdit();
}

TEST_F(Keyboard, KeypadAndFullKeyboardGeometry) {
    Bench number(Kind::VelVentole);
    {
        KB kb(window, "Fans", number.parm.get(), false);
        auto rect = [&](int id) { return RectOf(kb.GetWidget(id)); };
        EXPECT_EQ(rect(KB::ID_TITLE), (plat::Rect{0, 0, 800, 59}));
        EXPECT_EQ(rect(KB::ID_ESC), (plat::Rect{202, 177, 99, 59}));
        EXPECT_EQ(rect(KB::ID_BACKSPACE), (plat::Rect{499, 177, 99, 59}));
        EXPECT_EQ(rect(KB::ID_CHAR + '1'), (plat::Rect{202, 236, 99, 59}));
        EXPECT_EQ(rect(KB::ID_CHAR + '+'), (plat::Rect{499, 295, 99, 59}));
        EXPECT_EQ(rect(KB::ID_ENTER), (plat::Rect{499, 354, 99, 118}));
        EXPECT_EQ(rect(KB::ID_CHAR + '0'), (plat::Rect{202, 413, 198, 59}));
        EXPECT_EQ(rect(KB::ID_CHAR + '.'), (plat::Rect{400, 413, 99, 59}));
        EXPECT_EQ(kb.GetWidget(KB::ID_CHAR + 'q').m_Id, 0);   // no letters on the keypad
        number.parm->CancelEdit();
    }
    Bench text(Kind::Text);
    KB kb(window, "Name", text.parm.get(), false);
    auto rect = [&](int id) { return RectOf(kb.GetWidget(id)); };
    // a = 800 / 14 = 57 from x 1; 1.5 keys are 85 px.
    EXPECT_EQ(rect(KB::ID_ESC), (plat::Rect{1, 177, 85, 59}));
    EXPECT_EQ(rect(KB::ID_CHAR + '1'), (plat::Rect{86, 177, 57, 59}));
    EXPECT_EQ(rect(KB::ID_BACKSPACE), (plat::Rect{713, 177, 85, 59}));
    EXPECT_EQ(rect(KB::ID_CHAR + '('), (plat::Rect{1, 236, 57, 59}));
    EXPECT_EQ(rect(KB::ID_CHAR + '*'), (plat::Rect{742, 236, 57, 59}));
    EXPECT_EQ(rect(KB::ID_CAPS_LOCK), (plat::Rect{1, 295, 85, 59}));
    EXPECT_EQ(rect(KB::ID_ENTER), (plat::Rect{713, 295, 85, 59}));
    EXPECT_EQ(rect(KB::ID_SHIFT_LEFT), (plat::Rect{1, 354, 114, 59}));
    EXPECT_EQ(rect(KB::ID_SHIFT_RIGHT), (plat::Rect{685, 354, 114, 59}));
    EXPECT_EQ(rect(KB::ID_CHAR + ' '), (plat::Rect{200, 413, 399, 59}));
    EXPECT_EQ(kb.GetWidget(KB::ID_CAPS_LOCK).m_Style, 0x411u);
    EXPECT_EQ(kb.GetWidget(KB::ID_CHAR + 'q').m_Style, 0x520u);
    EXPECT_EQ(kb.GetWidget(KB::ID_DEF).m_Id, 0);   // no Def on the full keyboard
    EXPECT_STREQ(kb.GetWidget(KB::ID_CHAR + '/').m_TextKey, "/");   // a character, not a picture
    EXPECT_STREQ(kb.GetWidget(KB::ID_CHAR + '/').m_ImageSpec, "");
    EXPECT_STREQ(kb.GetWidget(KB::ID_BACKSPACE).m_ImageSpec, "/KXF/Keyboard_bks");
    ASSERT_TRUE(kb.GetWidget(KB::ID_BACKSPACE).m_Image);   // found through the leading '/'
    EXPECT_EQ(kb.GetWidget(KB::ID_BACKSPACE).m_Image->Width(), 24);
    text.parm->CancelEdit();
}

TEST_F(Keyboard, AValueFieldEditsItsParameterThroughTheKeyboard) {
    int16_t var = 0;
    Parm bound("Settings.Bound", int16_t(40), int16_t(60), int16_t(100), &var, 77, "%.0lf", &theParms);
    bound.SetValue(70);
    ShowRows({Row(77, "ID_BOUND", Px(100), Px(100), Px(200), Px(60), UI_KIND_VALUE | UI_FONT_SMALL, "Speed")});
    KXFwidget& field = dialogLink[77];
    ASSERT_EQ(field.m_Parm, &bound);
    // The field's press opens the keyboard; its keys are then tapped where the keypad has them.
    Down(Centre(field).x, Centre(field).y);
    ScriptTapAt(202 + 49, 295 + 29, 100);   // "4"
    ScriptTapAt(301 + 49, 295 + 29, 200);   // "5"
    ScriptTapAt(499 + 49, 354 + 59, 300);   // Enter
    Step(500);
    EXPECT_EQ(var, 45);
    EXPECT_STREQ(field.m_ValueText, "45");
    EXPECT_EQ(Count("changed"), 1);
    EXPECT_EQ(Count("command 77"), 1);
    EXPECT_FALSE(bound.m_Editing);
}
