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
