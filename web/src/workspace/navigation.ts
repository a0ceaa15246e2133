// The areas of the workspace shell and the two rules by which the application root shows them.
import { Activity, BellRing, CalendarDays, CalendarRange, ClipboardList, Files, Hash, MessageCircle, Settings, type LucideIcon } from "lucide-react";
import type { WorkspaceArea as NavigationArea } from "../links/navigation";

export type WorkspaceAreaId =
  | "activity"
  | "notifications"
  | "chats"
  | "channels"
  | "teams"
  | "tasks"
  | "meetings"
  | "calendar"
  | "files"
  | "admin";

export interface WorkspaceAreaInfo {
  id: WorkspaceAreaId;
  label: [de: string, en: string, es: string];
  icon: LucideIcon;
}

/** The areas in display order. */
export const WorkspaceAreas: readonly WorkspaceAreaInfo[] = [
  { id: "activity", label: ["Aktivität", "Activity", "Actividad"], icon: Activity },
  { id: "notifications", label: ["Benachrichtigungen", "Notifications", "Notificaciones"], icon: BellRing },
  { id: "chats", label: ["Chats", "Chats", "Chats"], icon: MessageCircle },
  { id: "channels", label: ["Channels", "Channels", "Canales"], icon: Hash },
  { id: "teams", label: ["Teams", "Teams", "Equipos"], icon: Hash },
  { id: "tasks", label: ["Aufgaben", "Tasks", "Tareas"], icon: ClipboardList },
  { id: "meetings", label: ["Meetings", "Meetings", "Reuniones"], icon: CalendarDays },
  { id: "calendar", label: ["Kalender", "Calendar", "Calendario"], icon: CalendarRange },
  { id: "files", label: ["Dateien", "Files", "Archivos"], icon: Files },
  { id: "admin", label: ["Verwalten", "Administration", "Administrar"], icon: Settings },
];

export function isWorkspaceAreaId(value: unknown): value is WorkspaceAreaId {
  return WorkspaceAreas.some((area) => area.id === value);
}

export function workspaceAreaInfo(area: string): WorkspaceAreaInfo {
  return WorkspaceAreas.find((entry) => entry.id === area) ?? WorkspaceAreas[0];
}

/** The area that shows a navigation target of this kind. */
export function workspaceAreaForTarget(workspaceArea: NavigationArea | string | undefined): WorkspaceAreaId {
  switch (workspaceArea) {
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

/** Every frame section but the account and help pages can show the shell. */
export function showsWorkspaceShell(section: string): boolean {
  return section !== "account" && section !== "help";
}

/** The shell's area for a frame section while a workspace is active. */
export function workspaceAreaForSection(section: string): string {
  if (section === "library") return "files";
  if (section === "workspaces") return "activity";
  return section;
}
