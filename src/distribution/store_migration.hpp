// Whether this installation may move to the Microsoft Store edition: a migration manifest on the
// update feed host releases the move when it names exactly the Store identity of this build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorin::distribution {

inline constexpr std::string_view migration_user_agent = "QuorinDesktopStoreMigration/1.0";
inline constexpr long migration_time_limit_ms = 8000;

struct MigrationManifest {
  std::uint32_t schema_version = 0;
  bool available = false;
  std::string product_id;
  std::string package_family_name;
  std::string store_version;
  std::string store_url;
};

struct StoreMigrationStatus {
  bool available = false;
  bool packaged = false;
  std::optional<std::string> package_family_name;
  std::optional<std::string> store_version;
  std::optional<std::string> store_url;
  std::string message;
};

// Package identity of the running process.
struct NotPackaged {};
struct Packaged {
  std::string family_name;
};
struct PackageCheckFailed {};
using PackageIdentity = std::variant<NotPackaged, Packaged, PackageCheckFailed>;

// The running process's identity; this platform has no package identity.
PackageIdentity current_package_family_name();

struct StoreIdentity {
  std::string product_id;
  std::string package_family_name;
  std::string store_url;  // the expected Store address, built from the product id
};
StoreIdentity compiled_store_identity();
std::string migration_manifest_url();

// Reads a manifest body by the strict rules; nothing when it is unreadable.
std::optional<MigrationManifest> read_migration_manifest(std::string_view body);
std::optional<MigrationManifest> validate_migration_manifest(const MigrationManifest& manifest,
                                                             const StoreIdentity& identity);

// The four answers.
StoreMigrationStatus status_check_failed();
StoreMigrationStatus status_packaged(std::string family_name);
StoreMigrationStatus status_available(const MigrationManifest& manifest);
StoreMigrationStatus status_not_released();

// Compact JSON with the keys in the answer's order; absent fields are left out.
std::string to_json(const StoreMigrationStatus& status);

// The whole check for a given identity, manifest address and time limit.
StoreMigrationStatus check_store_migration(const PackageIdentity& identity, const std::string& manifest_url,
                                           const StoreIdentity& store, long time_limit_ms = migration_time_limit_ms);

// The command `quorin_windows_store_migration`. Without a Store on this platform it answers
// "not released" without any request.
StoreMigrationStatus quorin_windows_store_migration();

}  // namespace quorin::distribution
