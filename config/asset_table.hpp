// The embedded web assets: brotli-compressed files of the web build, sorted by key.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::config {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/…"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

namespace generated {
extern const AssetEntry asset_entries[];
extern const std::size_t asset_entry_count;
extern const std::string_view script_hashes[];
extern const std::size_t script_hash_count;
}  // namespace generated

// A read-only view of an asset table; the default one is the table compiled into the program.
class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}
  static AssetTable embedded();

  std::span<const AssetEntry> entries() const { return entries_; }
  bool contains(std::string_view key) const;
  // The decompressed bytes of the entry, or none when the key is absent or the entry is corrupt.
  std::optional<std::string> get(std::string_view key) const;
  // The page-independent script hashes followed by the page's inline-script hashes (none here).
  std::vector<std::string> script_hashes_for(std::string_view page_key) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// One answer of the application origin.
struct AssetResponse {
  std::string key;
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;  // only for HTML pages
};

// Percent-decodes a path; each ill-formed UTF-8 subpart becomes one U+FFFD.
std::string percent_decode_path(std::string_view path);
// Steps 1-2 of serving: the lookup key for a request path.
std::string asset_key_for_path(std::string_view path);
std::string content_type_for(std::string_view key);

// Serves a request path: key resolution with the .html, /index.html and index.html fallbacks,
// the content type, and the policy header on HTML pages. None when nothing matches.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         std::string_view configured_csp);

}  // namespace quorin::config
