// The language table "Languages.csv" and the translation of operator texts.
#include "framework/Localisation.h"

#include <algorithm>
#include <cstring>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

namespace {

// Turns the CSV language table into a sorted array of keys with one text per language, and
// replaces each <key> mark in an operator text by the text of the current language. LoadLanguages
// sorts the array with CompareTranslationKeys and Translate searches it with the same function, so
// a change of that order affects both. The tables are heap arrays held by KXFapp, and a load frees
// the old ones first, so it must not overlap with Translate. Without a table the keys show as
// themselves.
constexpr const char* LANGUAGE_FILE = "Languages.csv";

// None of these is 0, because Translate returns 0 when check mode is off.
constexpr uint32_t COLOUR_TRANSLATED = 0x010101;
constexpr uint32_t COLOUR_NO_KEY = 0x64A0;
constexpr uint32_t COLOUR_MISSING = 255;

// Splits a line at ',' and ';', skipping empty fields.
std::vector<std::string_view> SplitHeader(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    // Dropping empty fields closes the gaps: "de;;en" gives "de" and "en" at positions 0 and 1.
    // The results are views into the line, so its buffer must outlive them.
    while (pos <= line.size()) {
        size_t end = line.find_first_of(",;", pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

bool KeyLess(const TranslationItem& a, const TranslationItem& b) {
    return CompareTranslationKeys(a.key, b) < 0;
}

} // namespace

// Byte order, and on a common prefix the shorter key comes first: "ab" sorts before "abc". With n
// at 0 memcmp is skipped, as an empty view may hold a null pointer.
int CompareTranslationKeys(std::string_view key, const TranslationItem& item) {
    size_t n = std::min(key.size(), item.key.size());
    int c = n ? memcmp(key.data(), item.key.data(), n) : 0;   // memcmp compares unsigned bytes
    if (c != 0) return c;
    return key.size() < item.key.size() ? -1 : key.size() > item.key.size() ? 1 : 0;
}

// Both pointer arrays end with a null entry, so they are walked without m_LanguageCount.
// Everything is reset afterwards, which makes a second call harmless.
void KXFapp::FreeLanguages() {
    if (m_LanguageCodes) {
        for (char** p = m_LanguageCodes; *p; ++p) delete[] *p;
        delete[] m_LanguageCodes;
    }
    if (m_LanguageNames) {
        for (wchar_t** p = m_LanguageNames; *p; ++p) delete[] *p;
        delete[] m_LanguageNames;
    }
    delete[] m_Items;
    m_LanguageCodes = nullptr;
    m_LanguageNames = nullptr;
    m_Items = nullptr;
    m_ItemCount = 0;
    m_LanguageCount = 0;
    m_CurrentLanguage = 0;
}

bool KXFapp::LoadLanguages() {
    FreeLanguages();

    std::string data;
    if (!plat::ReadWholeFile(LANGUAGE_FILE, data)) {
        if (plat::FileExists(LANGUAGE_FILE))
            theLog.Printf(AppLogChannel(), "%s cannot be read: keys are shown untranslated", LANGUAGE_FILE);
        return false;
    }

    // These views, and the codes and names split from them, point into data, which must stay
    // unchanged until the items are built. Blank lines are kept so that index l is always file
    // line l + 1.
    std::vector<std::string_view> lines;
    {
        std::string_view all(data);
        if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);   // byte-order mark
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string_view::npos) end = all.size();
            std::string_view line = all.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            pos = end + 1;
        }
    }

    std::vector<std::string_view> codes = SplitHeader(lines.empty() ? std::string_view() : lines[0]);
    if (codes.empty()) {
        theLog.Printf(AppLogChannel(), "%s names no language: keys are shown untranslated", LANGUAGE_FILE);
        return false;
    }
    // The count ends up in an int8_t, so MAX_LANGUAGES must not exceed 127.
    if (codes.size() > size_t(MAX_LANGUAGES)) {
        theLog.Printf(AppLogChannel(), "%s: %zu languages, only the first %d are used", LANGUAGE_FILE,
                      codes.size(), MAX_LANGUAGES);
        codes.resize(MAX_LANGUAGES);
    }
    const size_t count = codes.size();
    std::vector<std::string_view> names = SplitHeader(lines.size() > 1 ? lines[1] : std::string_view());
    if (names.size() != count)
        theLog.Printf(AppLogChannel(), "%s: %zu language names for %zu languages", LANGUAGE_FILE,
                      names.size(), count);

    // The extra zeroed slot is the null entry at which FreeLanguages stops.
    m_LanguageCodes = new char*[count + 1]();
    m_LanguageNames = new wchar_t*[count + 1]();
    std::vector<TranslationItem> items;
    items.reserve(count + lines.size());
    bool cutItem = false;
    // Each language also becomes an item, so its stored code "<en>" can go through Translate like
    // any text. With "de;en" and "Deutsch;English" the items read "Deutsch" and "English - en",
    // the same in every language.
    for (size_t i = 0; i < count; ++i) {
        std::string code = "<" + std::string(codes[i]) + ">";
        m_LanguageCodes[i] = new char[code.size() + 1];
        memcpy(m_LanguageCodes[i], code.c_str(), code.size() + 1);

        std::wstring name = i < names.size() ? plat::DecodeUtf8(names[i]) : std::wstring();
        m_LanguageNames[i] = new wchar_t[name.size() + 1];
        wmemcpy(m_LanguageNames[i], name.c_str(), name.size() + 1);

        std::wstring text = name;
        if (i > 0) text += L" - " + plat::DecodeUtf8(codes[i]);
        if (text.size() > MAX_LANGUAGE_ITEM) {
            text.resize(MAX_LANGUAGE_ITEM);
            cutItem = true;
        }
        items.push_back({std::string(codes[i]), std::vector<std::wstring>(count, text)});
    }
    if (cutItem)
        theLog.Printf(AppLogChannel(), "%s: language names cut to %zu characters", LANGUAGE_FILE,
                      MAX_LANGUAGE_ITEM);

    size_t extraLines = 0, firstExtra = 0;
    for (size_t l = 2; l < lines.size(); ++l) {
        std::string_view line = lines[l];
        // The key keeps its '#' part while the text drops it, so equal texts can have separate
        // keys: "Stop#2,Halt" has key "Stop#2" and texts "Stop" and "Halt".
        std::string_view key = line.substr(0, line.find(','));
        if (key.empty()) continue;

        TranslationItem item;
        item.key = std::string(key);
        item.texts.resize(count);
        // The first language's text: the first field up to ',' or ';', and up to any '#'.
        size_t end = line.find_first_of(",;");
        std::string_view first = line.substr(0, end);
        first = first.substr(0, first.find('#'));
        item.texts[0] = plat::DecodeUtf8(first, true);
        size_t pos = end == std::string_view::npos ? end : end + 1;
        // An empty or absent field falls back to the first language: with three languages
        // "Stop,,Halt" gives "Stop", "Stop", "Halt". Once pos is npos the line is used up and
        // stays so.
        for (size_t i = 1; i < count; ++i) {
            std::string_view field;
            if (pos != std::string_view::npos) {
                size_t e = line.find(',', pos);
                field = line.substr(pos, e == std::string_view::npos ? e : e - pos);
                pos = e == std::string_view::npos ? e : e + 1;
            }
            item.texts[i] = field.empty() ? item.texts[0] : plat::DecodeUtf8(field, true);
        }
        // Fields past the last language have no place in the item (empty ones are harmless).
        if (pos != std::string_view::npos &&
            line.substr(pos).find_first_not_of(',') != std::string_view::npos) {
            if (extraLines++ == 0) firstExtra = l + 1;
        }
        items.push_back(std::move(item));
    }
    if (extraLines)
        theLog.Printf(AppLogChannel(), "%s: texts past the last language ignored on %zu lines (first: line %zu)",
                      LANGUAGE_FILE, extraLines, firstExtra);

    // Stability decides duplicates: the search in Translate lands on the first of equal keys, so
    // the earlier line wins, and a language's own item wins over a line with the same key.
    std::stable_sort(items.begin(), items.end(), KeyLess);
    m_Items = new TranslationItem[items.size()];
    std::move(items.begin(), items.end(), m_Items);
    m_ItemCount = int32_t(items.size());
    m_LanguageCount = int8_t(count);
    m_CurrentLanguage = 0;
    return true;
}

// Clamps instead of failing: with three languages 7 selects 2 and -1 selects 0; without a table
// the index is 0.
void KXFapp::SelectLanguage(int index) {
    if (m_LanguageCount <= 0 || index < 0) index = 0;
    else if (index >= m_LanguageCount) index = m_LanguageCount - 1;
    m_CurrentLanguage = int8_t(index);
}

uint32_t KXFapp::Translate(const char* text, wchar_t* out, size_t outSize) {
    const std::string_view s = text ? text : "";
    // One character is kept back for the terminating zero. The unsigned room - n below relies on n
    // never passing room.
    const size_t room = out && outSize ? outSize - 1 : 0;
    // Read once, so a language change during the call cannot mix two languages in one text.
    const int language = m_CurrentLanguage;
    size_t n = 0;
    uint32_t colour = COLOUR_TRANSLATED;

    if (s.find('<') == std::string_view::npos) {
        n = plat::DecodeUtf8(s, out, room, false);
        colour = COLOUR_NO_KEY;
    } else {
        bool unclosed = false;
        size_t pos = 0;
        while (pos < s.size()) {
            size_t open = s.find('<', pos);
            if (open == std::string_view::npos) {
                n += plat::DecodeUtf8(s.substr(pos), out + n, room - n, false);
                break;
            }
            size_t close = s.find('>', open + 1);
            if (close == std::string_view::npos) {
                // A '<' without '>' discards what was composed so far; the whole text is then
                // written again as it came, marks included.
                unclosed = true;
                break;
            }
            n += plat::DecodeUtf8(s.substr(pos, open - pos), out + n, room - n, false);
            std::string_view key = s.substr(open + 1, close - open - 1);
            const TranslationItem* begin = m_Items;
            const TranslationItem* end = m_Items + m_ItemCount;
            // Finds the first item not below the key, which may be a different key, hence the
            // equality test that follows. An empty table gives begin == end and counts as not
            // found.
            const TranslationItem* found = std::lower_bound(
                begin, end, key,
                [](const TranslationItem& item, std::string_view k) { return CompareTranslationKeys(k, item) > 0; });
            if (found != end && CompareTranslationKeys(key, *found) == 0 && language >= 0 &&
                size_t(language) < found->texts.size()) {
                const std::wstring& t = found->texts[size_t(language)];
                size_t take = std::min(t.size(), room - n);
                if (take) wmemcpy(out + n, t.data(), take);
                n += take;
            } else {
                n += plat::DecodeUtf8(key, out + n, room - n, true);
                // One missing key marks the whole text, even when later keys are found.
                colour = COLOUR_MISSING;
            }
            pos = close + 1;
        }
        if (unclosed) {
            n = plat::DecodeUtf8(s, out, room, false);
            colour = COLOUR_MISSING;
        }
    }
    if (out && outSize) out[n] = 0;
    return m_CheckLocalization ? colour : 0;
}
