// Panels that workspace screens embed, filled in by the screens that build them.
import type { ComponentType } from "react";

export const workspacePanels: {
  /** Time-limited access of local tools; the activity area mounts it per workspace and membership. */
  automationGrants?: ComponentType;
} = {};
