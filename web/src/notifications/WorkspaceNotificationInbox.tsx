// The notifications area of a workspace: the paged inbox and the member's delivery settings.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import { parseNavigationLink, type NavigationRequest } from "../links/navigation";
import { readNotificationPermission } from "../settings/permission";
import { displayText, isDesktopShell } from "../shell/shell";
import type { WorkspaceAreaProps } from "../workspace/areaProps";
import { randomRequestId } from "../workspace/ids";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import { QuietHoursEditor } from "./QuietHoursEditor";
import {
  isUnread,
  localizeNotificationTitle,
  mergeNotifications,
  notificationsRoot,
  notifyWorkspaceNotificationsChanged,
  readNotificationPage,
  type InboxNotification,
  type NotificationPage,
  type NotificationPreference,
  type QuietHoursRule,
} from "./workspaceNotifications";
import "./workspaceNotifications.css";

export const inboxRefreshMs = 30_000;
export const permissionRefusedText =
  "Desktop-Mitteilungen sind im Betriebssystem nicht erlaubt. Prüfe die Mitteilungseinstellungen für Quorin.";

const emptyPage: NotificationPage = { items: [], nextCursor: null, unreadCount: 0 };
const doNotDisturbChoices = [30, 60, 240, 1440];
const switches = ["pushEnabled", "emailEnabled", "desktopEnabled", "mentionsOnly"] as const;

export function WorkspaceNotificationInbox({ onNavigate }: { onNavigate: (request: NavigationRequest) => void }) {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const membershipId = bootstrap?.currentMembership?.membershipId ?? "";
  return <Inbox key={`${workspaceId}:${membershipId}`} onNavigate={onNavigate} />;
}

/** The area's entry in the workspace shell. */
export function WorkspaceNotificationsArea(props: WorkspaceAreaProps) {
  return <WorkspaceNotificationInbox onNavigate={props.onNavigate} />;
}

/** The stored preference as the server sent it, when it is a record at all. */
const readPreference = (value: unknown): NotificationPreference | null =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as NotificationPreference) : null;

function Inbox({ onNavigate }: { onNavigate: (request: NavigationRequest) => void }) {
  const { t, languageTag } = useLocale();
  const [native] = useState(isDesktopShell);
  const { activeWorkspace, workspaceRequest } = useWorkspaces();
  const workspaceId = activeWorkspace?.workspaceId ?? "";
  const root = workspaceId ? notificationsRoot(workspaceId) : "";

  const [inboxPage, setInboxPage] = useState<NotificationPage>(emptyPage);
  const [inboxPreference, setInboxPreference] = useState<NotificationPreference | null>(null);
  const [errorMessage, setErrorMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(true);
  const [unreadOnly, setUnreadOnly] = useState(false);

  const mounted = useRef(true);
  const loadSequence = useRef(0);
  const pagesShown = useRef(1);
  const savingPreference = useRef(false);
  const busyRef = useRef(false);
  const pendingQuietHours = useRef<{ key: string; clientRequestId: string } | null>(null);
  // A failed save's text stays until the next save or edit (loads do not clear it); after a failed
  // quiet-hours save the editor shows the stored rule again instead of the one that was refused.
  const [saveError, setSaveError] = useState("");
  const [editorRound, setEditorRound] = useState(0);
  const shown = useRef({ inboxPage, inboxPreference });
  shown.current = { inboxPage, inboxPreference };

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };
  const pagePath = (cursor: string | null) => `${root}?limit=50${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ""}`;

  const load = useCallback(async () => {
    if (savingPreference.current) return;
    if (!workspaceId) {
      setLoading(false);
      return;
    }
    const mine = ++loadSequence.current;
    const current = () => mounted.current && loadSequence.current === mine;
    try {
      const [firstValue, preference] = await Promise.all([
        workspaceRequest("GET", pagePath(null)),
        workspaceRequest("GET", `${root}/preference`),
      ]);
      const first = readNotificationPage(firstValue);
      const items = [...first.items];
      let cursor = first.nextCursor;
      let pages = 1;
      while (pages < pagesShown.current && cursor) {
        if (!current()) return;
        const page = readNotificationPage(await workspaceRequest("GET", pagePath(cursor)));
        items.push(...page.items);
        cursor = page.nextCursor;
        pages += 1;
      }
      if (!current()) return;
      setInboxPage({ ...first, items: mergeNotifications(items), nextCursor: cursor });
      setInboxPreference(readPreference(preference));
      setErrorMessage("");
    } catch (error) {
      if (current()) setErrorMessage(displayText(error));
    } finally {
      if (current()) setLoading(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId, root, workspaceRequest]);

  useEffect(() => {
    mounted.current = true;
    void load();
    const timer = window.setInterval(() => void load(), inboxRefreshMs);
    return () => {
      mounted.current = false;
      loadSequence.current += 1;
      window.clearInterval(timer);
    };
  }, [load]);

  const loadOlder = async () => {
    const cursor = shown.current.inboxPage.nextCursor;
    if (!cursor || busyRef.current) return;
    setBusyBoth(true);
    setErrorMessage("");
    const mine = ++loadSequence.current;
    try {
      const page = readNotificationPage(await workspaceRequest("GET", pagePath(cursor)));
      if (!mounted.current || loadSequence.current !== mine) return;
      pagesShown.current += 1;
      setInboxPage((old) => ({
        ...old,
        nextCursor: page.nextCursor,
        unreadCount: page.unreadCount,
        items: mergeNotifications([...old.items, ...page.items]),
      }));
    } catch (error) {
      if (mounted.current) setErrorMessage(displayText(error));
    } finally {
      if (mounted.current) setBusyBoth(false);
    }
  };

  // One preference or quiet-hours save at a time; loads in flight before and after it are dropped.
  const runSave = async (send: () => Promise<unknown>, check?: () => Promise<void>, done?: () => void, failed?: () => void) => {
    savingPreference.current = true;
    setBusyBoth(true);
    setErrorMessage("");
    setSaveError("");
    try {
      await check?.();
      loadSequence.current += 1;
      const stored = await send();
      loadSequence.current += 1;
      if (mounted.current) setInboxPreference((shown) => readPreference(stored) ?? shown);
      done?.();
      notifyWorkspaceNotificationsChanged(workspaceId);
    } catch (error) {
      if (mounted.current) {
        setSaveError(displayText(error));
        failed?.();
      }
    } finally {
      savingPreference.current = false;
      if (mounted.current) setBusyBoth(false);
    }
  };

  const savePreference = async (next: NotificationPreference) => {
    const currentPreference = shown.current.inboxPreference;
    if (savingPreference.current || !currentPreference) return;
    const turnsDesktopOn = next.desktopEnabled && !currentPreference.desktopEnabled;
    await runSave(
      () => workspaceRequest("PUT", `${root}/preference`, { ...next, expectedVersion: next.version, clientRequestId: randomRequestId() }),
      async () => {
        if (!turnsDesktopOn) return;
        let permission = await readNotificationPermission(native);
        if (permission !== "granted") permission = await readNotificationPermission(native, true);
        if (permission !== "granted") throw new Error(permissionRefusedText);
      },
    );
  };

  const saveQuietHours = async (rule: QuietHoursRule | null) => {
    const preference = shown.current.inboxPreference;
    if (!preference || busyRef.current || savingPreference.current) return;
    const key = JSON.stringify({ quietHours: rule, expectedVersion: preference.version });
    if (!pendingQuietHours.current || pendingQuietHours.current.key !== key)
      pendingQuietHours.current = { key, clientRequestId: randomRequestId() };
    const { clientRequestId } = pendingQuietHours.current;
    await runSave(
      () => workspaceRequest("PUT", `${root}/quiet-hours`, { quietHours: rule, expectedVersion: preference.version, clientRequestId }),
      undefined,
      () => {
        pendingQuietHours.current = null;
      },
      () => setEditorRound((round) => round + 1),
    );
  };

  const open = async (item: InboxNotification) => {
    setBusyBoth(true);
    setErrorMessage("");
    try {
      if (isUnread(item))
        await workspaceRequest("PUT", `${root}/${encodeURIComponent(item.notificationId)}/read`, { clientRequestId: randomRequestId() });
      notifyWorkspaceNotificationsChanged(workspaceId);
      await load();
      const request = parseNavigationLink(item.deepLink);
      if (request && mounted.current) onNavigate(request);
    } catch (error) {
      if (mounted.current) setErrorMessage(displayText(error));
    } finally {
      if (mounted.current) setBusyBoth(false);
    }
  };

  const readAll = async () => {
    setBusyBoth(true);
    setErrorMessage("");
    try {
      await workspaceRequest("POST", `${root}/read-all`, { clientRequestId: randomRequestId() });
      notifyWorkspaceNotificationsChanged(workspaceId);
      await load();
    } catch (error) {
      if (mounted.current) setErrorMessage(displayText(error));
    } finally {
      if (mounted.current) setBusyBoth(false);
    }
  };

  const visible = unreadOnly ? inboxPage.items.filter(isUnread) : inboxPage.items;
  const dateTime = (value: string) => {
    const date = new Date(value);
    return Number.isNaN(date.getTime())
      ? ""
      : date.toLocaleString(languageTag, { dateStyle: "medium", timeStyle: "short" });
  };
  const switchLabels: Record<(typeof switches)[number], string> = {
    pushEnabled: "Push",
    emailEnabled: t("E-Mail", "Email", "Correo"),
    desktopEnabled: t("Desktop", "Desktop", "Escritorio"),
    mentionsOnly: t("Nur Erwähnungen", "Mentions only", "Solo menciones"),
  };
  const doNotDisturbActive = !!inboxPreference?.mutedUntilUtc && Date.parse(inboxPreference.mutedUntilUtc) > Date.now();
  const untilText = (value: string) =>
    new Date(value).toLocaleTimeString(languageTag, { hour: "2-digit", minute: "2-digit" });

  const chooseDoNotDisturb = (value: string) => {
    if (!inboxPreference || value === "active") return;
    const mutedUntilUtc = value === "off" ? null : new Date(Date.now() + Number(value) * 60_000).toISOString();
    void savePreference({ ...inboxPreference, mutedUntilUtc });
  };

  let emptyHeading = t("Noch keine Aktivität", "No activity yet", "Todavía no hay actividad");
  if (unreadOnly && inboxPage.unreadCount === 0) emptyHeading = t("Alles gelesen", "All caught up", "Todo leído");
  else if (inboxPage.nextCursor) emptyHeading = t("Keine Treffer auf dieser Seite", "Nothing on this page", "Nada en esta página");

  return (
    <section className="workspace-notification-inbox" aria-label={t("Benachrichtigungen", "Notifications", "Notificaciones")}>
      <header className="workspace-notification-header">
        <div>
          <h2>{t("Benachrichtigungen", "Notifications", "Notificaciones")}</h2>
          <p>
            {activeWorkspace?.name ? `${activeWorkspace.name} · ` : ""}
            {t("Erwähnungen und Neuigkeiten an einem Ort", "Mentions and updates in one place", "Menciones y novedades en un solo lugar")}
          </p>
        </div>
        <div className="workspace-notification-actions">
          <button type="button" disabled={busy || loading} onClick={() => void load()}>
            {t("Aktualisieren", "Refresh", "Actualizar")}
          </button>
          <button type="button" disabled={busy || loading || inboxPage.unreadCount === 0} onClick={() => void readAll()}>
            {t("Alle als gelesen markieren", "Mark all read", "Marcar todo como leído")}
          </button>
        </div>
      </header>

      <div role="group" aria-label={t("Benachrichtigungen filtern", "Filter notifications", "Filtrar notificaciones")} className="workspace-notification-filter">
        <button type="button" aria-pressed={!unreadOnly} onClick={() => setUnreadOnly(false)}>
          {t("Alle", "All", "Todas")}
        </button>
        <button type="button" aria-pressed={unreadOnly} onClick={() => setUnreadOnly(true)}>
          {t("Ungelesen", "Unread", "No leídas")}
          {!loading && <span className="workspace-notification-count">{inboxPage.unreadCount}</span>}
        </button>
      </div>

      {(saveError || errorMessage) && (
        <p role="alert" className="workspace-notification-error">
          {saveError || errorMessage}
        </p>
      )}

      {inboxPreference && (
        <details className="workspace-notification-settings">
          <summary>{t("Benachrichtigungen einstellen", "Notification settings", "Ajustes de notificaciones")}</summary>
          <div className="workspace-notification-switches">
            {switches.map((field) => (
              <label key={field} className="account-switch">
                <input
                  type="checkbox"
                  role="switch"
                  checked={inboxPreference[field] === true}
                  disabled={busy}
                  onChange={(e) => void savePreference({ ...inboxPreference, [field]: e.target.checked })}
                />
                <span>{switchLabels[field]}</span>
              </label>
            ))}
            <label>
              {t("Nicht stören", "Do not disturb", "No molestar")}
              <select value={doNotDisturbActive ? "active" : "off"} disabled={busy} onChange={(e) => chooseDoNotDisturb(e.target.value)}>
                <option value="off">{t("Aus", "Off", "Desactivado")}</option>
                {doNotDisturbActive && inboxPreference.mutedUntilUtc && (
                  <option value="active">
                    {t("Bis", "Until", "Hasta")} {untilText(inboxPreference.mutedUntilUtc)}
                  </option>
                )}
                {doNotDisturbChoices.map((minutes) => (
                  <option key={minutes} value={String(minutes)}>
                    {minutes < 60 ? `${minutes} min` : `${minutes / 60} h`}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <QuietHoursEditor
            key={`${inboxPreference.version}:${editorRound}`}
            value={inboxPreference.quietHours ?? null}
            busy={busy}
            onSave={(rule) => void saveQuietHours(rule)}
            onEdit={() => setSaveError("")}
          />
        </details>
      )}

      {loading && <p role="status">{t("Aktivität wird geladen …", "Loading activity …", "Cargando actividad …")}</p>}

      {visible.length > 0 ? (
        <ul className="workspace-notification-list">
          {visible.map((item) => (
            <li key={item.notificationId}>
              <button
                type="button"
                className="workspace-notification-item"
                data-unread={isUnread(item) ? "true" : "false"}
                disabled={busy}
                onClick={() => void open(item)}
              >
                <strong>{localizeNotificationTitle(item, languageTag)}</strong>
                <span>{item.body}</span>
                <small>
                  {dateTime(item.createdAtUtc)} · {isUnread(item) ? t("neu", "new", "nuevo") : t("gelesen", "read", "leído")}
                </small>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        !(saveError || errorMessage) &&
        !loading && (
          <div className="workspace-notification-empty">
            <h3>{emptyHeading}</h3>
            <p>{t("Neue Benachrichtigungen erscheinen hier.", "New notifications appear here.", "Las nuevas notificaciones aparecen aquí.")}</p>
          </div>
        )
      )}

      {inboxPage.nextCursor && (
        <button type="button" className="workspace-notification-older" disabled={busy} onClick={() => void loadOlder()}>
          {t("Ältere Benachrichtigungen laden", "Load older notifications", "Cargar notificaciones anteriores")}
        </button>
      )}
    </section>
  );
}

