/*
 * Turns the members of a call's JSON payload into checked C++ values, or into an error text that
 * names the key and the command. Each taker looks its member up first and fails before it moves
 * anything, so a rejected argument leaves the payload as it was. Some takers only read, while
 * others move the value out to avoid a second copy, so a moved argument must not be read again
 * through the payload.
 */
#include "lib/commands/command.hpp"

namespace quorin::lib {

// A payload that is not an object, such as an array or null, reads as having no members, so a
// required argument then fails as missing rather than as a wrong type.
const nlohmann::json* Call::member(std::string_view key) const {
  const auto& p = inv_.payload;
  if (!p.is_object()) return nullptr;
  auto it = p.find(key);
  return it == p.end() ? nullptr : &*it;
}

// Dereferences the lookup unchecked, so the caller must have found the key already. The key stays
// in the payload with a null value, so taking it a second time gives null and no missing-key
// error.
nlohmann::json Call::take_member(std::string_view key) { return std::move(*inv_.payload.find(key)); }

std::string Call::invalid_args(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + inv_.command + "`: " + std::string(reason);
}

// The command is named twice: key url of command c gives "invalid args `url` for command `c`:
// command c missing required key url".
std::string Call::missing_key(std::string_view key) const {
  return invalid_args(key, "command " + inv_.command + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> Call::text(std::string_view key) const {
  const auto* m = member(key);
  if (!m) return std::unexpected(missing_key(key));
  auto v = json::as_string(*m);
  if (!v) return std::unexpected(invalid_args(key, v.error()));
  return v;
}

std::expected<bool, std::string> Call::boolean(std::string_view key) const {
  const auto* m = member(key);
  if (!m) return std::unexpected(missing_key(key));
  auto v = json::as_bool(*m);
  if (!v) return std::unexpected(invalid_args(key, v.error()));
  return v;
}

std::expected<std::optional<std::string>, std::string> Call::optional_text(std::string_view key) const {
  const auto* m = member(key);
  // Null counts as absent only here; text and boolean pass a null on to their conversion.
  if (!m || m->is_null()) return std::optional<std::string>{};
  auto v = json::as_string(*m);
  if (!v) return std::unexpected(invalid_args(key, v.error()));
  return std::optional<std::string>(std::move(*v));
}

std::expected<nlohmann::json, std::string> Call::record(std::string_view key, std::string_view record_name,
                                                        std::initializer_list<json::FieldSpec> fields) {
  // Run for its checks alone: the field pointers are dropped and the whole member is moved out
  // afterwards.
  auto r = record_fields(key, record_name, fields);
  if (!r) return std::unexpected(std::move(r).error());
  return take_member(key);
}

std::expected<std::vector<const nlohmann::json*>, std::string> Call::record_fields(
    std::string_view key, std::string_view record_name, std::initializer_list<json::FieldSpec> fields) const {
  const auto* m = member(key);
  if (!m) return std::unexpected(missing_key(key));
  auto r = json::read_record(*m, record_name, fields);
  if (!r) return std::unexpected(invalid_args(key, r.error()));
  return std::move(*r);
}

std::expected<std::vector<std::string>, std::string> Call::take_text_fields(
    std::string_view key, std::string_view record_name, std::initializer_list<json::FieldSpec> fields) {
  auto values = record_fields(key, record_name, fields);
  if (!values) return std::unexpected(std::move(values).error());
  for (const auto* v : *values) {
    // Checks every field before the first move, so a wrong type in the last field cannot leave the
    // earlier ones emptied. A null pointer is an absent optional field and becomes an empty text
    // below.
    if (v && !v->is_string()) return std::unexpected(invalid_args(key, json::invalid_type(*v, "a string")));
  }
  std::vector<std::string> texts;
  for (const auto* v : *values) {
    // The field lies in this call's own payload, which is not const.
    texts.push_back(v ? std::move(const_cast<nlohmann::json*>(v)->get_ref<std::string&>()) : std::string());
  }
  return texts;
}

support::TextPieces Call::take_long_text(std::string text) {
  return support::TextPieces(shell::take_long_text(inv_, std::move(text)));
}

shell::ChannelSink Call::channel(std::string_view key) const {
  const auto* m = member(key);
  // Only an absent key gives the empty sink; a member that is present but null still goes to the
  // opener.
  if (!m) return {};
  return shell::channel_opener()(inv_, *m);
}

std::expected<support::RequestRecord, std::string> Call::request_record(std::string_view key,
                                                                        std::string_view record_name) {
  auto value = record(key, record_name, {{"method", true}, {"path", true}, {"body", false}});
  if (!value) return std::unexpected(std::move(value).error());
  auto request = support::read_request_record(std::move(*value), record_name);
  if (!request) return std::unexpected(invalid_args(key, request.error()));
  return request;
}

std::expected<nlohmann::json, std::string> Call::value(std::string_view key) {
  // Meets take_member's precondition. A null member counts as present and is returned as null.
  if (!member(key)) return std::unexpected(missing_key(key));
  return take_member(key);
}

}  // namespace quorin::lib
