// Identifier and path pieces shared by the workspace screens.

const identifierPattern = /^[A-Za-z0-9_-]{3,256}$/;

/** 3 to 256 ASCII letters, digits, "-" or "_". */
export function isWorkspaceIdentifier(value: unknown): value is string {
  return typeof value === "string" && identifierPattern.test(value);
}

export const workspacesApiRoot = "/api/workspaces/v1";

/** "/api/workspaces/v1/{workspaceId}" with the id URI-component encoded. */
export function workspacePath(workspaceId: string): string {
  return `${workspacesApiRoot}/${encodeURIComponent(workspaceId)}`;
}

export { displayText, errorText } from "../shell/shell";

export function randomRequestId(): string {
  return crypto.randomUUID();
}
