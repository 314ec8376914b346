// UTF-8 decoding and encoding.
#include "platform/Utf8.h"

#include <cstdint>

namespace plat {

namespace {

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

} // namespace

// The caller must ensure i < s.size(): the first byte is read unchecked.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = (unsigned char)s[i++];
    if (c < 0x80) return c;
    int extra;
    char32_t cp, min;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so the
    // ranges leave them out. min is the smallest value that needs this length.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else return 0xFFFD;
    // The following bytes are read through j, so every failure leaves i just past the first byte
    // and decoding resumes there. E2 82 AC gives 0x2, 0x82, then 0x20AC; E0 80 80 gives 0, below
    // min 0x800, and so three U+FFFD in all.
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

size_t DecodeUtf8(std::string_view text, wchar_t* out, size_t room, bool lineBreaks) {
    size_t n = 0;
    DecodeEach(text, lineBreaks, [&](wchar_t c) {
        // Stops before writing past the room; no terminating zero is added.
        if (n == room) return false;
        out[n++] = c;
        return true;
    });
    return n;
}

std::wstring DecodeUtf8(std::string_view text, bool lineBreaks) {
    std::wstring w;
    // Each character takes at least one byte, so this is enough for the whole result.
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
        // As unsigned, a negative wchar_t becomes a huge value and falls under the same check as
        // those past U+10FFFF.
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
    // Steps back over at most four continuation bytes, so that lead - 1 is the last character's
    // first byte. For 'a' E2 82 lead ends at 2; E2 needs 3 bytes, 2 are there, and the result is
    // 1.
    size_t lead = length;
    while (lead > 0 && length - lead < 4 && (uint8_t(text[lead - 1]) & 0xC0) == 0x80) --lead;
    // Empty text, or nothing but a few continuation bytes: there is no first byte to judge by, so
    // the length stays.
    if (lead == 0) return length;
    uint8_t c = uint8_t(text[lead - 1]);
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return length - (lead - 1) < need ? lead - 1 : length;
}

} // namespace plat
