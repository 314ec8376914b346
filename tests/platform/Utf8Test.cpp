// UTF-8 decoding, encoding and cutting: a module of the platform layer, used by the log, the
// write filter, the users, the error texts and the localisation above it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Utf8.h"

using namespace plat;

TEST(Utf8, DecodesToWideTextAndMarksBrokenBytes) {
    struct Case {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {"Temperatura °C", L"Temperatura \u00B0C"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xFFz", L"a\uFFFDz"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xC3", L"\uFFFD"},                    // cut short
        {"\xC3(", L"\uFFFD("},
        {"a|b", L"a|b"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.expected) << c.text;
    EXPECT_EQ(DecodeUtf8("a|b", true), L"a\nb");
    // Encoding takes the well-formed ones back; what is no character becomes U+FFFD.
    for (const char* text : {"Temperatura °C", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80", ""})
        EXPECT_EQ(EncodeUtf8(DecodeUtf8(text)), text);
    const wchar_t noCharacters[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), L'z', 0};
    EXPECT_EQ(EncodeUtf8(noCharacters), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(Utf8, DecodingIntoARoomStopsWhenItIsFull) {
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(DecodeUtf8("\xC2\xB0" "abc", out, 3, false), 3u);
    EXPECT_EQ(out[0], L'\u00B0');
    EXPECT_EQ(out[2], L'b');
    EXPECT_EQ(out[3], L'#');
}

TEST(Utf8, NextCodePointStepsOverAWholeCharacterOrOneBrokenByte) {
    struct Case {
        const char* text;
        size_t step;
        char32_t cp;
    } cases[] = {
        {"a", 1, U'a'},
        {"\xC2\xB0x", 2, U'\u00B0'},
        {"\xE2\x82\xAC", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xE2\x82", 1, 0xFFFD},   // cut short
        {"\x82\xAC", 1, 0xFFFD},   // a continuation byte alone
    };
    for (const Case& c : cases) {
        size_t i = 0;
        EXPECT_EQ(NextCodePoint(c.text, i), c.cp) << c.text;
        EXPECT_EQ(i, c.step) << c.text;
    }
}

TEST(Utf8, CompleteLengthDropsACharacterBrokenAtTheCut) {
    const char text[] = "ab\xE2\x82\xAC" "c";   // "ab€c"
    struct Case {
        size_t length, complete;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 6}};
    for (const Case& c : cases) EXPECT_EQ(Utf8CompleteLength(text, c.length), c.complete) << c.length;
    EXPECT_EQ(Utf8CompleteLength("\x82\x82", 2), 2u);   // no lead byte at all: nothing to drop
}
