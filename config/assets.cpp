/*
 * Turns a request path into a finished response from the embedded asset table. serve_asset
 * normalises the path to a key, tries it and three fallbacks, decompresses the first one found,
 * and adds a content type and, for .html keys, a policy header. The table holds views, so the
 * arrays behind it must outlive it.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "config/asset_table.hpp"
#include "config/csp.hpp"
#include "support/utf8.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::config {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // Entries must be in ascending key order, or the binary search misses keys that exist.
  // lower_bound gives the first key not below the one sought, hence the equality test that
  // follows.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->size, '\0');
  // In: the room in the buffer; out: the bytes written. A stream longer than the recorded size
  // fails to decode, and a shorter one is caught by the comparison.
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(e->compressed_size, e->data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != e->size)
    return std::nullopt;
  return out;
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view) const {
  // No page of this program has inline scripts, so every page gets exactly the script hashes.
  return {script_hashes_.begin(), script_hashes_.end()};
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  return support::utf8_lossy(url::percent_decode(path));
}

std::string asset_key_for_path(std::string_view path) {
  // One trailing slash goes, before decoding: "/docs/" becomes "/docs", and "/" becomes empty and
  // selects index.html.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_path(path);
  std::string_view name = decoded;
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.remove_prefix(1);
  }
  std::string key;
  std::size_t i = 0;
  // Rebuilds the key with one "/" before each part, dropping empty and "." parts: "a//./b\c" gives
  // "/a/b/c".
  while (i <= name.size()) {
    std::size_t j = name.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = j + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::string content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},       {".htm", "text/html"},          {".css", "text/css"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},    {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/x-icon"},     {".woff", "font/woff"},         {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".wasm", "application/wasm"},  {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},       {".mp4", "video/mp4"},          {".webm", "video/webm"},
  };
  for (const auto& k : kinds)
    if (ends_with(key, k.ext)) return std::string(k.type);
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         std::string_view configured_csp) {
  std::string key = asset_key_for_path(request_path);
  // For "/settings" the order is "/settings", "/settings.html", "/settings/index.html",
  // "/index.html", so an unknown path gets the start page.
  std::vector<std::string> candidates(4, key);
  candidates[1].append(".html");
  candidates[2].append("/index.html");
  candidates[3] = "/index.html";
  for (auto& candidate : candidates) {
    if (!table.contains(candidate)) continue;
    auto bytes = table.get(candidate);
    // A present entry that fails to decode ends the search; no later candidate stands in for it.
    if (!bytes) return std::nullopt;
    // The type comes from the candidate, not the request, so "/settings" answered by
    // "/settings.html" is text/html.
    AssetResponse r{candidate, std::move(*bytes), content_type_for(candidate), std::nullopt};
    if (ends_with(candidate, ".html")) {
      auto hashes = table.script_hashes_for(candidate);
      r.csp = page_csp(configured_csp, hashes);
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace quorin::config
