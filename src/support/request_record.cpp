/*
 * Turns parsed JSON into a request record, checks method and path texts, and converts between
 * ordered and plain JSON trees. The read_request_record overloads share one template that locates
 * the fields, checks them, then copies or moves the body. The body always ends up as ordered JSON,
 * so a plain source goes through to_ordered and the recursive convert_json. Reading a record calls
 * neither parse_http_method nor is_clean_request_path; those are separate steps on its texts.
 */
#include "support/request_record.hpp"

#include <cctype>
#include <type_traits>

#include "support/encoding.hpp"

namespace quorin::support {
namespace {

template <typename J>
std::string kind(const J& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  // Must come before is_number, which is also true for integers.
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  return "a map";
}

template <typename J>
std::expected<std::string, std::string> text_field(const J& v, std::string_view name) {
  if (!v.is_string()) return std::unexpected("invalid type: " + kind(v) + ", expected a string for `" + std::string(name) + "`");
  return v.template get<std::string>();
}

}  // namespace

namespace {

// Reads the record from `value`; with Move the fields are moved out of it.
template <bool Move, class J>
std::expected<RequestRecord, std::string> read_record(J& value, std::string_view record_name) {
  RequestRecord out;
  // These point into value, so nothing is copied while the fields are located. Past the branches
  // only body can still be null, when an object has no such key.
  J* method = nullptr;
  J* path = nullptr;
  J* body = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("method"); it != value.end()) method = &*it;
    if (auto it = value.find("path"); it != value.end()) path = &*it;
    if (auto it = value.find("body"); it != value.end()) body = &*it;
    if (method == nullptr) return std::unexpected(std::string("missing field `method`"));
    if (path == nullptr) return std::unexpected(std::string("missing field `path`"));
  } else if (value.is_array()) {
    // The array form cannot leave the body out: a request without one needs null as its third
    // element.
    if (value.size() != 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                             std::string(record_name) + " with 3 elements");
    }
    method = &value[0];
    path = &value[1];
    body = &value[2];
  } else {
    return std::unexpected("invalid type: " + kind(value) + ", expected struct " + std::string(record_name));
  }
  // Both texts are copied out and checked before the body is touched, so a refused record leaves
  // value intact even with Move.
  auto m = text_field(*method, "method");
  if (!m) return std::unexpected(m.error());
  auto p = text_field(*path, "path");
  if (!p) return std::unexpected(p.error());
  out.method = std::move(*m);
  out.path = std::move(*p);
  // Only null counts as no body; false, 0, "" and {} are kept as bodies.
  if (body != nullptr && !body->is_null()) {
    // J is const in the copying overloads, so const is stripped before the comparison.
    if constexpr (std::is_same_v<std::remove_const_t<J>, json::OrderedJson>) {
      if constexpr (Move)
        out.body = std::move(*body);
      else
        out.body = *body;
    } else {
      if constexpr (Move)
        out.body = to_ordered(std::move(*body));
      else
        out.body = to_ordered(*body);
    }
  }
  return out;
}

}  // namespace

std::expected<RequestRecord, std::string> read_request_record(const json::OrderedJson& value,
                                                              std::string_view record_name) {
  return read_record<false>(value, record_name);
}

std::expected<RequestRecord, std::string> read_request_record(const json::Json& value, std::string_view record_name) {
  return read_record<false>(value, record_name);
}

std::expected<RequestRecord, std::string> read_request_record(json::OrderedJson&& value, std::string_view record_name) {
  // The named parameter is an lvalue, so the template flag is what carries the permission to move.
  return read_record<true>(value, record_name);
}

std::expected<RequestRecord, std::string> read_request_record(json::Json&& value, std::string_view record_name) {
  return read_record<true>(value, record_name);
}

std::optional<std::string> parse_http_method(std::string_view method) {
  std::string_view trimmed = trim_unicode(method);
  if (trimmed.empty()) return std::nullopt;
  static constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
  for (char ch : trimmed) {
    auto c = static_cast<unsigned char>(ch);
    // The ASCII bound keeps the locale from letting higher bytes through isalnum. Inner spaces
    // fail too: " get " yields "get", but "GET /x" is refused.
    const bool ok = (c < 0x80 && std::isalnum(c) != 0) || symbols.find(ch) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  return std::string(trimmed);
}

bool is_clean_request_path(std::string_view path) {
  // Plain substring search, so ".." is refused even inside a name such as "a..b".
  if (path.find("://") != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos || path.find('#') != std::string_view::npos) {
    return false;
  }
  // Adding to i rather than subtracting from size() avoids unsigned wrap-around on paths shorter
  // than two characters. In "/a%2F" the match is at i = 2: a is '2', b is lowered to 'f', and the
  // path is refused.
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    const char a = path[i + 1];
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i + 2])));
    if ((a == '2' && (b == 'e' || b == 'f')) || (a == '5' && b == 'c')) return false;
  }
  return true;
}

namespace {

// Converts a JSON value between the ordered and the plain JSON types; a value given as an rvalue
// has its texts, arrays and objects moved instead of copied. Object keys of the source are unique,
// so an ordered target takes them in order without looking each up.
template <class To, class From>
To convert_json(From&& value) {
  // From deduces to a reference type for an lvalue and to a bare type for an rvalue, which tells
  // copying from moving.
  constexpr bool move = !std::is_lvalue_reference_v<From>;
  using Source = std::remove_cvref_t<From>;
  if (value.is_object()) {
    To out = To::object();
    auto& members = out.template get_ref<typename To::object_t&>();
    // Appends where the target's object type has emplace_back; otherwise inserts with the end as a
    // hint. Keys arriving unsorted only make the hint less useful, not the result wrong. Keys are
    // copied even when the values move.
    auto add = [&members](const std::string& key, To member) {
      if constexpr (requires { members.emplace_back(key, std::move(member)); }) {
        members.emplace_back(key, std::move(member));
      } else {
        members.emplace_hint(members.end(), key, std::move(member));
      }
    };
    // Compiled only for object types that have reserve, which a std::map lacks.
    if constexpr (requires { members.reserve(std::size_t{}); }) members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
      if constexpr (move)
        add(it.key(), convert_json<To>(std::move(it.value())));
      else
        add(it.key(), convert_json<To>(it.value()));
    }
    return out;
  }
  if (value.is_array()) {
    To out = To::array();
    auto& items = out.template get_ref<typename To::array_t&>();
    items.reserve(value.size());
    for (auto& v : value) {
      if constexpr (move)
        items.push_back(convert_json<To>(std::move(v)));
      else
        items.push_back(convert_json<To>(v));
    }
    return out;
  }
  if (value.is_string()) {
    // Takes over the string's buffer, leaving the source text valid but unspecified.
    if constexpr (move)
      return std::move(value.template get_ref<typename Source::string_t&>());
    else
      return value.template get<std::string>();
  }
  if (value.is_boolean()) return value.template get<bool>();
  // Must precede the signed test, which is true for unsigned values too: 18446744073709551615 read
  // as int64_t would come out as -1.
  if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  if (value.is_number_float()) return value.template get<double>();
  // Null ends up here, as does any kind not matched above.
  return nullptr;
}

}  // namespace

json::OrderedJson to_ordered(const json::Json& value) { return convert_json<json::OrderedJson>(value); }

json::Json to_plain(const json::OrderedJson& value) { return convert_json<json::Json>(value); }

// Without std::move the named parameter would be an lvalue and the whole tree would be copied.
json::OrderedJson to_ordered(json::Json&& value) { return convert_json<json::OrderedJson>(std::move(value)); }

json::Json to_plain(json::OrderedJson&& value) { return convert_json<json::Json>(std::move(value)); }

}  // namespace quorin::support
