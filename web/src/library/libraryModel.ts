// Pure rules of the media library: filter values, the folder tree, filtering and prompt lists.
import type { LibraryFolder, LibraryItem } from "../api/client";

export const allMedia = "Alle Medien";
export const smartFolders = ["Favoriten", "Für Chats", "Für Channels", "Nicht veröffentlicht"] as const;
export type KindFilter = "all" | "image" | "video";

/** False for "Alle Medien" and the smart folder labels, true for a folder id. */
export function isRealLibraryFolder(value: string): boolean {
  return value !== allMedia && !(smartFolders as readonly string[]).includes(value);
}

export interface FolderRow {
  folder: LibraryFolder;
  depth: number;
}

const parentOf = (folder: LibraryFolder) => folder.parentId ?? "";

/**
 * Top-level folders first, each followed by its children depth first, each level sorted by name.
 * A folder already on the path from the top is skipped, so a cycle cannot repeat or hang the tree.
 */
export function folderTreeRows(folders: LibraryFolder[], languageTag?: string): FolderRow[] {
  const children = new Map<string, LibraryFolder[]>();
  for (const folder of folders) {
    const parent = parentOf(folder);
    const siblings = children.get(parent);
    if (siblings) siblings.push(folder);
    else children.set(parent, [folder]);
  }
  const byName = (a: LibraryFolder, b: LibraryFolder) => (a.name ?? "").localeCompare(b.name ?? "", languageTag);
  for (const siblings of children.values()) siblings.sort(byName);
  const rows: FolderRow[] = [];
  const visit = (parent: string, depth: number, path: Set<string>) => {
    for (const folder of children.get(parent) ?? []) {
      if (path.has(folder.id)) continue;
      rows.push({ folder, depth });
      path.add(folder.id);
      visit(folder.id, depth + 1, path);
      path.delete(folder.id);
    }
  };
  visit("", 0, new Set([""]));
  return rows;
}

/** True when `ancestor` lies above `candidate`; a folder met twice ends the walk with false. */
export function isDescendantFolder(folders: LibraryFolder[], candidate: string, ancestor: string): boolean {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const seen = new Set<string>();
  let current = byId.get(candidate);
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    const parent = parentOf(current);
    if (parent === ancestor) return true;
    if (!parent) return false;
    current = byId.get(parent);
  }
  return false;
}

export interface MediaFilter {
  query: string;
  kind: KindFilter;
  folder: string;
}

export function filterMedia(items: LibraryItem[], { query, kind, folder }: MediaFilter, languageTag?: string): LibraryItem[] {
  const needle = query.trim().toLocaleLowerCase(languageTag);
  return items.filter(
    (item) =>
      (kind === "all" || item.kind === kind) &&
      (folder === allMedia || item.folderId === folder || item.folders.includes(folder)) &&
      (!needle || (item.name ?? "").toLocaleLowerCase(languageTag).includes(needle)),
  );
}

/** "{n}: {label}" lines under a question ending in a colon. */
export function numberedQuestion(question: string, labels: string[]): string {
  return `${question}:\n${labels.map((label, index) => `${index + 1}: ${label}`).join("\n")}`;
}

/** The entry that an answer to a numbered question names, or none. */
export function chosenEntry<T>(answer: string | null, entries: T[]): T | undefined {
  const trimmed = (answer ?? "").trim();
  if (!/^\d+$/.test(trimmed)) return undefined;
  return entries[Number(trimmed) - 1];
}

export interface Destination {
  id: string;
  name: string;
}

/** Where an edited folder may go: the top level, then every folder that is neither it nor below it. */
export function folderDestinations(folders: LibraryFolder[], edited: LibraryFolder, topName: string): Destination[] {
  return [
    { id: "", name: topName },
    ...folders
      .filter((f) => f.id !== edited.id && !isDescendantFolder(folders, f.id, edited.id))
      .map((f) => ({ id: f.id, name: f.name ?? "" })),
  ];
}

/** "{count} Uploads sind fehlgeschlagen. " and the first three entries. */
export function failureSummary(failures: string[], failedText: (count: number) => string): string {
  return `${failedText(failures.length)} ${failures.slice(0, 3).join(" · ")}`;
}
