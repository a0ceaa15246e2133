// UTF-8 encoding and decoding steps, shared by the text encodings and the URL parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::support {

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// At s[i]: the length of the well-formed UTF-8 sequence there (its code point in *cp_out if
// given), or, negated, the length of the maximal invalid subpart (one replacement character's worth).
int utf8_sequence(std::string_view s, std::size_t i, char32_t* cp_out);

// UTF-8 decoding of the Encoding Standard: each maximal ill-formed subpart becomes one U+FFFD
// ("\xE2\x82" is one, "\xC0\xAF" two).
std::vector<char32_t> decode_utf8(std::string_view bytes);
// The same, written back as UTF-8 text.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view text);

}  // namespace quorin::support
