// One parameter: parsing, text forms, the bound variable, the edit protocol and the id table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Parm.h"

namespace {

// Every test has a registry of its own, without a saver thread.
class ParmTest : public ::testing::Test {
protected:
    // As a fixture member, the registry is built before the test body and outlives the parameters
    // declared inside it, so each of those can still unregister from a live registry when it goes
    // out of scope.
    Parms reg{nullptr, false};
};

// The parsed value and the bound variable have separate columns because they can part: "12.5"
// leaves 12.5 in the parameter and 12 in a 16-bit variable, and a refused "150" leaves 150 beside
// an unchanged 5.
struct NumCase {
    const char* text;
    bool accepted;
    double value;      // the parameter's value right after SetFromText
    double variable;   // the bound variable
    const char* shown; // GetText(display) afterwards
};

// One variable of every numeric width.
struct Vars {
    // Parameters keep a pointer to one of these members, so a Vars object has to be declared
    // before the parameters bound to it and must outlive them.
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
};

} // namespace

// ---- numeric types ------------------------------------------------------------------------------

TEST_F(ParmTest, SixteenBitParsesNumbersOffOnAndRefusesTheRest) {
    // The range here is 0 to 100 with default 5, so a 5 in the variable column means that the text
    // was refused and the default is still there. A number beyond the range still reaches m_Value,
    // while a text without a finite number leaves even m_Value alone.
    const NumCase cases[] = {
        {"12.5", true, 12.5, 12, "12.0"},   // the variable takes it truncated; display re-reads it
        {"off", true, 0, 0, "0.0"},
        {"on", true, 1, 1, "1.0"},
        {"100", true, 100, 100, "100.0"},
        {"42abc", true, 42, 42, "42.0"},   // the leading number counts
        {"150", false, 150, 5, "5.0"},     // above the range: the variable keeps its value
        {"-5", false, -5, 5, "5.0"},
        {"abc", false, 5, 5, "5.0"},       // no number: the value stays, never 0
        {"", false, 5, 5, "5.0"},
        {"nan", false, 5, 5, "5.0"},
        {"inf", false, 5, 5, "5.0"},
        {"-inf", false, 5, 5, "5.0"},
        {"1e999", false, 5, 5, "5.0"},
        {"-", false, 5, 5, "-0"},          // a lone sign shows until a digit follows
        {"+", false, 5, 5, "+0"},
    };
    for (const NumCase& c : cases) {
        SCOPED_TRACE(c.text);
        int16_t var = 0;
        // The arguments run name, minimum, default, maximum, variable, id, display format and
        // registry. Their integer type selects the constructor and so the parameter's type, which
        // is why each literal is cast.
        Parm p("", int16_t(0), int16_t(5), int16_t(100), &var, 0, "%.1lf", &reg);
        // Construction itself writes the default into the variable, replacing the 0 set above. The
        // refused rows depend on this, so the test stops here if it fails.
        ASSERT_EQ(var, 5);
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        // This check has to come before GetText, because showing the text reads the variable back:
        // after "150" the value is 150 here, yet the text shown two lines below is "5.0".
        EXPECT_DOUBLE_EQ(p.m_Value, c.value);
        EXPECT_EQ(var, int16_t(c.variable));
        EXPECT_STREQ(p.GetText(), c.shown);
    }
}

TEST_F(ParmTest, EveryNumericTypeWritesItsVariableAtItsWidth) {
    // The parameter is made by a function because each row needs a different constructor overload,
    // and the variable is read by a function so that it is sampled after SetFromText rather than
    // when the table is built.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Parm>()> make;
        const char* text;
        std::function<double()> variable;
        double expected;
        const char* file;   // the file form afterwards
    };
    // The lambdas capture this object by reference. Each row's parameter is destroyed at the end
    // of its own loop pass, so no parameter outlives the variables.
    Vars v;
    Parms* r = &reg;
    // The uint8 constructor takes one argument more than the others, the option list, which is
    // null for a plain number. The file form does not follow the display format: the float row
    // displays with two decimals but is stored as "1.250000", while integers are stored without
    // decimals.
    const Case cases[] = {
        {"int8", [&] { return std::make_unique<Parm>("", int8_t(-100), int8_t(0), int8_t(100), &v.i8, 0, "%.0lf", r); },
         "-77", [&] { return double(v.i8); }, -77, "-77"},
        {"uint8", [&] { return std::make_unique<Parm>("", uint8_t(0), uint8_t(0), uint8_t(255), &v.u8, 0, nullptr, "%.0lf", r); },
         "200", [&] { return double(v.u8); }, 200, "200"},
        {"uint16", [&] { return std::make_unique<Parm>("", uint16_t(0), uint16_t(0), uint16_t(65535), &v.u16, 0, "%.0lf", r); },
         "65000", [&] { return double(v.u16); }, 65000, "65000"},
        {"int32", [&] { return std::make_unique<Parm>("", int32_t(-2000000000), int32_t(0), int32_t(2000000000), &v.i32, 0, "%.0lf", r); },
         "-1999999999", [&] { return double(v.i32); }, -1999999999, "-1999999999"},
        {"uint32", [&] { return std::make_unique<Parm>("", uint32_t(0), uint32_t(0), uint32_t(4294967295u), &v.u32, 0, "%.0lf", r); },
         "4000000000", [&] { return double(v.u32); }, 4000000000.0, "4000000000"},
        {"float", [&] { return std::make_unique<Parm>("", 0.1f, 0.37f, 1.9f, &v.f, 0, "%.2lf", r); },
         "1.25", [&] { return double(v.f); }, 1.25, "1.250000"},
        {"double", [&] { return std::make_unique<Parm>("", -100.0, 1.25, 100.0, &v.d, 0, "%.3lf", r); },
         "-99.5", [&] { return v.d; }, -99.5, "-99.500000"},
        {"int16", [&] { return std::make_unique<Parm>("", int16_t(-1000), int16_t(0), int16_t(1000), &v.i16, 0, "%.0lf", r); },
         "-999.9", [&] { return double(v.i16); }, -999, "-999"},   // truncated toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = c.make();
        ASSERT_TRUE(p->SetFromText(c.text));
        EXPECT_DOUBLE_EQ(c.variable(), c.expected);
        char file[Parm::TEXT_SIZE];
        // The file form is written into the caller's buffer, which is sized by TEXT_SIZE.
        p->FormatFileText(file);
        EXPECT_STREQ(file, c.file);
    }
}

namespace {

// A parameter over each numeric type's whole range (float and double over a range of their own).
std::unique_ptr<Parm> parmAtLimits(int8_t type, Vars& v, Parms* r) {
    // The default is 0 in every branch, so a refused text can be recognised by a variable that
    // still reads 0. The minimum lies below the maximum in each, which keeps the range check
    // switched on. Any type without a case of its own gets the double parameter.
    switch (type) {
    case PARM_INT8: return std::make_unique<Parm>("", int8_t(INT8_MIN), int8_t(0), int8_t(INT8_MAX), &v.i8, 0, "%.0lf", r);
    case PARM_UINT8: return std::make_unique<Parm>("", uint8_t(0), uint8_t(0), uint8_t(UINT8_MAX), &v.u8, 0, nullptr, "%.0lf", r);
    case PARM_INT16: return std::make_unique<Parm>("", int16_t(INT16_MIN), int16_t(0), int16_t(INT16_MAX), &v.i16, 0, "%.0lf", r);
    case PARM_UINT16: return std::make_unique<Parm>("", uint16_t(0), uint16_t(0), uint16_t(UINT16_MAX), &v.u16, 0, "%.0lf", r);
    case PARM_INT32: return std::make_unique<Parm>("", int32_t(INT32_MIN), int32_t(0), int32_t(INT32_MAX), &v.i32, 0, "%.0lf", r);
    case PARM_UINT32: return std::make_unique<Parm>("", uint32_t(0), uint32_t(0), uint32_t(UINT32_MAX), &v.u32, 0, "%.0lf", r);
    case PARM_FLOAT: return std::make_unique<Parm>("", -1.0f, 0.0f, 1.0f, &v.f, 0, "%.3lf", r);
    default: return std::make_unique<Parm>("", -1e6, 0.0, 1e6, &v.d, 0, "%.1lf", r);
    }
}

double variableOf(int8_t type, const Vars& v) {
    // The cases must pair each type with the same member that parmAtLimits binds, or a test would
    // read a variable nobody wrote. Returning double loses nothing, since it holds every 32-bit
    // integer and every float exactly.
    switch (type) {
    case PARM_INT8: return v.i8;
    case PARM_UINT8: return v.u8;
    case PARM_INT16: return v.i16;
    case PARM_UINT16: return v.u16;
    case PARM_INT32: return v.i32;
    case PARM_UINT32: return v.u32;
    case PARM_FLOAT: return v.f;
    default: return v.d;
    }
}

} // namespace

TEST_F(ParmTest, EveryNumericTypeTakesItsLimitsAndRefusesBeyondThem) {
    struct Case {
        int8_t type;
        const char* text;
        bool accepted;
        double variable;   // afterwards (the default 0 when refused)
        const char* shown;
    };
    // The integer rows sit right at the edges: 127 is taken and 128 refused for int8, 4294967295
    // is taken and 4294967296 refused for uint32. The row "9.99" shows that a fraction is cut, not
    // rounded, giving 9.
    const Case cases[] = {
        {PARM_INT8, "127", true, 127, "127"},          {PARM_INT8, "-128", true, -128, "-128"},
        {PARM_INT8, "128", false, 0, "0"},             {PARM_INT8, "-129", false, 0, "0"},
        {PARM_INT8, "on", true, 1, "1"},               {PARM_INT8, "nan", false, 0, "0"},
        {PARM_UINT8, "255", true, 255, "255"},         {PARM_UINT8, "256", false, 0, "0"},
        {PARM_UINT8, "-1", false, 0, "0"},             {PARM_UINT8, "9.99", true, 9, "9"},
        {PARM_INT16, "-32768", true, -32768, "-32768"}, {PARM_INT16, "32768", false, 0, "0"},
        {PARM_UINT16, "65535", true, 65535, "65535"},  {PARM_UINT16, "65536", false, 0, "0"},
        {PARM_INT32, "2147483647", true, 2147483647.0, "2147483647"},
        {PARM_INT32, "-2147483648", true, -2147483648.0, "-2147483648"},
        {PARM_INT32, "2147483648", false, 0, "0"},     {PARM_INT32, "-2147483649", false, 0, "0"},
        {PARM_UINT32, "4294967295", true, 4294967295.0, "4294967295"},
        {PARM_UINT32, "4294967296", false, 0, "0"},    {PARM_UINT32, "inf", false, 0, "0"},
        {PARM_FLOAT, "-1", true, -1, "-1.000"},        {PARM_FLOAT, "0.25", true, 0.25, "0.250"},
        {PARM_FLOAT, "1.001", false, 0, "0.000"},      {PARM_FLOAT, "nan", false, 0, "0.000"},
        {PARM_FLOAT, "off", true, 0, "0.000"},
        {PARM_DOUBLE, "1e6", true, 1e6, "1000000.0"},  {PARM_DOUBLE, "-1000000.5", false, 0, "0.0"},
        {PARM_DOUBLE, "-inf", false, 0, "0.0"},        {PARM_DOUBLE, "x1", false, 0, "0.0"},
    };
    for (const Case& c : cases) {
        // std::to_string promotes the int8_t to int, so the trace shows the type as a number;
        // streaming it directly would print a character.
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        Vars v;
        // Both the variables and the parameter are new for each row, so a value accepted in one
        // row cannot hide a refusal in the next.
        auto p = parmAtLimits(c.type, v, &reg);
        // A wrong constructor overload would bind a different member of Vars, and variableOf would
        // then read the wrong one, so the type is settled before anything else is checked.
        ASSERT_EQ(p->m_Type, c.type);
        EXPECT_EQ(p->SetFromText(c.text), c.accepted);
        EXPECT_DOUBLE_EQ(variableOf(c.type, v), c.variable);
        EXPECT_STREQ(p->GetText(), c.shown);
        // By now GetText has read the variable back, so m_Value and CurrentValue must agree even
        // after "9.99", where the variable took 9. After a refusal the current value is still the
        // default 0.
        EXPECT_DOUBLE_EQ(p->CurrentValue(), c.accepted ? p->m_Value : 0);
    }
}

// A float declared 0.1 .. 1.9 takes its own limits, typed or read back from its file form, and
// refuses what lies beyond them in float precision.
TEST_F(ParmTest, FloatLimitsAreComparedInFloatPrecision) {
    // As a double, 1.9f is slightly below 1.9 and 0.1f slightly above 0.1. Comparing the parsed
    // double with the widened limits would therefore refuse both "1.9" and "0.1". The text 1.9001
    // is many float steps past the limit and stays refused.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"1.9", true}, {"0.1", true}, {"1.900000", true}, {"0.100000", true},
        {"1.91", false}, {"0.09", false}, {"1.9001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        float var = 0;
        Parm p("", 0.1f, 0.37f, 1.9f, &var, 0, "%.2lf", &reg);
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        // The expected number is parsed as a double and then narrowed, which is the float nearest
        // to the typed text; a refused text must leave the default 0.37.
        EXPECT_FLOAT_EQ(var, c.accepted ? float(strtod(c.text, nullptr)) : 0.37f);
    }
    // A variable at either limit is saved in a form that its next load accepts.
    for (float limit : {0.1f, 1.9f}) {
        float var = limit;
        Parm saved("", 0.1f, 0.37f, 1.9f, &var, 0, "%.2lf", &reg);
        // The constructor has just overwritten the variable with the default 0.37, so the limit
        // must be assigned again before the text is taken.
        var = limit;
        // GetText picks up the variable's new content even though it was changed behind the
        // parameter's back, so this yields the limit and not the default. The text is copied so
        // that it can be passed to the second parameter.
        std::string text = saved.GetText(false);
        float loadedVar = 0;
        Parm loaded("", 0.1f, 0.37f, 1.9f, &loadedVar, 0, "%.2lf", &reg);
        EXPECT_TRUE(loaded.SetFromText(text.c_str(), true)) << text;
        // Exact equality is intended: the file form of 1.9f is "1.900000", and narrowing the
        // parsed 1.9 to float gives the very same float again.
        EXPECT_EQ(loadedVar, limit) << text;
    }
}

TEST_F(ParmTest, ConversionsOutsideAVariablesRangeAreDefined) {
    // min == max: no range check, so any number reaches the variable. Unsigned types keep the
    // low bits; signed types saturate; a float saturates at its largest finite value.
    uint8_t u8 = 0;
    // Parameters and variables are shared by all the rows below, so each row overwrites what the
    // row before it left.
    Parm pu8("", uint8_t(0), uint8_t(0), uint8_t(0), &u8, 0, nullptr, "%.0lf", &reg);
    int16_t i16 = 0;
    Parm pi16("", int16_t(0), int16_t(0), int16_t(0), &i16, 0, "%.0lf", &reg);
    int32_t i32 = 0;
    Parm pi32("", int32_t(0), int32_t(0), int32_t(0), &i32, 0, "%.0lf", &reg);
    uint32_t u32 = 0;
    Parm pu32("", uint32_t(0), uint32_t(0), uint32_t(0), &u32, 0, "%.0lf", &reg);
    float f = 0;
    Parm pf("", 0.0f, 0.0f, 0.0f, &f, 0, "%.0lf", &reg);

    struct Case {
        Parm* parm;
        const char* text;
        std::function<double()> variable;
        double expected;
    };
    // For the unsigned byte, 300 is 256 + 44 and leaves 44, and -1 has all its low bits set and
    // leaves 255. 1e30 is first limited to the largest 64-bit integer, whose low byte is also 255.
    // The signed rows stop at the nearest limit instead: 40000 becomes 32767.
    const Case cases[] = {
        {&pu8, "-1", [&] { return double(u8); }, 255},
        {&pu8, "300", [&] { return double(u8); }, 44},
        {&pu8, "1e30", [&] { return double(u8); }, 255},   // saturated to 64 bits, then the low bits
        {&pi16, "40000", [&] { return double(i16); }, 32767},
        {&pi16, "-1e12", [&] { return double(i16); }, -32768},
        {&pi32, "1e20", [&] { return double(i32); }, 2147483647.0},
        {&pi32, "-3e9", [&] { return double(i32); }, -2147483648.0},
        {&pu32, "-1", [&] { return double(u32); }, 4294967295.0},
        {&pf, "1e300", [&] { return double(f); }, double(FLT_MAX)},
        {&pf, "-1e300", [&] { return double(f); }, -double(FLT_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // With the range check off, a number that does not fit the variable still counts as
        // accepted; the conversion alone decides what is stored.
        EXPECT_TRUE(c.parm->SetFromText(c.text));
        EXPECT_DOUBLE_EQ(c.variable(), c.expected);
    }
    // The integer helpers never overflow either.
    ASSERT_TRUE(pi32.SetFromText("1e300"));
    // Twice the value does not fit an int, so Scale must return the largest int instead of
    // wrapping around to a negative number.
    EXPECT_EQ(pi32.Scale(2), std::numeric_limits<int>::max());
    EXPECT_TRUE(pi32.DiffersFrom(0));
}

TEST_F(ParmTest, DisplayOffsetIsAddedToTheTextsAndTakenOffParsedNumbers) {
    double var = 0;
    Parm p("", -50.0, 0.0, 50.0, &var, 0, "%.1lf", &reg);
    // The offset is not a constructor argument, so it is set afterwards. The default 0 in the
    // variable is then shown as 0 + 10 = "10.0".
    p.m_Offset = 10;
    EXPECT_STREQ(p.GetText(), "10.0");
    ASSERT_TRUE(p.SetFromText("25"));
    // The offset is subtracted before the number is stored: 25 - 10 = 15. Program code that reads
    // the variable never sees the offset.
    EXPECT_DOUBLE_EQ(var, 15);
    EXPECT_STREQ(p.GetText(), "25.0");
    char file[Parm::TEXT_SIZE];
    p.FormatFileText(file);
    // The file form carries the offset as well, 15 + 10 = 25, so that loading it through
    // SetFromText, which subtracts the offset again, gives back 15.
    EXPECT_STREQ(file, "25.000000");
    EXPECT_FALSE(p.SetFromText("61"));   // 51 after the offset: beyond the range
    EXPECT_DOUBLE_EQ(var, 15);
}

TEST_F(ParmTest, RefusedCharactersFollowTheDeclaredRange) {
    uint8_t u8 = 0;
    double d1 = 0, d2 = 0;
    int32_t i32 = 0;
    // For numbers the refused characters come from the type and the minimum: an integer refuses
    // the point, and a minimum of 0 or more refuses both signs. For text parameters they are the
    // characters listed in the constructor, and a null list refuses none of the characters tried
    // here.
    Parm flag("", uint8_t(0), uint8_t(0), uint8_t(1), &u8, 0, nullptr, "%.0lf", &reg);
    Parm gain("", 0.1, 0.37, 1.9, &d1, 0, "%.2lf", &reg);
    Parm offset("", -100.0, 1.25, 100.0, &d2, 0, "%.2lf", &reg);
    Parm signedInt("", int32_t(-5), int32_t(0), int32_t(5), &i32, 0, "%.0lf", &reg);
    Parm name("", "abc", 0, "%s", "/\\", &reg);
    Parm free("", "abc", 0, "%s", nullptr, &reg);
    struct Case {
        Parm* parm;
        char c;
        bool refused;
    };
    // This check on single characters is stricter than SetFromText: letters such as 'e' are
    // refused for a number here, although SetFromText itself reads "1e6" and "on".
    const Case cases[] = {
        {&flag, '.', true}, {&flag, '+', true}, {&flag, '-', true}, {&flag, '1', false}, {&flag, 'a', true},
        {&gain, '+', true}, {&gain, '-', true}, {&gain, '.', false}, {&gain, '7', false}, {&gain, 'e', true},
        {&offset, '+', false}, {&offset, '-', false}, {&offset, '.', false}, {&offset, 'x', true},
        {&signedInt, '-', false}, {&signedInt, '.', true},
        {&name, '/', true}, {&name, '\\', true}, {&name, 'a', false}, {&name, ' ', false},
        {&free, '/', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.c));
        EXPECT_EQ(c.parm->IsRefused(c.c), c.refused);
    }
    // The length limit depends on the kind of parameter: 20 characters for a number, and for a
    // text the same 63 that a string parameter stores.
    EXPECT_EQ(flag.m_MaxLength, 20);
    EXPECT_EQ(name.m_MaxLength, 63);
}

TEST_F(ParmTest, EnumeratedParmMatchesOptionTextsOrNumbers) {
    // The list ends with a null pointer, and an option's position in it is the number stored in
    // the variable. It is static, so the pointers that parameters hold into it stay valid.
    static const char* const options[] = {"Gas", "no Gas", nullptr};
    struct Case {
        const char* text;
        bool accepted;
        double variable;
        const char* shown;
    };
    // A text that equals no option is tried as a number, so "1" selects the second option. "gas"
    // is neither an option nor a number, and "5" is a number above the maximum 1; both leave the
    // default 0, shown as "Gas".
    const Case cases[] = {
        {"no Gas", true, 1, "no Gas"},
        {"Gas", true, 0, "Gas"},
        {"1", true, 1, "no Gas"},
        {"gas", false, 0, "Gas"},   // option texts match byte for byte only
        {"5", false, 0, "Gas"},     // beyond the options' range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t var = 0;
        Parm p("", uint8_t(0), uint8_t(0), uint8_t(1), &var, 0, options, "%.0lf", &reg);
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        EXPECT_EQ(var, uint8_t(c.variable));
        EXPECT_STREQ(p.GetText(), c.shown);
    }
    uint8_t var = 1;
    Parm p("", uint8_t(0), uint8_t(1), uint8_t(1), &var, 0, options, "%.0lf", &reg);
    // Both sides are char pointers, so this compares addresses and not characters: GetText has to
    // hand out the option's own string, not a copy in a buffer.
    EXPECT_EQ(p.GetText(), options[1]);   // the option text itself
    // The program writes the variable directly here, past the range check. GetText must notice
    // that 7 lies outside 0 to 1 before it uses the number as an index into the option list.
    var = 7;                                // outside its options: shows nothing
    EXPECT_STREQ(p.GetText(), "");
}

// ---- text types ---------------------------------------------------------------------------------

TEST_F(ParmTest, StringKeepsSixtyThreeCharactersAndDropsRefusedOnes) {
    struct Case {
        const char* refused;
        std::string text;
        std::string stored;
    };
    // Unwanted characters are dropped and surplus ones cut off, yet the text still counts as
    // accepted. In the fourth row the refused '/' lies beyond the cut as well, and 63 of the 70
    // letters remain.
    const Case cases[] = {
        {nullptr, "hello", "hello"},
        {nullptr, std::string(100, 'x'), std::string(63, 'x')},
        {"/\\", "a/b\\c", "abc"},
        {"/", std::string(70, 'y') + "/", std::string(63, 'y')},
        {nullptr, "two\nlines\r", "twolines"},   // a line end could not be stored in the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char var[Parm::TEXT_SIZE] = {};
        Parm p("", "", 0, "[%s]", c.refused, &reg);
        // The constructor for texts takes no variable, so the buffer is bound by hand. It needs
        // TEXT_SIZE bytes, as the stored text is copied into it.
        p.m_Variable = var;
        EXPECT_TRUE(p.SetFromText(c.text.c_str()));
        EXPECT_EQ(std::string(p.m_Text), c.stored);
        EXPECT_EQ(std::string(var), c.stored);
        // The cut to 63 characters applies again after formatting: a stored text of 63 letters
        // shows as "[" and 62 letters, and the closing bracket is lost. The file form checked next
        // leaves the format out.
        EXPECT_EQ(std::string(p.GetText()), ("[" + c.stored + "]").substr(0, 63));
        EXPECT_EQ(std::string(p.GetText(false)), c.stored);
    }
    Parm noFormat("", "text", 0, nullptr, nullptr, &reg);
    EXPECT_STREQ(noFormat.GetText(), "");   // an empty format shows nothing
    EXPECT_EQ(noFormat.m_Type, PARM_STRING);
    // The format "%N" as a whole turns a text into an IP address. "%Nx" merely begins that way, so
    // the parameter must remain a plain string.
    Parm almostIp("", "", 0, "%Nx", nullptr, &reg);   // formats are compared whole
    EXPECT_EQ(almostIp.m_Type, PARM_STRING);
}

TEST_F(ParmTest, IpAddressNeedsExactlyFourNumbers) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"10.0.0.1", true},      {"255.255.255.255", true}, {"192.168.004.001", true},
        {"0.1.2.3", false},      {"1.2.3", false},          {"1.2.3.4.5", false},
        {"1.2.3.256", false},    {"1.2.3.4x", false},       {" 1.2.3.4", false},
        {"1..2.3", false},       {"", false},               {"1.2.3.4;reboot", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parm p("", "2.1.1.102", 0, "%N", nullptr, &reg);
        EXPECT_EQ(p.m_Type, PARM_IP);
        p.BeginEdit();
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        EXPECT_STREQ(p.GetText(), c.text);   // while editing, the text holds what was typed
        p.CancelEdit();
    }
}

// Outside an edit (a load, program code) a refused IP, time or date text leaves the last
// accepted text and value in place, so the next save writes a text that the next load accepts.
TEST_F(ParmTest, RefusedTextOutsideAnEditKeepsTheLastAcceptedText) {
    // Each refused text breaks a different rule: a first number of 0, a missing fourth number,
    // hour 25, a letter among the digits, 31 November, and the year 07.
    const struct {
        const char* format;
        const char* accepted;
        const char* refused;
        const char* shown;
    } cases[] = {
        {"%N", "10.0.0.7", "0.1.2.3", "10.0.0.7"},
        {"%N", "10.0.0.7", "1.2.3", "10.0.0.7"},
        {"%T", "123456", "250000", "12:34:56"},
        {"%T", "123456", "12a4", "12:34:56"},
        {"%D", "150626", "311126", "15/06/26"},
        {"%D", "150626", "010107", "15/06/26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.refused);
        Parm p("Settings.Text", "", 0, c.format, nullptr, &reg);
        ASSERT_TRUE(p.SetFromText(c.accepted, true));
        const double value = p.m_Value;
        // The value and the file text are recorded between the accepted and the refused call, so
        // the checks below show that the refusal changed neither.
        const std::string file = p.GetText(false);
        EXPECT_FALSE(p.SetFromText(c.refused, true));
        EXPECT_STREQ(p.GetText(), c.shown);
        EXPECT_EQ(p.m_Value, value);
        EXPECT_EQ(p.GetText(false), file);
        // What a save would write reads back.
        Parm reread("", "", 0, c.format, nullptr, &reg);
        // A second parameter that starts out empty reads the text, so the match cannot come from
        // anything the first one still holds.
        EXPECT_TRUE(reread.SetFromText(file.c_str(), true));
        EXPECT_EQ(reread.m_Value, value);
    }
}

TEST_F(ParmTest, TimeIsFilledToSixDigitsAndRead) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
        const char* shown;
    };
    // Missing digits are filled with zeros on the right: "1234" becomes 123400, which is 12 * 3600
    // + 34 * 60 = 45240 seconds. Six digits that form no valid time still show as typed, such as
    // "25:00:00", with value 0; a text with a letter or sign shows as zeros.
    const Case cases[] = {
        {"1234", true, 12 * 3600 + 34 * 60, "12:34:00"},
        {"235959", true, 86399, "23:59:59"},
        {"", true, 0, "00:00:00"},
        {"12:34:56", true, 12 * 3600 + 34 * 60 + 56, "12:34:56"},   // the file form reads back
        {"1234567", true, 12 * 3600 + 34 * 60 + 56, "12:34:56"},    // cut to six
        {"250000", false, 0, "25:00:00"},
        {"2360", false, 0, "23:60:00"},
        {"12a4", false, 0, "00:00:00"},
        {"-10000", false, 0, "00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parm p("", "", 0, "%T", nullptr, &reg);
        EXPECT_EQ(p.m_Type, PARM_TIME);
        p.BeginEdit();   // the keyboard's view: the text holds what was typed
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        EXPECT_DOUBLE_EQ(p.m_Value, c.value);
        EXPECT_STREQ(p.GetText(), c.shown);
    }
}

TEST_F(ParmTest, DateIsReadAsDayMonthYearAtLocalMidnight) {
    struct Case {
        const char* text;
        bool accepted;
        int day, month, year;   // of the value in local time; 0: the value is 0
        const char* shown;
    };
    // The digits are day, month and a year counted from 2000. "290210" is accepted although 2010
    // had no 29 February: the text stays 29/02/10 while the value is 1 March 2010. "000000" and an
    // empty text mean no date and are accepted with value 0.
    const Case cases[] = {
        {"000000", true, 0, 0, 0, "00/00/00"},
        {"", true, 0, 0, 0, "00/00/00"},
        {"150626", true, 15, 6, 2026, "15/06/26"},
        {"15/06/26", true, 15, 6, 2026, "15/06/26"},   // the file form reads back
        {"010108", true, 1, 1, 2008, "01/01/08"},
        {"290210", true, 1, 3, 2010, "29/02/10"},      // February always allows 29
        {"290212", true, 29, 2, 2012, "29/02/12"},
        {"010107", false, 0, 0, 0, "01/01/07"},        // year 7 and earlier
        {"311126", false, 0, 0, 0, "31/11/26"},
        {"001226", false, 0, 0, 0, "00/12/26"},
        {"011326", false, 0, 0, 0, "01/13/26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parm p("", "", 0, "%D", nullptr, &reg);
        EXPECT_EQ(p.m_Type, PARM_DATE);
        p.BeginEdit();   // the keyboard's view: the text holds what was typed
        EXPECT_EQ(p.SetFromText(c.text), c.accepted);
        EXPECT_STREQ(p.GetText(), c.shown);
        // A value of 0 stands both for an accepted empty date and for a refused one; the two
        // differ in SetFromText's result, which was checked above. There is no calendar date to
        // take apart, so the row ends here.
        if (c.day == 0) {
            EXPECT_EQ(p.m_Value, 0);
            continue;
        }
        time_t t = time_t(p.m_Value);
        std::tm tm{};
        // The value is local midnight, so it is broken down in local time too; the expected fields
        // then hold in whatever time zone the test runs. The tm structure counts months from 0 and
        // years from 1900, hence the additions below.
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_mon + 1, c.month);
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_hour, 0);
        EXPECT_EQ(tm.tm_min, 0);
    }
}

// ---- round trip ---------------------------------------------------------------------------------

TEST_F(ParmTest, FileFormReadsBackToTheSameValueForEveryType) {
    static const char* const options[] = {"A", "B", "C", nullptr};
    // Each type has two variables, one for the parameter that is saved and one for the parameter
    // that loads. With a shared variable the second could appear correct without having read
    // anything.
    int8_t i8 = 0, i8b = 0;
    uint8_t u8 = 0, u8b = 0, e8 = 0, e8b = 0;
    int16_t i16 = 0, i16b = 0;
    uint16_t u16 = 0, u16b = 0;
    int32_t i32 = 0, i32b = 0;
    uint32_t u32 = 0, u32b = 0;
    float f = 0, fb = 0;
    double d = 0, db = 0, o = 0, ob = 0;
    Parms* r = &reg;
    struct Case {
        const char* what;
        // The argument selects the variable: false binds the first of a pair, true the second. The
        // text types have no variable and ignore it.
        std::function<std::unique_ptr<Parm>(bool second)> make;
        const char* set;
    };
    // Each row sets something other than its default, so a load that did nothing would leave the
    // default and fail. Several rows use the end of their range, where a rounded or badly signed
    // file text would be refused.
    const Case cases[] = {
        {"int8", [&](bool s) { return std::make_unique<Parm>("", int8_t(-100), int8_t(1), int8_t(100), s ? &i8b : &i8, 0, "%.0lf", r); }, "-42"},
        {"uint8", [&](bool s) { return std::make_unique<Parm>("", uint8_t(0), uint8_t(1), uint8_t(250), s ? &u8b : &u8, 0, nullptr, "%.0lf", r); }, "250"},
        {"enum", [&](bool s) { return std::make_unique<Parm>("", uint8_t(0), uint8_t(0), uint8_t(2), s ? &e8b : &e8, 0, options, "%.0lf", r); }, "C"},
        {"int16", [&](bool s) { return std::make_unique<Parm>("", int16_t(-30000), int16_t(1), int16_t(30000), s ? &i16b : &i16, 0, "%.0lf", r); }, "-29999"},
        {"uint16", [&](bool s) { return std::make_unique<Parm>("", uint16_t(0), uint16_t(1), uint16_t(65535), s ? &u16b : &u16, 0, "%.0lf", r); }, "65535"},
        {"int32", [&](bool s) { return std::make_unique<Parm>("", int32_t(INT32_MIN), int32_t(1), int32_t(INT32_MAX), s ? &i32b : &i32, 0, "%.0lf", r); }, "-2147483648"},
        {"uint32", [&](bool s) { return std::make_unique<Parm>("", uint32_t(0), uint32_t(1), uint32_t(UINT32_MAX), s ? &u32b : &u32, 0, "%.0lf", r); }, "4294967295"},
        {"float", [&](bool s) { return std::make_unique<Parm>("", 0.1f, 1.0f, 1.9f, s ? &fb : &f, 0, "%.2lf", r); }, "0.37"},
        {"double", [&](bool s) { return std::make_unique<Parm>("", -1000.0, 1.0, 1000.0, s ? &db : &d, 0, "%.3lf", r); }, "-123.456789"},
        {"double with offset", [&](bool s) {
             auto p = std::make_unique<Parm>("", -1000.0, 1.0, 1000.0, s ? &ob : &o, 0, "%.1lf", r);
             // Both parameters get the offset before they see any text. "20.5" is kept as 20.5 +
             // 273.15 = 293.65, is written as 20.5 again, and must be raised by 273.15 once more
             // on reading.
             p->m_Offset = -273.15;
             return p; }, "20.5"},
        {"string", [&](bool) { return std::make_unique<Parm>("", "def", 0, "%s", nullptr, r); }, "Line = 2, ok"},
        {"ip", [&](bool) { return std::make_unique<Parm>("", "1.1.1.1", 0, "%N", nullptr, r); }, "192.168.4.1"},
        {"time", [&](bool) { return std::make_unique<Parm>("", "", 0, "%T", nullptr, r); }, "075930"},
        {"date", [&](bool) { return std::make_unique<Parm>("", "", 0, "%D", nullptr, r); }, "310126"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = c.make(false);
        ASSERT_TRUE(a->SetFromText(c.set));
        // Both texts are copied into strings, so the later comparisons do not depend on how long
        // the pointers returned by GetText stay valid.
        const std::string file = a->GetText(false);
        const std::string shown = a->GetText(true);
        auto b = c.make(true);
        ASSERT_TRUE(b->SetFromText(file.c_str())) << file;
        EXPECT_EQ(std::string(b->GetText(false)), file);
        EXPECT_EQ(std::string(b->GetText(true)), shown);
        if (a->IsTextType()) {
            EXPECT_STREQ(b->m_Text, a->m_Text);
        }
        // Floating-point numbers are written with six decimals, so the value is compared with a
        // tolerance of that size; exact checks for a few variables follow after the loop.
        EXPECT_NEAR(b->m_Value, a->m_Value, 1e-6) << file;
    }
    // These read the second set of variables, which the loading parameters filled. They outlive
    // those parameters, so they can still be checked here, and exactly, at both 32-bit limits.
    EXPECT_EQ(u32b, UINT32_MAX);
    EXPECT_EQ(i32b, INT32_MIN);
    EXPECT_EQ(fb, 0.37f);
    // "C" is stored as its position in the option list, 2.
    EXPECT_EQ(e8b, 2);
}

// ---- the edit protocol --------------------------------------------------------------------------

TEST_F(ParmTest, EditKeepsTheVariableAndCurrentValueUntilCommit) {
    double var = 0;
    Parm p("", -100.0, 10.0, 100.0, &var, 0, "%.1lf", &reg);
    EXPECT_STREQ(p.BeginEdit(), "");   // only a free text hands its text to the keyboard
    EXPECT_TRUE(p.m_Editing);
    EXPECT_TRUE(p.SetFromText("5"));
    // SetFromText may be called repeatedly within one edit, as a keyboard would after each key.
    // Each call replaces the typed value and leaves the edit open.
    EXPECT_TRUE(p.SetFromText("55"));
    EXPECT_DOUBLE_EQ(p.m_Value, 55);
    EXPECT_STREQ(p.GetText(), "55.0");   // the typed value shows
    EXPECT_DOUBLE_EQ(var, 10);           // the variable waits for the commit
    // During an edit m_Value is the typed 55, while CurrentValue still gives the 10 in effect.
    // Code that needs the working value in that time must use CurrentValue.
    EXPECT_DOUBLE_EQ(p.CurrentValue(), 10);
    p.CancelEdit();
    EXPECT_FALSE(p.m_Editing);
    EXPECT_DOUBLE_EQ(p.m_Value, 10);
    EXPECT_DOUBLE_EQ(var, 10);
    EXPECT_DOUBLE_EQ(p.CurrentValue(), 10);

    p.BeginEdit();
    // A lone sign is not a number yet, so the call returns false, but the edit goes on and "-7" is
    // accepted next. A false result during typing must not be taken as the end of the edit.
    EXPECT_FALSE(p.SetFromText("-"));
    EXPECT_STREQ(p.GetText(), "-0");
    EXPECT_TRUE(p.SetFromText("-7"));
    p.Commit();
    EXPECT_DOUBLE_EQ(var, -7);
    EXPECT_DOUBLE_EQ(p.CurrentValue(), -7);
    EXPECT_STREQ(p.GetText(), "-7.0");

    // A cancelled lone sign leaves no "-0" behind.
    p.BeginEdit();
    EXPECT_FALSE(p.SetFromText("-"));
    p.CancelEdit();
    EXPECT_STREQ(p.GetText(), "-7.0");

    // "Def" during an edit: the value becomes the default, the variable waits.
    p.BeginEdit();
    p.RestoreDefault();
    EXPECT_DOUBLE_EQ(var, -7);
    EXPECT_DOUBLE_EQ(p.CurrentValue(), -7);
    // Commit does not care where the pending value came from: the restored default 10 is written
    // to the variable just as a typed number would be.
    p.Commit();
    EXPECT_DOUBLE_EQ(var, 10);
}

TEST_F(ParmTest, TextEditRestoresTheBackupText) {
    Parm p("", "Line 1", 0, "%s", nullptr, &reg);
    EXPECT_STREQ(p.BeginEdit(), "Line 1");
    p.SetFromText("Line 22");
    EXPECT_STREQ(p.GetText(), "Line 22");
    p.CancelEdit();
    EXPECT_STREQ(p.GetText(), "Line 1");
    p.BeginEdit();
    p.SetFromText("Line 3");
    p.Commit();
    EXPECT_STREQ(p.GetText(), "Line 3");
    // No edit is open at this point, so the default text takes effect immediately and needs no
    // commit.
    p.RestoreDefault();
    EXPECT_STREQ(p.GetText(), "Line 1");
    EXPECT_FALSE(p.IsZero());
    p.SetFromText("");
    EXPECT_TRUE(p.IsZero());
}

TEST_F(ParmTest, SmallHelpersReadTheValue) {
    double var = 0;
    Parm p("", 0.0, 0.0, 100.0, &var, 0, "%.1lf", &reg);
    EXPECT_TRUE(p.IsZero());
    EXPECT_FALSE(p.IsTrue(true));
    ASSERT_TRUE(p.SetFromText("12.5"));
    EXPECT_FALSE(p.IsZero());
    // IsTrue compares the value's truth with its argument: a nonzero 12.5 matches true and does
    // not match false.
    EXPECT_TRUE(p.IsTrue(true));
    EXPECT_FALSE(p.IsTrue(false));
    // 12.5 * 3 is 37.5, and the fraction is cut off to give 37.
    EXPECT_EQ(p.Scale(3), 37);
    // The comparison is between integers: 12.5 counts as 12, so it does not differ from 12 but
    // does differ from 13.
    EXPECT_FALSE(p.DiffersFrom(12));
    EXPECT_TRUE(p.DiffersFrom(13));
    EXPECT_TRUE(p.SetValue(42));
    // Outside an edit SetValue reaches the variable at once, as SetFromText does.
    EXPECT_DOUBLE_EQ(var, 42);
}

TEST_F(ParmTest, VariableChangedComparesAtTheVariablesType) {
    float f = 0;
    Parm pf("", 0.1f, 0.37f, 1.9f, &f, 0, "%.2lf", &reg);
    EXPECT_FALSE(pf.VariableChanged());   // 0.37 as a float is what the variable holds
    int16_t i = 0;
    Parm pi("", int16_t(0), int16_t(0), int16_t(100), &i, 0, "%.1lf", &reg);
    ASSERT_TRUE(pi.SetFromText("12.5"));
    // The parameter still holds 12.5 and the variable 12. Converted to int16_t both are 12, so
    // this is no change; comparing them as doubles would report one after every fractional input.
    EXPECT_FALSE(pi.VariableChanged());
    i = 13;
    EXPECT_TRUE(pi.VariableChanged());
    pi.BeginEdit();
    EXPECT_FALSE(pi.VariableChanged());   // not while editing
    pi.CancelEdit();
    // ReadVariable takes the 13 over into the parameter, after which the two agree and the change
    // is no longer reported.
    pi.ReadVariable();
    EXPECT_DOUBLE_EQ(pi.m_Value, 13);
    EXPECT_FALSE(pi.VariableChanged());
}

// ---- the id table -------------------------------------------------------------------------------

TEST_F(ParmTest, FindByIdInsideAndBeyondTheTable) {
    int32_t v = 0;
    Parm five("", int32_t(0), int32_t(0), int32_t(9), &v, 5, "%.0lf", &reg);
    // 5 + 16 = 21 places, so the valid ids are now 0 to 20.
    ASSERT_EQ(reg.IdTableSize(), 21);   // grown to id + 16
    EXPECT_EQ(reg.FindById(5), &five);
    EXPECT_EQ(reg.FindById(6), nullptr);
    EXPECT_EQ(reg.FindById(0), nullptr);
    // An unused id inside the table gives a null pointer, while one beyond it gives the null
    // parameter. Id 20 is the last place and 21 the first beyond it, so callers have to expect
    // both answers.
    EXPECT_EQ(reg.FindById(20), nullptr);
    EXPECT_EQ(reg.FindById(21), &theNullParm);
    EXPECT_EQ(reg.FindById(100000), &theNullParm);

    Parm atSize("", int32_t(0), int32_t(0), int32_t(9), &v, 21, "%.0lf", &reg);
    EXPECT_EQ(reg.FindById(21), &atSize);
    // Id 21 was one past the end, so the table grew again to 21 + 16 = 37. The parameter at id 5
    // has to survive such growth.
    EXPECT_EQ(reg.IdTableSize(), 37);

    Parm later("", int32_t(0), int32_t(0), int32_t(9), &v, 5, "%.0lf", &reg);
    EXPECT_EQ(reg.FindById(5), &later);   // a later parameter takes the place over

    Parm none("", int32_t(0), int32_t(0), int32_t(9), &v, 0, "%.0lf", &reg);
    // The four parameters here all have an empty name, but the count covers just the one that has
    // no id either.
    EXPECT_EQ(reg.UnnamedCount(), 1);

    // The null parameter takes reads and writes harmlessly.
    Parm* null = reg.FindById(5000);
    null->SetFromText("anything");
    EXPECT_STREQ(null->GetText(), "");
    // All unknown ids beyond the table lead to this one shared object, so text written through it
    // must not stick, or it would turn up for the next unknown id.
    EXPECT_EQ(null->CurrentValue(), 0);
}

TEST(ParmGlobal, ByIdLooksInTheProgramsRegistry) {
    int32_t v = 0;
    // The program's registry may already hold parameters, so the id is taken from beyond its
    // present table, where none can be registered.
    const int id = theParms.IdTableSize() + 3;
    {
        // Without a registry argument the parameter joins theParms. Its id makes the table grow
        // past id + 1, which is why that id gives a null pointer below and not the null parameter.
        Parm p("", int32_t(0), int32_t(0), int32_t(9), &v, id, "%.0lf");
        EXPECT_EQ(p.Registry(), &theParms);
        EXPECT_EQ(Parms::ById(id), &p);
        EXPECT_EQ(Parms::ById(id + 1), nullptr);
        // The size is asked for again because the registration has just enlarged the table.
        EXPECT_EQ(Parms::ById(theParms.IdTableSize()), &theNullParm);
    }
    EXPECT_EQ(Parms::ById(id), nullptr);   // a dropped parameter leaves no pointer behind
    // The addresses are compared: the program's registry must use the global event object itself,
    // not one of its own.
    EXPECT_EQ(&theParms.SaveEvent(), &theParmSaveEvent);
}

TEST_F(ParmTest, ParmsComeAndGoBeforeTheLoad) {
    int32_t v = 0;
    // One parameter has both a name and an id, the other a name alone, so removal is tested for
    // the name list as well as for the id table.
    auto a = std::make_unique<Parm>("Settings.A", int32_t(0), int32_t(0), int32_t(9), &v, 3, "%.0lf", &reg);
    auto b = std::make_unique<Parm>("Settings.B", int32_t(0), int32_t(0), int32_t(9), &v, 0, "%.0lf", &reg);
    EXPECT_EQ(reg.NamedCount(), 2);
    EXPECT_EQ(reg.FindByName("Settings.B"), b.get());
    a.reset();
    b.reset();
    EXPECT_EQ(reg.NamedCount(), 0);
    EXPECT_EQ(reg.FindById(3), nullptr);
    EXPECT_EQ(reg.FindByName("Settings.B"), nullptr);
    // A parameter that has a name but no id belongs to the named ones, so dropping it must leave
    // this count at 0.
    EXPECT_EQ(reg.UnnamedCount(), 0);
}

TEST(ParmRegistry, AParmWhoseIdPlaceWasTakenOverIsStillCountedAndDetached) {
    int32_t v = 0;
    // The registry is held by a pointer so that the test can destroy it while parameters are still
    // registered.
    auto reg = std::make_unique<Parms>(nullptr, false);
    auto first = std::make_unique<Parm>("Settings.A", int32_t(0), int32_t(0), int32_t(9), &v, 5, "%.0lf", reg.get());
    auto second = std::make_unique<Parm>("Settings.B", int32_t(0), int32_t(0), int32_t(9), &v, 5, "%.0lf", reg.get());
    EXPECT_EQ(reg->NamedCount(), 2);
    first.reset();
    EXPECT_EQ(reg->NamedCount(), 1);
    // The first parameter also carried id 5, but the place belongs to the second by now. Removing
    // the first must therefore clear the place only if it still points at the parameter being
    // removed.
    EXPECT_EQ(reg->FindById(5), second.get());
    // The third parameter takes id 5 from the second, which can now be reached by its name but not
    // by its id.
    auto third = std::make_unique<Parm>("", int32_t(0), int32_t(0), int32_t(9), &v, 5, "%.0lf", reg.get());
    EXPECT_EQ(reg->FindById(5), third.get());
    // The registry goes first: the parameter it no longer finds by id must not point at it.
    reg.reset();
    // Both pointers must be null before the parameters are destroyed at the end of the test, since
    // their removal would otherwise go to a registry that is gone.
    EXPECT_EQ(second->Registry(), nullptr);
    EXPECT_EQ(third->Registry(), nullptr);
}

TEST(ParmNames, CompareNamesIsByteOrder) {
    Parms reg(nullptr, false);
    Parm a("Settings.a", "", 0, "%s", nullptr, &reg);
    Parm upper("Settings.B", "", 0, "%s", nullptr, &reg);
    // The name ends in the bytes 0xC3 0xA9. Where char is signed these are negative and would sort
    // before 'a' (97), so the comparison has to treat bytes as unsigned, with 0xC3 as 195.
    Parm high("Settings.\xc3\xa9", "", 0, "%s", nullptr, &reg);
    EXPECT_GT(Parms::CompareNames(&a, &upper), 0);   // 'B' before 'a'
    EXPECT_LT(Parms::CompareNames(&a, &high), 0);    // bytes above 127 come last
    EXPECT_EQ(Parms::CompareNames(&a, &a), 0);
}
