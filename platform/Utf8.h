#pragma once
// UTF-8 text: decoding into wide text, encoding from it, and the checks of a character's bytes
// that cutting and skipping need. Wide text is 32-bit wchar_t.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// The code point that begins at text[i]; i moves past it. A byte that does not begin a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF included) gives
// U+FFFD, and i moves past that one byte only.
char32_t NextCodePoint(std::string_view text, size_t& i);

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

} // namespace plat
