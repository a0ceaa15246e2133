/*
 * Turns JSON text into a value tree and reads typed data out of such a tree, reporting faults in
 * the input as error strings in std::expected. Both parse functions share one path: parse_with
 * screens the text, then nlohmann's SAX parser drives a StrictBuilder, which builds the tree and
 * stops at the first fault. The readers work on a finished tree: the record readers return
 * pointers into it, in the order of the field list, and the as_ functions can then convert single
 * members. Those pointers hold only while the tree lives and is not modified.
 */
#include "support/strict_json.hpp"

#include <unordered_set>

namespace quorin::json {
namespace {

// Receives the parser's events in text order and grows the tree in place. A callback that returns
// false ends the parse, so a limit takes effect before the rest of the text is read.
template <typename BasicJson>
class StrictBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(BasicJson(nullptr)); }
  bool boolean(bool v) { return put(BasicJson(v)); }
  bool number_integer(number_integer_t v) { return put(BasicJson(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(BasicJson(v)); }
  // The number's spelling is dropped: 1.50 is kept only as the value 1.5.
  bool number_float(number_float_t v, const string_t&) { return put(BasicJson(v)); }
  bool string(string_t& v) { return put(BasicJson(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(BasicJson::object()); }
  bool key(string_t& k) {
    auto& frame = frames_.back();
    if (!frame.keys.insert(k).second) return fail(std::string(kRepeatedKeyError));
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(BasicJson::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The library counts bytes read while this text counts from zero: position 5 becomes byte 4.
    // The library's own message is left out because it can quote the input.
    if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(position > 0 ? position - 1 : 0);
    return false;
  }

  BasicJson take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // One open array or object. Its pointer stays valid while the frame is on the stack: new values
  // go only into the innermost container, so the parent's storage cannot grow and move this one
  // meanwhile.
  struct Frame {
    BasicJson* value;
    std::unordered_set<std::string> keys;
  };

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  BasicJson* slot(BasicJson v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    BasicJson& parent = *frames_.back().value;
    if (parent.is_object()) {
      // key() has already refused repeats, so this inserts; for a repeated key emplace would keep
      // the earlier value and drop this one.
      auto [it, inserted] = parent.emplace(std::move(pending_key_), std::move(v));
      (void)inserted;
      return &it.value();
    }
    // Only open() pushes frames, so a parent that is not an object is an array.
    parent.push_back(std::move(v));
    return &parent.back();
  }

  bool put(BasicJson v) {
    slot(std::move(v));
    return true;
  }

  bool open(BasicJson v) {
    // Checked before the container is attached. With a limit of 2, [[1]] passes and the third
    // bracket of [[[1]]] fails, as 2 + 1 > 2. Scalars add no depth.
    if (frames_.size() + 1 > max_depth_) return fail("JSON nesting is too deep");
    frames_.push_back(Frame{slot(std::move(v)), {}});
    return true;
  }

  bool close() {
    // The container was attached to its parent when it opened, so only its key set and pointer go
    // here.
    frames_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  BasicJson root_;
  std::vector<Frame> frames_;
  string_t pending_key_;
  std::string error_;
};

template <typename BasicJson>
std::expected<BasicJson, std::string> parse_with(std::string_view text, StrictOptions options) {
  // Must come before parsing, because nlohmann's lexer skips this mark without a word.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("JSON text must not begin with a byte-order mark"));
  }
  // The underlying lexer ends the text at a NUL byte; a NUL is never part of a JSON text.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("invalid JSON at byte " + std::to_string(nul));
  // A limit of 0 counts as 1, which still admits a flat array or object.
  StrictBuilder<BasicJson> builder(options.max_depth == 0 ? 1 : options.max_depth);
  bool ok = false;
  try {
    // The last two arguments require the text to end after the value and refuse comments.
    ok = BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // The builder has no text when an exception ended the parse before a fault was noted.
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take();
}

template <typename BasicJson>
std::string dump_with(const BasicJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text, StrictOptions options) {
  return parse_with<Json>(text, options);
}

std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text, StrictOptions options) {
  return parse_with<OrderedJson>(text, options);
}

std::string dump(const Json& value) { return dump_with(value); }
std::string dump(const OrderedJson& value) { return dump_with(value); }

std::string_view kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string text = "invalid type: ";
  text += kind_name(value);
  text += ", expected ";
  text += expected;
  return text;
}

std::expected<std::string, std::string> as_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> as_unsigned(const Json& value) {
  // Tests the stored type, not the sign. The parser stores 5 as unsigned, but a Json made in code
  // from the int 5 is signed and is refused. A literal too large for 64 bits is stored as a float
  // and refused too.
  if (!value.is_number_unsigned()) return std::unexpected(invalid_type(value, "an unsigned integer"));
  return value.get<std::uint64_t>();
}

// Matches members to fields by name or, in array form, by position. A member written as null gives
// a pointer to that null, not nullptr, so even a required field may hold null.
std::expected<std::vector<const Json*>, std::string> read_record(const Json& value, std::string_view record_name,
                                                                 std::span<const FieldSpec> fields,
                                                                 RecordRules rules) {
  std::vector<const Json*> out(fields.size(), nullptr);
  if (value.is_object()) {
    if (rules.deny_unknown_fields) {
      for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (const auto& f : fields) known = known || f.name == key;
        if (!known) return std::unexpected("unknown field in " + std::string(record_name));
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto it = value.find(std::string(fields[i].name));
      if (it != value.end()) {
        out[i] = &*it;
      } else if (fields[i].required) {
        return std::unexpected("missing field `" + std::string(fields[i].name) + "` in " + std::string(record_name));
      }
    }
    return out;
  }
  if (value.is_array() && rules.allow_array_form) {
    // The shortest array must reach the last required field. For required, optional, required that
    // is 3, since a middle item cannot be left out by position; for required, optional it is 1.
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) required = i + 1;
    if (value.size() < required || value.size() > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(record_name) + " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(record_name)));
}

std::expected<std::uint64_t, std::string> as_unsigned(const Json& value, std::uint64_t max) {
  auto number = as_unsigned(value);
  if (!number) return number;
  // The bound is inclusive: with max 255, 255 passes and 256 fails.
  if (*number > max) return std::unexpected(std::string("invalid value: integer out of range"));
  return number;
}

// One element of another kind fails the whole list, and the error names that element's kind. An
// empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> as_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Unlike read_record, this refuses unknown members and accepts the array form without a rule to
// change either.
std::expected<std::vector<const Json*>, std::string> read_strict_record(const Json& value,
                                                                        std::string_view record_name,
                                                                        std::span<const MemberSpec> members) {
  std::vector<const Json*> out(members.size(), nullptr);
  if (value.is_object()) {
    // Walking the value's own members finds unknown ones in the same pass; entries not reached
    // stay nullptr for the presence check below.
    for (const auto& [key, member] : value.items()) {
      std::size_t i = 0;
      while (i < members.size() && members[i].name != key) ++i;
      if (i == members.size()) return std::unexpected("unknown field in " + std::string(record_name));
      out[i] = &member;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (out[i] == nullptr && members[i].presence == Presence::required) {
        return std::unexpected("missing field `" + std::string(members[i].name) + "` in " + std::string(record_name));
      }
    }
    return out;
  }
  if (value.is_array()) {
    // A nullable member counts here although the object form may omit it: for required, nullable,
    // defaulted the array needs 2 or 3 elements.
    std::size_t minimum = 0;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].presence != Presence::defaulted) minimum = i + 1;
    if (value.size() < minimum || value.size() > members.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(record_name) + " with " + std::to_string(members.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(record_name)));
}

// The answer is a position in `names`, so reordering that list changes what callers receive.
std::expected<std::size_t, std::string> read_enum(const Json& value, std::string_view enum_name,
                                                  std::span<const std::string_view> names, EnumRules rules) {
  auto find = [&](std::string_view name) -> std::expected<std::size_t, std::string> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected("unknown variant of " + std::string(enum_name));
  };
  if (value.is_string()) return find(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected("expected one member for enum " + std::string(enum_name));
    const auto it = value.begin();
    // The name is judged before its value, so an unknown variant is reported as such whatever it
    // holds.
    auto index = find(it.key());
    if (!index) return index;
    // With the rule set, {"a":{}} reads the same as {"a":null}, while {"a":{"b":1}} fails either
    // way.
    const bool empty_object = rules.allow_empty_object && it->is_object() && it->empty();
    if (!it->is_null() && !empty_object) return std::unexpected(invalid_type(*it, "unit variant"));
    return index;
  }
  return std::unexpected(invalid_type(value, "enum " + std::string(enum_name)));
}

}  // namespace quorin::json
