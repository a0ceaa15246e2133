// UTF-8 encoding and decoding steps, shared by the text encodings and the URL parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin::support {

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// At s[i]: the length of the well-formed UTF-8 sequence there (its code point in *cp_out if
// given), or, negated, the length of the maximal invalid subpart (one replacement character's worth).
int utf8_sequence(std::string_view s, std::size_t i, char32_t* cp_out);

}  // namespace quorin::support
