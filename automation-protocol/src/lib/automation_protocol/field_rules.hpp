// Field checks and encoders shared by the automation operations. Pure functions; error texts are
// fixed English sentences that callers pass on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation_protocol/records.hpp"

namespace quorin::automation_protocol {

inline constexpr std::string_view kIdentifierMessage =
    "Identifier must contain 1\u2013128 ASCII letters, digits, underscores or hyphens.";
inline constexpr std::string_view kReservedFileIdMessage = "Use a concrete file ID, not a reserved route.";
inline constexpr std::string_view kLimitMessage = "Limit must be between 1 and 100.";
inline constexpr std::string_view kCursorMessage = "Invalid pagination cursor.";
inline constexpr std::string_view kExpiryMessage = "Invitation expiry must include its time zone.";

using Check = std::expected<void, std::string>;
using QueryPair = std::pair<std::string_view, std::string_view>;

Check check_identifier(std::string_view text);
Check check_file_id(std::string_view text);

// path + "?" + "limit=N" [+ "&cursor=…"] + the extra pairs, form-encoded.
std::expected<std::string, std::string> build_page_query(std::string_view path, const Page& page,
                                                         std::span<const QueryPair> extra = {});
std::expected<std::vector<QueryPair>, std::string> build_folder_query_pair(std::string_view folderId);
std::expected<std::vector<QueryPair>, std::string> build_channel_query_pair(std::string_view channelId);

// application/x-www-form-urlencoded byte serialisation of the UTF-8 bytes.
std::string form_encode(std::string_view text);

// An RFC 3339 date-time with its offset, as an instant in UTC.
struct Timestamp {
  std::int64_t utcSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;
  std::int32_t offsetMinutes = 0;  // the written offset
  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.utcSeconds == b.utcSeconds && a.nanos == b.nanos;
  }
  friend bool operator<(const Timestamp& a, const Timestamp& b) {
    return a.utcSeconds != b.utcSeconds ? a.utcSeconds < b.utcSeconds : a.nanos < b.nanos;
  }
};
std::expected<Timestamp, std::monostate> parse_rfc3339(std::string_view text);
// UTC, "+00:00", fraction of 0, 3, 6 or 9 digits.
std::string format_utc(const Timestamp& t);
std::expected<std::string, std::string> normalize_timestamp(std::string_view text);

// Text measures. Invalid UTF-8 bytes count as one character each and are neither space nor control.
std::string_view trim_white_space(std::string_view text);
std::size_t utf16_length(std::string_view text);
bool has_control(std::string_view text);
bool has_white_space_or_control(std::string_view text);
bool has_nul(std::string_view text);
std::size_t at_sign_pieces(std::string_view text);
bool is_white_space(char32_t c);
bool is_control(char32_t c);

}  // namespace quorin::automation_protocol
