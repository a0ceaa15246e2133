// The page's storage on disk, and stopping a program without removing its HOME (for a second start).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

/**
 * Whether WebKit's storage files below dir hold text (or bytes): by default the local-storage files (an
 * SQLite database and its journal); `files` picks others by path, e.g. /IndexedDB/.
 */
export function onDisk(dir, text, files = /\.localstorage/) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "runtime" && onDisk(path, text, files)) return true;
    } else if (entry.isFile() && files.test(path) && statSync(path).size < 16 << 20 && readFileSync(path).includes(text)) {
      return true;
    }
  }
  return false;
}

/** The same for a text that WebKit may keep as UTF-8 or as UTF-16. */
export function textOnDisk(dir, text, files) {
  return onDisk(dir, text, files) || onDisk(dir, Buffer.from(text, "utf16le"), files);
}

export async function stopKeepingHome(app) {
  const keep = process.env.QUORIN_E2E_KEEP_HOME;
  process.env.QUORIN_E2E_KEEP_HOME = "1";
  try {
    await app.stop();
  } finally {
    if (keep === undefined) delete process.env.QUORIN_E2E_KEEP_HOME;
    else process.env.QUORIN_E2E_KEEP_HOME = keep;
  }
}
