// Whose requests these are: the signed-in user and, inside a workspace, the membership that requests
// were started under. The bridge refuses a bound request once another one has come between.
import { useSyncExternalStore } from "react";

export const sessionChangedText = "Die Anfrage gehört zu einer beendeten Sitzung und wurde nicht gesendet.";

/** A request refused by the bridge because its user or membership is no longer the current one. */
export class SessionChangedError extends Error {
  constructor() {
    super(sessionChangedText);
    this.name = "SessionChangedError";
  }
}

export function isSessionChanged(error: unknown): boolean {
  return error instanceof SessionChangedError;
}

export interface RequestBinding {
  /** The session the requests belong to: one per sign-in, another after a sign-out or another user. */
  readonly session: number;
  /** The workspace membership, or null for requests outside a workspace. */
  readonly workspace: { readonly workspaceId: string; readonly membership: number } | null;
}

let sessionKey = "";
// The user whose session the host ended, until that user is back or another signs in.
let endedUser: string | null = null;
let sessionBinding: RequestBinding = { session: 0, workspace: null };
let membershipKey = "";
let membershipEpoch = 0;
let membership: { workspaceId: string; membership: number } | null = null;
let membershipBinding: RequestBinding | null = null;
const listeners = new Set<() => void>();

function notify() {
  for (const listener of listeners) listener();
}

/**
 * The signed-in user as the page sees it: `userId` when signed in, null when signed out. A change of
 * user, a sign-out and a sign-in after one each start a new session; the same user again keeps it.
 */
export function noteSessionUser(userId: string | null): void {
  const key = userId === null ? "" : `user:${userId}`;
  if (key === sessionKey) return;
  sessionKey = key;
  if (userId !== null && userId !== endedUser) endedUser = null;
  sessionBinding = { session: sessionBinding.session + 1, workspace: null };
  leaveWorkspaceMembership();
  notify();
}

/** The host ended this user's session (expired, or no session held any more). */
export function noteSessionEnded(userId: string): void {
  endedUser = userId;
}

/** True once, when `userId` is signed in again after the host had ended that user's session. */
export function takeResumedSession(userId: string): boolean {
  if (endedUser === null || endedUser !== userId || sessionKey !== `user:${userId}`) return false;
  endedUser = null;
  return true;
}

/** The current session, for requests outside any workspace. */
export function currentSessionBinding(): RequestBinding {
  return sessionBinding;
}

/**
 * Makes the membership current in the workspace and returns the binding for its requests. The same
 * membership of the same workspace again keeps the binding; any other starts a new one.
 */
export function enterWorkspaceMembership(workspaceId: string, membershipId: string): RequestBinding {
  const key = `${sessionBinding.session}\n${workspaceId}\n${membershipId}`;
  if (key !== membershipKey || !membership || !membershipBinding) {
    membershipKey = key;
    membershipEpoch += 1;
    membership = { workspaceId, membership: membershipEpoch };
    membershipBinding = { session: sessionBinding.session, workspace: membership };
  }
  return membershipBinding;
}

/** No workspace membership is current: requests bound to one are refused from now on. */
export function leaveWorkspaceMembership(): void {
  membership = null;
  membershipBinding = null;
  membershipKey = "";
}

export function isBindingCurrent(binding: RequestBinding): boolean {
  if (binding.session !== sessionBinding.session) return false;
  if (!binding.workspace) return true;
  return (
    membership !== null &&
    membership.workspaceId === binding.workspace.workspaceId &&
    membership.membership === binding.workspace.membership
  );
}

/** The refusal of a request whose binding is no longer current, else null. */
export function refusalOf(binding: RequestBinding | undefined): Promise<never> | null {
  return binding && !isBindingCurrent(binding) ? Promise.reject(new SessionChangedError()) : null;
}

/**
 * Runs a batch item by item while its screen goes on (`stopped` false) and its binding is current.
 * An item refused for a change of session ends the batch; the items it did not reach go to
 * `letGo`, once. Other failures are the item's own: `each` handles them.
 */
export async function runBatch<T>(
  items: readonly T[],
  binding: RequestBinding | undefined,
  stopped: () => boolean,
  each: (item: T, index: number) => Promise<void>,
  letGo: (rest: readonly T[]) => void = () => undefined,
): Promise<void> {
  for (let index = 0; index < items.length; index += 1) {
    if (stopped() || (binding && !isBindingCurrent(binding))) {
      letGo(items.slice(index));
      return;
    }
    try {
      await each(items[index], index);
    } catch (error) {
      if (!isSessionChanged(error)) throw error;
      letGo(items.slice(index + 1));
      return;
    }
  }
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The current session's binding; a render after a change of session gets the new one. */
export function useSessionBinding(): RequestBinding {
  return useSyncExternalStore(subscribe, currentSessionBinding, currentSessionBinding);
}

// The host's answers that mean no session is held any more.
const sessionGoneTexts = new Set(["Die Quorin-Sitzung ist abgelaufen.", "Keine gespeicherte Quorin-Sitzung vorhanden."]);
const goneListeners = new Set<() => void>();

/** Tells the session's listeners when a command failed because the host holds no session any more. */
export function noteFailure(error: unknown): void {
  if (typeof error !== "string" && !(error instanceof Error)) return;
  const text = typeof error === "string" ? error : error.message;
  if (!sessionGoneTexts.has(text)) return;
  for (const listener of goneListeners) listener();
}

export function onSessionGone(listener: () => void): () => void {
  goneListeners.add(listener);
  return () => {
    goneListeners.delete(listener);
  };
}

/** Tests only: start from no session. */
export function resetBindingForTests(): void {
  sessionKey = "";
  endedUser = null;
  sessionBinding = { session: sessionBinding.session + 1, workspace: null };
  leaveWorkspaceMembership();
}
