import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import type { WorkspaceArea } from "../links/navigation";

export interface WorkspaceSummary {
  workspaceId: string;
  name: string;
  [key: string]: unknown;
}

export interface WorkspaceContextValue {
  workspaces: WorkspaceSummary[];
  canCreateWorkspace: boolean;
  activeWorkspace: WorkspaceSummary | null;
  loading: boolean;
  select: (workspace: WorkspaceSummary, options?: { persist?: boolean }) => Promise<boolean>;
  usePersonal: (options?: { persist?: boolean }) => void;
}

const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

/** Offers the personal context only: no workspaces, nothing to select. */
export function PersonalWorkspaceProvider({ children }: { children: ReactNode }) {
  const select = useCallback(async () => false, []);
  const usePersonal = useCallback(() => undefined, []);
  const value = useMemo<WorkspaceContextValue>(
    () => ({ workspaces: [], canCreateWorkspace: false, activeWorkspace: null, loading: false, select, usePersonal }),
    [select, usePersonal],
  );
  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

export const WorkspaceProvider = PersonalWorkspaceProvider;

export function useWorkspaces(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspaces must be used within WorkspaceProvider");
  return value;
}

/** Tests and alternative providers hand their own value in. */
export const WorkspaceContextProvider = WorkspaceContext.Provider;

export function sectionForWorkspaceArea(area: WorkspaceArea | string | undefined): string {
  switch (area) {
    case "channel":
      return "channels";
    case "file":
      return "files";
    case "task":
      return "tasks";
    case "meeting":
      return "meetings";
    case "notifications":
      return "notifications";
    case "admin":
      return "admin";
    default:
      return "chats";
  }
}
