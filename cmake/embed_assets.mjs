// Turns the web build output into the C++ asset table: one brotli-compressed entry per file,
// keyed by its path with a leading "/", sorted by key, plus the SHA-256 hashes of the scripts
// (computed over the text with CR LF taken as LF) for the content-security policy.
// Usage: node embed_assets.mjs <dist dir> <output .cpp>
import { readdirSync, readFileSync, writeFileSync, statSync, renameSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { createHash } from "node:crypto";

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error("usage: embed_assets.mjs <dist dir> <output .cpp>");
  process.exit(2);
}

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    const st = statSync(full);
    if (st.isDirectory()) out.push(...walk(full));
    else if (st.isFile()) out.push(full);
  }
  return out;
}

const files = walk(distDir)
  .map((full) => ({ full, key: "/" + relative(distDir, full).split(sep).join("/") }))
  .sort((a, b) => (Buffer.from(a.key) < Buffer.from(b.key) ? -1 : Buffer.from(a.key) > Buffer.from(b.key) ? 1 : 0));
if (!files.some((f) => f.key === "/index.html")) {
  console.error(`embed_assets: ${distDir} has no index.html`);
  process.exit(1);
}

const cString = (s) => JSON.stringify(s); // keys are ASCII paths; JSON escapes are valid C++ here
let body = "";
const entries = [];
const hashes = [];
files.forEach((f, i) => {
  const raw = readFileSync(f.full);
  const packed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  });
  const lines = [];
  for (let o = 0; o < packed.length; o += 32) lines.push(Array.from(packed.subarray(o, o + 32)).join(","));
  body += `alignas(16) const unsigned char entry_${i}[] = {\n${lines.join(",\n")}\n};\n`;
  entries.push(`  {${cString(f.key)}, entry_${i}, sizeof(entry_${i}), ${raw.length}u},`);
  if (f.key.endsWith(".js") || f.key.endsWith(".mjs")) {
    const text = raw.toString("latin1").replace(/\r\n/g, "\n");
    const digest = createHash("sha256").update(Buffer.from(text, "latin1")).digest("base64");
    hashes.push(`  "'sha256-${digest}'",`);
  }
});

const out = `// Generated from the web build output by cmake/embed_assets.mjs. Do not edit.
#include "config/asset_table.hpp"

namespace quorin::config::generated {
namespace {
${body}}  // namespace

const AssetEntry asset_entries[] = {
${entries.join("\n")}
};
const std::size_t asset_entry_count = ${entries.length};

const std::string_view script_hashes[] = {
${hashes.length ? hashes.join("\n") : '  ""'}
};
const std::size_t script_hash_count = ${hashes.length};

}  // namespace quorin::config::generated

namespace quorin::config {
AssetTable AssetTable::embedded() {
  return AssetTable({generated::asset_entries, generated::asset_entry_count},
                    {generated::script_hashes, generated::script_hash_count});
}
}  // namespace quorin::config
`;
writeFileSync(outFile + ".tmp", out);
renameSync(outFile + ".tmp", outFile);
