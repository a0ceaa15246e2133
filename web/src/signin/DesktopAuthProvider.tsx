import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { noteSessionEnded, noteSessionUser, onSessionGone } from "../shell/binding";
import { invoke, isDesktopShell } from "../shell/shell";

export interface DelegationPermissions {
  canReadMessages: boolean;
  canSendMessages: boolean;
  canUploadMedia: boolean;
  canStartCalls: boolean;
  canAcceptCalls: boolean;
  canPublishTelegramVip: boolean;
  canPublishTimeline: boolean;
}

export interface ProducerDelegation {
  producerId?: string;
  producerPseudo?: string;
  status: string;
  delegationEnabled: true;
  permissions: DelegationPermissions;
  [key: string]: unknown;
}

export interface DesktopSessionUser {
  userId?: string;
  pseudo?: string;
  email?: string;
  [key: string]: unknown;
}

export interface NormalizedSession {
  authenticated: boolean;
  session?: DesktopSessionUser;
  delegations: ProducerDelegation[];
}

export interface DesktopAuthValue extends NormalizedSession {
  initializing: boolean;
  loading: boolean;
  error: string;
  native: boolean;
  sessionRecoveryPending: boolean;
  /** The host ended the session (expired or gone); the sign-in card says so until the next sign-in. */
  sessionExpired: boolean;
  login: () => Promise<void>;
  retryStoredSession: () => Promise<void>;
  refreshSession: () => Promise<void>;
  logout: () => Promise<void>;
}

const signedOut: NormalizedSession = { authenticated: false, delegations: [] };

const permissionFlags = [
  "canReadMessages",
  "canSendMessages",
  "canUploadMedia",
  "canStartCalls",
  "canAcceptCalls",
  "canPublishTelegramVip",
] as const;

function normalizeDelegation(raw: any): ProducerDelegation | null {
  if (!raw || typeof raw !== "object") return null;
  if (raw.delegationEnabled !== true || typeof raw.status !== "string" || raw.status.toLowerCase() !== "active")
    return null;
  const source = raw.permissions && typeof raw.permissions === "object" ? raw.permissions : {};
  const permissions = {} as DelegationPermissions;
  for (const flag of permissionFlags) permissions[flag] = source[flag] === true;
  permissions.canPublishTimeline =
    source.canPublishTimeline !== undefined && source.canPublishTimeline !== null
      ? source.canPublishTimeline === true
      : source.canPublishRivoTimeline === true;
  return { ...raw, permissions };
}

export function normalizeDesktopSession(answer: unknown): NormalizedSession {
  if (!answer || typeof answer !== "object") return signedOut;
  const record = answer as Record<string, any>;
  const delegations = (Array.isArray(record.delegations) ? record.delegations : [])
    .map(normalizeDelegation)
    .filter((d: ProducerDelegation | null): d is ProducerDelegation => d !== null);
  const normalized: NormalizedSession = { authenticated: record.authenticated === true, delegations };
  if (record.session && typeof record.session === "object") normalized.session = record.session;
  return normalized;
}

export function errorMessageOf(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback;
  if (error === null || error === undefined || error === "") return fallback;
  const text = String(error);
  return text || fallback;
}

/** The user id of a signed-in state, null when signed out. */
function sessionUser(state: NormalizedSession): string | null {
  if (!state.authenticated) return null;
  return typeof state.session?.userId === "string" ? state.session.userId : "";
}

const storedSessionText = "Die gespeicherte Sitzung konnte nicht geprüft werden.";

const AuthContext = createContext<DesktopAuthValue | null>(null);

export function DesktopAuthProvider({ children }: { children: ReactNode }) {
  const [native] = useState(isDesktopShell);
  const [state, setStateValue] = useState<NormalizedSession>(signedOut);
  const [sessionExpired, setSessionExpired] = useState(false);
  const stateRef = useRef(state);
  // The request bridge learns of every change of user before any screen does.
  const setState = useCallback((next: NormalizedSession) => {
    noteSessionUser(sessionUser(next));
    stateRef.current = next;
    setStateValue(next);
  }, []);
  const [initializing, setInitializing] = useState(native);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [sessionRecoveryPending, setSessionRecoveryPending] = useState(false);
  const nativeRef = useRef(native);

  useEffect(() => {
    if (!native) return;
    let active = true;
    invoke("auth_status").then(
      (answer) => {
        if (!active) return;
        setState(normalizeDesktopSession(answer));
        setSessionRecoveryPending(false);
        setInitializing(false);
      },
      (failure) => {
        if (!active) return;
        setState(signedOut);
        setError(errorMessageOf(failure, storedSessionText));
        setSessionRecoveryPending(true);
        setInitializing(false);
      },
    );
    return () => {
      active = false;
    };
  }, [native, setState]);

  // A command answered that the host holds no session any more: read the sign-in state once more,
  // and when it says signed out, leave for the sign-in card.
  useEffect(() => {
    if (!native) return;
    let checking = false;
    return onSessionGone(() => {
      if (checking || !stateRef.current.authenticated) return;
      checking = true;
      const user = sessionUser(stateRef.current);
      invoke("auth_status").then(
        (answer) => {
          checking = false;
          const next = normalizeDesktopSession(answer);
          if (next.authenticated || user === null || sessionUser(stateRef.current) !== user) return;
          noteSessionEnded(user);
          setSessionExpired(true);
          setSessionRecoveryPending(false);
          setState(next);
        },
        () => {
          checking = false;
        },
      );
    });
  }, [native, setState]);

  const login = useCallback(async () => {
    setLoading(true);
    setError("");
    setSessionRecoveryPending(false);
    try {
      const next = normalizeDesktopSession(await invoke("auth_login"));
      setState(next);
      if (next.authenticated) setSessionExpired(false);
    } catch (failure) {
      setError(errorMessageOf(failure, "Die Anmeldung konnte nicht abgeschlossen werden."));
    } finally {
      setLoading(false);
    }
  }, [setState]);

  const retryStoredSession = useCallback(async () => {
    if (!nativeRef.current) return;
    setLoading(true);
    setError("");
    try {
      const next = normalizeDesktopSession(await invoke("auth_status"));
      setState(next);
      setSessionRecoveryPending(false);
      if (next.authenticated) setSessionExpired(false);
    } catch (failure) {
      setError(errorMessageOf(failure, storedSessionText));
      setSessionRecoveryPending(true);
    } finally {
      setLoading(false);
    }
  }, [setState]);

  const refreshSession = useCallback(async () => {
    if (!nativeRef.current) return;
    const answer = await invoke("auth_status");
    setState(normalizeDesktopSession(answer));
    setSessionRecoveryPending(false);
  }, [setState]);

  const logout = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      if (nativeRef.current) await invoke("auth_logout");
      setState(signedOut);
      setSessionExpired(false);
      setSessionRecoveryPending(false);
    } catch (failure) {
      setError(errorMessageOf(failure, "Die Abmeldung konnte nicht abgeschlossen werden."));
    } finally {
      setLoading(false);
    }
  }, [setState]);

  const value = useMemo<DesktopAuthValue>(
    () => ({
      authenticated: state.authenticated,
      session: state.session,
      delegations: state.delegations,
      initializing,
      loading,
      error,
      native,
      sessionRecoveryPending,
      sessionExpired,
      login,
      retryStoredSession,
      refreshSession,
      logout,
    }),
    [state, initializing, loading, error, native, sessionRecoveryPending, sessionExpired, login, retryStoredSession, refreshSession, logout],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useDesktopAuth(): DesktopAuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useDesktopAuth must be used within DesktopAuthProvider");
  return value;
}
