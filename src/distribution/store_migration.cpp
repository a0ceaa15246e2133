/*
 * Decides whether a move to the Store edition can be offered and describes the outcome as a
 * status. A process that is packaged, or whose identity could not be determined, is answered
 * without a request. Otherwise a manifest is fetched, read into a typed structure and compared
 * with the Store identity compiled into the build; the offer is made only if every stage succeeds.
 * A failed download, an unreadable manifest and a mismatch all give the same "not released"
 * status, so callers cannot tell them apart.
 */
#include "distribution/store_migration.hpp"

#include <chrono>
#include <limits>

#include <quorin/build_settings.hpp>

#include "support/http_client.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"

namespace quorin::distribution {
namespace {

using json::Json;

constexpr std::string_view message_check_failed = "Der Windows-Paketstatus konnte nicht sicher geprüft werden.";
constexpr std::string_view message_packaged = "Die Microsoft-Store-Version ist bereits installiert.";
constexpr std::string_view message_available = "Quorin kann jetzt einmalig zur Microsoft-Store-Version wechseln.";
constexpr std::string_view message_not_released = "Die Store-Migration ist noch nicht freigegeben.";

bool dotted_numeric_version(std::string_view v) {
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 3;
}

}  // namespace

PackageIdentity current_package_family_name() { return NotPackaged{}; }

// The address is put together here in exactly the form a manifest must repeat: validation compares
// whole strings, so a trailing slash or different letter case there is enough to refuse the
// manifest.
StoreIdentity compiled_store_identity() {
  return StoreIdentity{std::string(build::store_product_id), std::string(build::store_package_family_name),
                       "https://" + std::string(build::store_web_host) + "/detail/" +
                           std::string(build::store_product_id)};
}

// The path brings its own leading slash, so a base that ends in one would give a double slash.
std::string migration_manifest_url() {
  // The manifest lies on the update feed host (the test platform may point it at a fake).
  return support::platform_settings()->update_feed_base + "/quorin-desktop/migration/windows/latest.json";
}

std::optional<MigrationManifest> read_migration_manifest(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  // Returns a pointer into the parsed document, valid while that document lives. A member that is
  // present but null is found here and refused later by the type checks.
  auto member = [&](const char* key) -> const Json* {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  };
  const Json* schema = member("schemaVersion");
  const Json* available = member("available");
  const Json* product = member("productId");
  const Json* family = member("packageFamilyName");
  const Json* version = member("storeVersion");
  const Json* url = member("storeUrl");
  if (!schema || !available || !product || !family || !version || !url) return std::nullopt;
  // The range is tested before the cast to 32 bits, which would otherwise wrap: 4294967297 would
  // turn into 1 and pass as the supported schema.
  if (!schema->is_number_unsigned() || schema->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  if (!available->is_boolean() || !product->is_string() || !family->is_string() || !version->is_string() ||
      !url->is_string())
    return std::nullopt;
  return MigrationManifest{static_cast<std::uint32_t>(schema->get<std::uint64_t>()), available->get<bool>(),
                           product->get<std::string>(),   family->get<std::string>(),
                           version->get<std::string>(),   url->get<std::string>()};
}

// Compares content only, since the types were settled while reading. The manifest comes back
// unchanged, or nothing does; the result does not say which condition failed.
std::optional<MigrationManifest> validate_migration_manifest(const MigrationManifest& m, const StoreIdentity& id) {
  if (m.schema_version != 1) return std::nullopt;
  if (!m.available) return std::nullopt;
  if (m.product_id != id.product_id) return std::nullopt;
  if (m.package_family_name != id.package_family_name) return std::nullopt;
  if (m.store_url != id.store_url) return std::nullopt;
  if (!dotted_numeric_version(m.store_version)) return std::nullopt;
  return m;
}

// A failed check is reported as packaged, with no offer, so an uncertain identity does not lead to
// a migration. The initializers in these four functions are positional and depend on the field
// order of StoreMigrationStatus.
StoreMigrationStatus status_check_failed() { return {false, true, {}, {}, {}, std::string(message_check_failed)}; }
StoreMigrationStatus status_packaged(std::string family_name) {
  return {false, true, std::move(family_name), {}, {}, std::string(message_packaged)};
}
StoreMigrationStatus status_available(const MigrationManifest& m) {
  return {true, false, {}, m.store_version, m.store_url, std::string(message_available)};
}
StoreMigrationStatus status_not_released() { return {false, false, {}, {}, {}, std::string(message_not_released)}; }

std::string to_json(const StoreMigrationStatus& s) {
  // The ordered object keeps insertion order, so moving an assignment changes the text of the
  // answer. A key is left out when its optional is unset; a set but empty string is still written.
  json::OrderedJson o = json::OrderedJson::object();
  o["available"] = s.available;
  o["packaged"] = s.packaged;
  if (s.package_family_name) o["packageFamilyName"] = *s.package_family_name;
  if (s.store_version) o["storeVersion"] = *s.store_version;
  if (s.store_url) o["storeUrl"] = *s.store_url;
  o["message"] = s.message;
  return json::dump(o);
}

StoreMigrationStatus check_store_migration(const PackageIdentity& identity, const std::string& manifest_url,
                                           const StoreIdentity& store, long time_limit_ms) {
  // Both early returns come before the request is built, so an installation that cannot be offered
  // the move causes no network traffic here.
  if (std::holds_alternative<PackageCheckFailed>(identity)) return status_check_failed();
  if (const auto* p = std::get_if<Packaged>(&identity)) return status_packaged(p->family_name);
  http::Request request;
  request.url = manifest_url;
  request.headers = {{"Accept", "*/*"}};
  request.user_agent = std::string(migration_user_agent);
  request.timeout = std::chrono::milliseconds(time_limit_ms);
  request.https_only = true;
  request.follow_redirects = true;
  request.max_redirects = 10;
  request.max_response_bytes = std::numeric_limits<std::uint64_t>::max();
  // Turns down an answer outside 2xx as soon as its status is known; the same range is tested
  // again on the finished answer.
  request.on_start = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status <= 299; };
  auto answer = http::perform(request);
  if (!answer || answer->status < 200 || answer->status > 299) return status_not_released();
  auto manifest = read_migration_manifest(answer->body);
  if (!manifest) return status_not_released();
  // Reading proves only the shape of the manifest. This step ties it to the given Store identity,
  // and the status takes its version and address from the accepted copy.
  auto accepted = validate_migration_manifest(*manifest, store);
  if (!accepted) return status_not_released();
  return status_available(*accepted);
}

StoreMigrationStatus quorin_windows_store_migration() {
  // No Microsoft Store on this platform: nothing to move to, so no request is sent.
  return status_not_released();
}

}  // namespace quorin::distribution
