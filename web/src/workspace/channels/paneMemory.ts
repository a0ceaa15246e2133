// What the channel pane keeps while the workspace shell is mounted, whichever area shows: the draft, the
// chosen files and view, and the results of its background work. One record per workspace; it ends when
// the last holder (the shell's background work, the pane) lets go.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { UnreadMap } from "./rules";

export interface WorkspaceFileRecord {
  fileId: string;
  name: string;
  [key: string]: unknown;
}

export interface TypingEntry {
  userId: string;
  membershipId?: string;
  [key: string]: unknown;
}

export interface PaneState {
  draft: string;
  fileIds: string[];
  view: "chat" | "meetings";
  files: WorkspaceFileRecord[];
  unread: UnreadMap | undefined;
  /** The channels the directory shows in its view: their unread counts are asked for. */
  channelsInView: string[];
  typing: TypingEntry[];
}

export class PaneMemory {
  private value: PaneState = { draft: "", fileIds: [], view: "chat", files: [], unread: undefined, channelsInView: [], typing: [] };
  private readonly listeners = new Set<() => void>();
  holders = 0;

  get state(): PaneState {
    return this.value;
  }

  set(patch: Partial<PaneState> | ((state: PaneState) => Partial<PaneState>)): void {
    const change = typeof patch === "function" ? patch(this.value) : patch;
    const keys = Object.keys(change) as (keyof PaneState)[];
    if (keys.every((key) => Object.is(change[key], this.value[key]))) return;
    this.value = { ...this.value, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** A file uploaded from the composer goes first, replacing an entry with its id. */
  addFile(file: WorkspaceFileRecord): void {
    this.set((state) => ({ files: [file, ...state.files.filter((f) => f.fileId !== file.fileId)] }));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

const memories = new Map<string, PaneMemory>();

function memoryFor(workspaceId: string): PaneMemory {
  let memory = memories.get(workspaceId);
  if (!memory) {
    memory = new PaneMemory();
    memories.set(workspaceId, memory);
  }
  return memory;
}

/** Holds the workspace's pane record while the caller is mounted. */
export function usePaneMemory(workspaceId: string): PaneMemory {
  const memory = useMemo(() => memoryFor(workspaceId), [workspaceId]);
  useEffect(() => {
    // A record dropped meanwhile (the last holder left) comes back for this holder.
    if (memories.get(workspaceId) !== memory) memories.set(workspaceId, memory);
    memory.holders += 1;
    return () => {
      memory.holders -= 1;
      if (memory.holders === 0 && memories.get(workspaceId) === memory) memories.delete(workspaceId);
    };
  }, [workspaceId, memory]);
  return memory;
}

export function usePaneState(memory: PaneMemory): PaneState {
  return useSyncExternalStore(memory.subscribe, () => memory.state);
}
