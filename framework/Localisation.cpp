// The language table "Languages.csv" and the translation of operator texts.
#include "framework/Localisation.h"

#include <algorithm>
#include <cstring>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Files.h"

namespace {

constexpr const char* LANGUAGE_FILE = "Languages.csv";

constexpr uint32_t COLOUR_TRANSLATED = 0x010101;
constexpr uint32_t COLOUR_NO_KEY = 0x64A0;
constexpr uint32_t COLOUR_MISSING = 255;

// The next code point of s at i (i moves past it); U+FFFD for a byte that does not begin a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
char32_t NextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = (unsigned char)s[i++];
    if (c < 0x80) return c;
    int extra;
    char32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return 0xFFFD;
    size_t j = i;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size()) return 0xFFFD;
        unsigned char d = (unsigned char)s[j];
        if ((d & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    i = j;
    return cp;
}

// Hands each decoded character of text to put ('|' as '\n' with lineBreaks) while put returns
// true.
template <class Put>
void DecodeEach(std::string_view text, bool lineBreaks, Put put) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = NextCodePoint(text, i);
        if (lineBreaks && cp == U'|') cp = U'\n';
        if (!put(wchar_t(cp))) return;
    }
}

// Splits a line at ',' and ';', skipping empty fields.
std::vector<std::string_view> SplitHeader(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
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

int CompareTranslationKeys(std::string_view key, const TranslationItem& item) {
    size_t n = std::min(key.size(), item.key.size());
    int c = n ? memcmp(key.data(), item.key.data(), n) : 0;   // memcmp compares unsigned bytes
    if (c != 0) return c;
    return key.size() < item.key.size() ? -1 : key.size() > item.key.size() ? 1 : 0;
}

size_t DecodeUtf8(std::string_view text, wchar_t* out, size_t room, bool lineBreaks) {
    size_t n = 0;
    DecodeEach(text, lineBreaks, [&](wchar_t c) {
        if (n == room) return false;
        out[n++] = c;
        return true;
    });
    return n;
}

std::wstring DecodeUtf8(std::string_view text, bool lineBreaks) {
    std::wstring w;
    w.reserve(text.size());
    DecodeEach(text, lineBreaks, [&](wchar_t c) {
        w.push_back(c);
        return true;
    });
    return w;
}

std::string EncodeUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        uint32_t c = uint32_t(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

size_t Utf8CompleteLength(const char* text, size_t length) {
    size_t lead = length;
    while (lead > 0 && length - lead < 4 && (uint8_t(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return length;
    uint8_t c = uint8_t(text[lead - 1]);
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return length - (lead - 1) < need ? lead - 1 : length;
}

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

    m_LanguageCodes = new char*[count + 1]();
    m_LanguageNames = new wchar_t*[count + 1]();
    std::vector<TranslationItem> items;
    items.reserve(count + lines.size());
    bool cutItem = false;
    for (size_t i = 0; i < count; ++i) {
        std::string code = "<" + std::string(codes[i]) + ">";
        m_LanguageCodes[i] = new char[code.size() + 1];
        memcpy(m_LanguageCodes[i], code.c_str(), code.size() + 1);

        std::wstring name = i < names.size() ? DecodeUtf8(names[i]) : std::wstring();
        m_LanguageNames[i] = new wchar_t[name.size() + 1];
        wmemcpy(m_LanguageNames[i], name.c_str(), name.size() + 1);

        std::wstring text = name;
        if (i > 0) text += L" - " + DecodeUtf8(codes[i]);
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
        std::string_view key = line.substr(0, line.find(','));
        if (key.empty()) continue;

        TranslationItem item;
        item.key = std::string(key);
        item.texts.resize(count);
        // The first language's text: the first field up to ',' or ';', and up to any '#'.
        size_t end = line.find_first_of(",;");
        std::string_view first = line.substr(0, end);
        first = first.substr(0, first.find('#'));
        item.texts[0] = DecodeUtf8(first, true);
        size_t pos = end == std::string_view::npos ? end : end + 1;
        for (size_t i = 1; i < count; ++i) {
            std::string_view field;
            if (pos != std::string_view::npos) {
                size_t e = line.find(',', pos);
                field = line.substr(pos, e == std::string_view::npos ? e : e - pos);
                pos = e == std::string_view::npos ? e : e + 1;
            }
            item.texts[i] = field.empty() ? item.texts[0] : DecodeUtf8(field, true);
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

    std::stable_sort(items.begin(), items.end(), KeyLess);
    m_Items = new TranslationItem[items.size()];
    std::move(items.begin(), items.end(), m_Items);
    m_ItemCount = int32_t(items.size());
    m_LanguageCount = int8_t(count);
    m_CurrentLanguage = 0;
    return true;
}

void KXFapp::SelectLanguage(int index) {
    if (m_LanguageCount <= 0 || index < 0) index = 0;
    else if (index >= m_LanguageCount) index = m_LanguageCount - 1;
    m_CurrentLanguage = int8_t(index);
}

uint32_t KXFapp::Translate(const char* text, wchar_t* out, size_t outSize) {
    const std::string_view s = text ? text : "";
    const size_t room = out && outSize ? outSize - 1 : 0;
    const int language = m_CurrentLanguage;
    size_t n = 0;
    uint32_t colour = COLOUR_TRANSLATED;

    if (s.find('<') == std::string_view::npos) {
        n = DecodeUtf8(s, out, room, false);
        colour = COLOUR_NO_KEY;
    } else {
        bool unclosed = false;
        size_t pos = 0;
        while (pos < s.size()) {
            size_t open = s.find('<', pos);
            if (open == std::string_view::npos) {
                n += DecodeUtf8(s.substr(pos), out + n, room - n, false);
                break;
            }
            size_t close = s.find('>', open + 1);
            if (close == std::string_view::npos) {
                unclosed = true;
                break;
            }
            n += DecodeUtf8(s.substr(pos, open - pos), out + n, room - n, false);
            std::string_view key = s.substr(open + 1, close - open - 1);
            const TranslationItem* begin = m_Items;
            const TranslationItem* end = m_Items + m_ItemCount;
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
                n += DecodeUtf8(key, out + n, room - n, true);
                colour = COLOUR_MISSING;
            }
            pos = close + 1;
        }
        if (unclosed) {
            n = DecodeUtf8(s, out, room, false);
            colour = COLOUR_MISSING;
        }
    }
    if (out && outSize) out[n] = 0;
    return m_CheckLocalization ? colour : 0;
}
