// Strict JSON reading and lossless-safe writing.
//
// The reader refuses what nlohmann-json lets through silently: duplicate object keys, a leading
// byte-order mark and unbounded nesting. Its error texts never quote the input, so a token inside
// a malformed answer cannot leak into an error shown to the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorin::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct StrictOptions {
  // Deepest allowed nesting of arrays and objects; the top-level value is depth 1.
  std::size_t max_depth = 64;
};

// Parses one JSON text. Surrounding JSON whitespace is allowed; anything else after the value is not.
// An object that names a key twice fails with kRepeatedKeyError.
inline constexpr std::string_view kRepeatedKeyError = "duplicate key in JSON object";
std::expected<Json, std::string> parse_strict(std::string_view text, StrictOptions options = {});
std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text, StrictOptions options = {});

// Serialises compactly; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// The JSON kind of a value as a reader would name it: "null", "a boolean", "an integer",
// "a number", "a string", "an array", "an object".
std::string_view kind_name(const Json& value);

// Records given either as an object or, where allowed, as an array of their fields in order.
struct FieldSpec {
  std::string_view name;
  bool required = true;
};

struct RecordRules {
  bool allow_array_form = true;
  bool deny_unknown_fields = false;
};

// Looks up the fields of a record. The result has one entry per field, in the order of `fields`:
// the member's value, or nullptr when it is absent (only for optional fields).
// Array form: the items are the fields in order; optional trailing fields may be left out.
// Error texts name the record and the field, never the values.
std::expected<std::vector<const Json*>, std::string> read_record(const Json& value, std::string_view record_name,
                                                                 std::span<const FieldSpec> fields,
                                                                 RecordRules rules = {});
inline std::expected<std::vector<const Json*>, std::string> read_record(const Json& value, std::string_view record_name,
                                                                        std::initializer_list<FieldSpec> fields,
                                                                        RecordRules rules = {}) {
  return read_record(value, record_name, std::span<const FieldSpec>(fields.begin(), fields.size()), rules);
}

// Typed member readers with the reader's mismatch description ("invalid type: an integer, expected a string").
std::expected<std::string, std::string> as_string(const Json& value);
std::expected<bool, std::string> as_bool(const Json& value);
// Exact unsigned integer: refuses negative numbers, fractions and exponent forms such as 1.0 or 1e3.
std::expected<std::uint64_t, std::string> as_unsigned(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);

// Exact unsigned integer no larger than `max` ("invalid value: integer out of range").
std::expected<std::uint64_t, std::string> as_unsigned(const Json& value, std::uint64_t max);
// A JSON array whose elements are all strings; order and repetitions kept.
std::expected<std::vector<std::string>, std::string> as_string_list(const Json& value);

// Strict records: every member is read, none is skipped.
enum class Presence {
  required,   // must appear (object form) and have its element (array form)
  nullable,   // may be left out of the object or be null; the array form must still write it
  defaulted,  // may be left out; the array form may stop before it when all later members are defaulted too
};
struct MemberSpec {
  std::string_view name;
  Presence presence = Presence::required;
};
// Object form: an unknown member fails, a required member that is absent fails (duplicates are
// already refused by parse_strict). Array form: the elements are the members in order; it may end
// early only where every remaining member is defaulted. Absent members give nullptr. Values are
// not judged: the caller's value readers do that (and refuse null for defaulted members).
std::expected<std::vector<const Json*>, std::string> read_strict_record(const Json& value,
                                                                        std::string_view record_name,
                                                                        std::span<const MemberSpec> members);

// Enumerations: the wire name as a string, or an object with exactly one member named by a wire
// name whose value is null (or also {} when `allow_empty_object` is set). Answers the index.
struct EnumRules {
  bool allow_empty_object = false;
};
std::expected<std::size_t, std::string> read_enum(const Json& value, std::string_view enum_name,
                                                  std::span<const std::string_view> names, EnumRules rules = {});

}  // namespace quorin::json
