// The update state of the page: preferences, the last check, the download progress and the migration offer.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appVersion } from "../config";
import { isDesktopShell, plugins } from "../shell/shell";
import {
  loadUpdatePreferences,
  normalizePreferences,
  storeUpdatePreferences,
  type UpdatePreferences,
} from "./preferences";
import {
  checkSignedUpdate,
  loadStoreMigrationStatus,
  restartVisibly,
  type StoreMigrationStatus,
  type UpdateHandle,
  type UpdateStatus,
  withFailure,
} from "./updater";

export interface DesktopUpdateValue {
  version: string;
  preferences: UpdatePreferences;
  setPreferences: (preferences: UpdatePreferences) => void;
  status: UpdateStatus;
  availableVersion?: string;
  progress?: number;
  message: string;
  windowsStoreMigration: StoreMigrationStatus | null;
  checkNow: (automatic?: boolean) => Promise<void>;
  install: () => Promise<void>;
  restart: () => Promise<void>;
}

const UpdateContext = createContext<DesktopUpdateValue | null>(null);

export function useDesktopUpdate(): DesktopUpdateValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useDesktopUpdate must be used inside DesktopUpdateProvider");
  return value;
}

interface Progress {
  event?: string;
  data?: { contentLength?: unknown; chunkLength?: unknown };
}

export function DesktopUpdateProvider({ children }: { children: ReactNode }) {
  const [preferences, setPreferencesState] = useState(loadUpdatePreferences);
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [availableVersion, setAvailableVersion] = useState<string | undefined>(undefined);
  const [progress, setProgress] = useState<number | undefined>(undefined);
  const [message, setMessage] = useState("Noch nicht geprüft.");
  const [migration, setMigration] = useState<StoreMigrationStatus | null>(null);
  const handle = useRef<UpdateHandle | null>(null);
  const checking = useRef<Promise<void> | null>(null);
  const installing = useRef<Promise<void> | null>(null);

  useEffect(() => {
    let active = true;
    loadStoreMigrationStatus().then((answer) => {
      if (active) setMigration(answer);
    });
    return () => {
      active = false;
    };
  }, []);

  const install = useCallback((): Promise<void> => {
    if (installing.current) return installing.current;
    const current = handle.current;
    if (!current) return Promise.resolve();
    const run = (async () => {
      setStatus("downloading");
      setMessage("Update wird sicher heruntergeladen und geprüft …");
      let received = 0;
      let total = 0;
      const onEvent = (raw: unknown) => {
        const event = (raw ?? {}) as Progress;
        if (event.event === "Started") {
          const length = event.data?.contentLength;
          total = typeof length === "number" && length > 0 ? length : 0;
        } else if (event.event === "Progress") {
          const chunk = event.data?.chunkLength;
          if (typeof chunk === "number" && chunk > 0) received += chunk;
        }
        if (total > 0) setProgress(Math.min(100, Math.round((received / total) * 100)));
      };
      try {
        await plugins.updaterDownloadAndInstall(current.rid, onEvent);
        setProgress(100);
        setStatus("ready");
        setMessage("Update geprüft und installiert. Ein Neustart schließt die Aktualisierung ab.");
      } catch (error) {
        setStatus("error");
        setMessage(withFailure("Update konnte nicht installiert werden", error));
      }
    })().finally(() => {
      installing.current = null;
    });
    installing.current = run;
    return run;
  }, []);

  const checkNow = useCallback(
    (automatic = false): Promise<void> => {
      if (checking.current) return checking.current;
      const run = (async () => {
        setStatus("checking");
        setMessage("Signierter Updatekanal wird geprüft …");
        setProgress(undefined);
        let found: UpdateHandle | null;
        try {
          if (!isDesktopShell()) throw new Error("Updateprüfung ist nur in der Desktop-App verfügbar.");
          const previous = handle.current;
          handle.current = null;
          if (previous) await plugins.closeResource(previous.rid).catch(() => undefined);
          found = await checkSignedUpdate(preferences.channel);
          handle.current = found;
        } catch (error) {
          setStatus("error");
          setMessage(withFailure("Updateprüfung fehlgeschlagen", error));
          return;
        }
        if (!found) {
          setAvailableVersion(undefined);
          setStatus("current");
          setMessage("Quorin Desktop ist auf dem neuesten Stand.");
          return;
        }
        setAvailableVersion(found.version);
        setStatus("available");
        setMessage(
          preferences.channel === "rollback"
            ? `Rollback ${found.version} ist verfügbar.`
            : `Update ${found.version} ist verfügbar.`,
        );
        if (automatic && preferences.mode === "automatic") await install();
      })().finally(() => {
        checking.current = null;
      });
      checking.current = run;
      return run;
    },
    [preferences, install],
  );

  const setPreferences = useCallback((next: UpdatePreferences) => {
    const normalized = normalizePreferences(next);
    storeUpdatePreferences(normalized);
    setPreferencesState(normalized);
    setStatus("idle");
    setMessage("Einstellung gespeichert. Bitte erneut nach Updates suchen.");
  }, []);

  const value = useMemo<DesktopUpdateValue>(
    () => ({
      version: appVersion,
      preferences,
      setPreferences,
      status,
      availableVersion,
      progress,
      message,
      windowsStoreMigration: migration,
      checkNow,
      install,
      restart: restartVisibly,
    }),
    [preferences, setPreferences, status, availableVersion, progress, message, migration, checkNow, install],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}
