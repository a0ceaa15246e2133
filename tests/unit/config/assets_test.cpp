/*
 * Checks how a request path becomes an asset key, how that key is resolved against a table of
 * brotli-packed files, and which content type and policy go with the result. A small table packed
 * at run time covers the fallbacks with known contents. The table embedded in the build is checked
 * for consistency only, since its files change with the web build.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "config/asset_table.hpp"

using namespace quorin::config;

namespace {

// A small table of real brotli entries.
struct Fixture {
  // Owns the compressed bytes that the entries point to, so it must stay unchanged while `table`
  // is in use.
  std::map<std::string, std::vector<unsigned char>> packed;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> hashes{"'sha256-a'", "'sha256-b'"};
  AssetTable table{{}, {}};
  std::map<std::string, std::string> files;

  explicit Fixture(const std::map<std::string, std::string>& in) {
    files = in;
    for (auto& [key, text] : files) {
      // Sized from the encoder's upper bound. `size` passes the capacity in and brings the written
      // length back, and the buffer is then cut to that length.
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
      out.resize(size);
      packed[key] = std::move(out);
    }
    // Runs after `packed` is complete, so each pointer refers to a finished buffer. The last value
    // is the uncompressed size.
    for (auto& [key, bytes] : packed) entries.push_back({key, bytes.data(), bytes.size(), files[key].size()});
    table = AssetTable(entries, hashes);
  }
};

}  // namespace

// Escapes are decoded before separators are tidied, so `/assets%2Fa.js` and `/assets/a.js` share a
// key. In `/%E2%82A` the two bytes start a valid three-byte sequence and become one replacement
// character, while `C0 AF` can start none and becomes two. The expected literal is split before
// `A` because a hex escape would otherwise swallow it.
TEST(AssetKey, NormalisesThePath) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},          {"/index.html", "/index.html"},
      {"/assets/a.js", "/assets/a.js"}, {"/assets%2Fa.js", "/assets/a.js"}, {"/assets\\a.js", "/assets/a.js"},
      {"/index/", "/index"},          {"/a%20b.css", "/a b.css"},   {"/%ff", "/\xEF\xBF\xBD"},
      {"//a//b", "/a/b"},             {"/./a", "/a"},
      // one replacement character per maximal ill-formed subpart, as the URL parser decodes
      {"/%E2%82A", "/\xEF\xBF\xBD" "A"}, {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%F0%9F%98.js", "/\xEF\xBF\xBD.js"}, {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

// A path may name a file, a page without `.html`, or a folder holding `index.html`; what matches
// none of these gets `/index.html`. The type follows the file served, so `/assets/missing.js`
// comes back as `text/html`.
TEST(ServeAsset, FallsBackAndAddsThePolicyOnHtmlOnly) {
  Fixture f({{"/index.html", "<html>page</html>"},
             {"/assets/app.js", "console.log(1)"},
             {"/assets/app.css", "body{}"},
             {"/docs/index.html", "<html>docs</html>"},
             {"/about.html", "<html>about</html>"}});
  const std::string csp = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index/", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/no/such/page/at/all", "/index.html", "text/html"},
      {"/assets%2Fapp.js", "/assets/app.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(f.table, c.path, csp);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
    // Wrapping `c.type` in a view compares the text; two plain `const char*` values would compare
    // addresses.
    EXPECT_EQ(r->csp.has_value(), std::string_view(c.type) == "text/html") << c.path;
  }
  auto page = serve_asset(f.table, "/", csp);
  EXPECT_EQ(page->bytes, "<html>page</html>");
  // The base policy has no `script-src`, so one is appended with `'self'` and the table's two
  // hashes.
  EXPECT_EQ(*page->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(serve_asset(f.table, "/assets/app.js", csp)->bytes, "console.log(1)");
}

TEST(ServeAsset, NothingWithoutAnIndexPage) {
  Fixture f(std::map<std::string, std::string>{{"/assets/app.js", "x"}});
  EXPECT_FALSE(serve_asset(f.table, "/missing", ""));
}

// Each entry must unpack to its recorded size, and the index page must have as many script hashes
// as the table has `.js` files.
TEST(EmbeddedTable, FollowsTheWebBuild) {
  AssetTable t = AssetTable::embedded();
  ASSERT_TRUE(t.contains("/index.html"));
  auto page = t.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  std::size_t scripts = 0;
  for (const auto& e : t.entries()) {
    auto bytes = t.get(e.key);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(bytes->size(), e.size);
    if (e.key.ends_with(".js")) ++scripts;
  }
  auto hashes = t.script_hashes_for("/index.html");
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) {
    // `'sha256-` takes 8 characters, the base64 form of a 32-byte digest 44 and the closing quote
    // 1, which makes 53.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
  }
}
