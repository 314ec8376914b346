#pragma once
// The language table: items of a key and one wide text per language, read from "Languages.csv".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most languages a table holds; further codes on the first line are ignored.
inline constexpr int MAX_LANGUAGES = 32;
// The most characters of a language item's text (name, " - " and code).
inline constexpr size_t MAX_LANGUAGE_ITEM = 39;

struct TranslationItem {
    std::string key;                  // UTF-8, as in the table
    std::vector<std::wstring> texts;  // one per language ('|' already turned into '\n')
};

// Byte order with the bytes taken as unsigned (the order the items are sorted in):
// < 0, 0 or > 0 as the key sorts before, equal to or after the item's key.
int CompareTranslationKeys(std::string_view key, const TranslationItem& item);

// Decodes UTF-8 into wide text, appending to out until the room (outSize - 1 characters, then
// the terminating zero is the caller's) is used up; a byte that does not begin a valid sequence
// becomes U+FFFD. With lineBreaks set, '|' becomes '\n'. Returns the characters written.
size_t DecodeUtf8(std::string_view text, wchar_t* out, size_t room, bool lineBreaks);
std::wstring DecodeUtf8(std::string_view text, bool lineBreaks = false);
// Encodes wide text as UTF-8; a value that is no character (a surrogate, past U+10FFFF) becomes
// U+FFFD.
std::string EncodeUtf8(std::wstring_view text);
// The length of text (length bytes) without a UTF-8 character that a cut broke at its end.
size_t Utf8CompleteLength(const char* text, size_t length);
