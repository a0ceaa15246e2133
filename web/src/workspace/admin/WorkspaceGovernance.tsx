// Governance sections of the administration area: policy, device sessions, audit log and SCIM accesses.
import { Copy, EyeOff, KeyRound, ScrollText, Shield, Smartphone } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { workspaceApiBase } from "../../config";
import { useLocale } from "../../i18n/locale";
import { Switch } from "../../settings/Switch";
import { displayText } from "../ids";
import { memberNameByUser } from "../members";
import type { WorkspaceMembership } from "../types";
import { useRetryRequestIds } from "../requestIds";
import { useWorkspaces } from "../WorkspaceProvider";
import { formatDate, formatDateTime } from "../files/format";
import { auditTarget } from "./adminModel";
import { RunButton } from "./RunButton";
import {
  emptyGovernance,
  governanceRoot,
  loadGovernance,
  policySavable,
  policySaveBody,
  retentionRanges,
  retentionValue,
  scimEndpoint,
  withSsoMode,
  type GovernanceData,
  type RetentionField,
  type WorkspacePolicy,
} from "./governanceModel";
import type { RunAdminAction } from "./runAdminAction";

export interface WorkspaceGovernanceProps {
  workspaceId: string;
  members: WorkspaceMembership[];
  canManage: boolean;
  isOwner: boolean;
  busy: boolean;
  run: RunAdminAction;
  onLoadError: (text: string) => void;
}


export function WorkspaceGovernance({ workspaceId, members, canManage, isOwner, busy, run, onLoadError }: WorkspaceGovernanceProps) {
  const { t, languageTag } = useLocale();
  const { workspaceRequest } = useWorkspaces();
  // A retried change repeats its request id; the area runs one action at a time.
  const changeIds = useRetryRequestIds();
  const root = governanceRoot(workspaceId);
  const [data, setData] = useState<GovernanceData>(emptyGovernance);
  const [policy, setPolicy] = useState<WorkspacePolicy | null>(null);
  const [drafts, setDrafts] = useState<Partial<Record<RetentionField, string>>>({});
  const [scimName, setScimName] = useState("Entra SCIM");
  // The one-time token lives only here, never in storage, and goes with the area.
  const [scimToken, setScimToken] = useState("");
  const alive = useRef(true);
  const loadNumber = useRef(0);
  const onLoadErrorRef = useRef(onLoadError);
  onLoadErrorRef.current = onLoadError;

  const reload = useCallback(async () => {
    const number = ++loadNumber.current;
    try {
      const next = await loadGovernance(workspaceRequest, workspaceId, { canManage, isOwner });
      if (!alive.current || number !== loadNumber.current) return;
      setData(next);
      setPolicy(next.policy);
      setDrafts({});
    } catch (failure) {
      if (alive.current && number === loadNumber.current) onLoadErrorRef.current(displayText(failure));
    }
  }, [workspaceRequest, workspaceId, canManage, isOwner]);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  useEffect(() => {
    if (!isOwner) setScimToken("");
  }, [isOwner]);

  if (!canManage) return null;

  const locked = !isOwner || busy;
  const edit = (change: Partial<WorkspacePolicy>) => setPolicy((current) => (current ? { ...current, ...change } : current));
  const retentionField = (field: RetentionField, label: string) => {
    const [min, max] = retentionRanges[field];
    const value = drafts[field] ?? String(policy?.[field] ?? "");
    return (
      <div className="ws-field ws-field--days">
        <label htmlFor={`ws-gov-${field}`}>{label}</label>
        <span className="ws-row">
          <input
            id={`ws-gov-${field}`}
            type="number"
            inputMode="numeric"
            min={min}
            max={max}
            step={1}
            value={value}
            disabled={locked}
            onChange={(event) => {
              const text = event.target.value;
              setDrafts((current) => ({ ...current, [field]: text }));
              edit({ [field]: retentionValue(text) } as Partial<WorkspacePolicy>);
            }}
          />
          <span>{t("Tage", "days", "días")}</span>
        </span>
      </div>
    );
  };

  const activeSessions = data.sessions.filter((session) => !session.revokedAtUtc);
  const canSave = !busy && policySavable(policy, drafts);

  return (
    <>
      {policy && (
        <section className="ws-card" aria-labelledby="ws-gov-policy">
          <h2 id="ws-gov-policy">
            <Shield size={16} aria-hidden /> {t("Sicherheit und Aufbewahrung", "Security and retention", "Seguridad y conservación")}
          </h2>
          <p className="ws-muted">{t("Zugriff, Löschfristen und Anmeldung zentral steuern", "Control access, deletion periods and sign-in centrally", "Controlar de forma central el acceso, los plazos de borrado y el inicio de sesión")}</p>
          <div className="ws-policy-grid">
            <div>
              <Switch label={t("Gäste zulassen", "Allow guests", "Permitir invitados")} checked={Boolean(policy.allowGuests)} disabled={locked} onChange={(next) => edit({ allowGuests: next })} />
              <p className="ws-hint">{t("Steuert neue Gast-Einladungen.", "Controls new guest invitations.", "Controla las nuevas invitaciones de invitados.")}</p>
            </div>
            <div>
              <Switch
                label={t("Externe Dateifreigaben", "External file sharing", "Compartir archivos externamente")}
                checked={Boolean(policy.allowExternalFileSharing)}
                disabled={locked}
                onChange={(next) => edit({ allowExternalFileSharing: next })}
              />
              <p className="ws-hint">{t("Standardmäßig sicher deaktiviert.", "Safely off by default.", "Desactivado de forma segura por defecto.")}</p>
            </div>
            <div>
              <Switch label="Legal Hold" checked={Boolean(policy.retentionHoldEnabled)} disabled={locked} onChange={(next) => edit({ retentionHoldEnabled: next })} />
              <p className="ws-hint">{t("Stoppt alle automatischen Löschungen.", "Stops all automatic deletions.", "Detiene todos los borrados automáticos.")}</p>
            </div>
          </div>
          <div className="ws-row ws-row--wrap">
            {retentionField("messageRetentionDays", t("Nachrichten", "Messages", "Mensajes"))}
            {retentionField("fileRetentionDays", t("Dateien", "Files", "Archivos"))}
            {retentionField("meetingRecordingRetentionDays", t("Aufzeichnungen", "Recordings", "Grabaciones"))}
          </div>
          <div className="ws-row ws-row--wrap">
            <label className="ws-field">
              <span>Single Sign-on</span>
              <select
                value={policy.ssoMode === "required" ? "required" : "disabled"}
                disabled={locked}
                onChange={(event) => setPolicy((current) => (current ? withSsoMode(current, event.target.value as "disabled" | "required") : current))}
              >
                <option value="disabled">{t("Deaktiviert", "Disabled", "Desactivado")}</option>
                <option value="required">{t("Verpflichtend", "Required", "Obligatorio")}</option>
              </select>
            </label>
            {policy.ssoMode === "required" && (
              <>
                <label className="ws-field">
                  <span>Identity Provider</span>
                  <input
                    value={policy.requiredIdentityProvider ?? ""}
                    placeholder="oidc:mandant"
                    disabled={locked}
                    onChange={(event) => edit({ requiredIdentityProvider: event.target.value })}
                  />
                </label>
                <label className="ws-field">
                  <span>E-Mail-Domain</span>
                  <input
                    value={policy.requiredEmailDomain ?? ""}
                    placeholder="example.com"
                    disabled={locked}
                    onChange={(event) => edit({ requiredEmailDomain: event.target.value || null })}
                  />
                </label>
              </>
            )}
          </div>
          {isOwner && (
            <button
              type="button"
              className="primary-button"
              disabled={!canSave}
              onClick={() =>
                void run(async () => {
                  if (!policySavable(policy, drafts)) return false;
                  const saved = await changeIds.send([root, policySaveBody(policy, "")], (id) =>
                    workspaceRequest<WorkspacePolicy>("PUT", `${root}/policy`, policySaveBody(policy, id)),
                  );
                  if (alive.current && saved && typeof saved === "object") {
                    setPolicy(saved);
                    setDrafts({});
                  }
                  await reload();
                }, t("Richtlinie wurde gespeichert.", "Policy saved.", "Directiva guardada."))
              }
            >
              {t("Richtlinie speichern", "Save policy", "Guardar directiva")}
            </button>
          )}
        </section>
      )}

      <div className="ws-gov-columns">
        <section className="ws-card" aria-labelledby="ws-gov-sessions">
          <h2 id="ws-gov-sessions">
            <Smartphone size={16} aria-hidden /> {t("Gerätesitzungen", "Device sessions", "Sesiones de dispositivos")}
          </h2>
          <p className="ws-muted">
            {activeSessions.length}{" "}
            {activeSessions.length === 1
              ? t("aktive Anmeldung", "active sign-in", "inicio de sesión activo")
              : t("aktive Anmeldungen", "active sign-ins", "inicios de sesión activos")}
          </p>
          <ul className="ws-gov-list">
            {data.sessions.map((session) => (
              <li key={session.sessionId}>
                <div>
                  <strong>{memberNameByUser(members, session.userId)}</strong>
                  <span className="ws-muted">{[session.platform, session.clientVersion, session.identityProvider].filter(Boolean).join(" · ")}</span>
                  <span className="ws-muted">
                    {t("Zuletzt", "Last seen", "Última vez")} {formatDateTime(session.lastSeenAtUtc, languageTag)}
                  </span>
                </div>
                {session.revokedAtUtc ? (
                  <span className="ws-badge">{t("Widerrufen", "Revoked", "Revocada")}</span>
                ) : (
                  <RunButton
                    danger
                    busy={busy}
                    run={run}
                    success={t("Sitzung wurde widerrufen.", "Session revoked.", "Sesión revocada.")}
                    action={async () => {
                      const path = `${root}/sessions/${encodeURIComponent(session.sessionId)}/revoke`;
                      await changeIds.send(path, (clientRequestId) => workspaceRequest("POST", path, { clientRequestId }));
                      await reload();
                    }}
                  >
                    {t("Widerrufen", "Revoke", "Revocar")}
                  </RunButton>
                )}
              </li>
            ))}
          </ul>
        </section>
        <section className="ws-card" aria-labelledby="ws-gov-audit">
          <h2 id="ws-gov-audit">
            <ScrollText size={16} aria-hidden /> {t("Audit-Protokoll", "Audit log", "Registro de auditoría")}
          </h2>
          <p className="ws-muted">{t(`Die letzten ${data.audit.length} Ereignisse`, `The last ${data.audit.length} events`, `Los últimos ${data.audit.length} eventos`)}</p>
          <ul className="ws-gov-list">
            {data.audit.map((entry) => (
              <li key={entry.auditId}>
                <div>
                  <strong>{entry.action}</strong>
                  <span className="ws-muted">
                    {memberNameByUser(members, entry.actorUserId ?? "")} → {auditTarget(entry, members)}
                  </span>
                  <span className="ws-muted">{formatDateTime(entry.createdAtUtc, languageTag)}</span>
                </div>
              </li>
            ))}
          </ul>
        </section>
      </div>

      {isOwner && (
        <section className="ws-card" aria-labelledby="ws-gov-scim">
          <h2 id="ws-gov-scim">
            <KeyRound size={16} aria-hidden /> {t("SCIM-Provisionierung", "SCIM provisioning", "Aprovisionamiento SCIM")}
          </h2>
          <p className="ws-muted">{t("Identitäten automatisiert bereitstellen", "Provision identities automatically", "Aprovisionar identidades automáticamente")}</p>
          <p>
            Endpoint <code>{scimEndpoint(workspaceApiBase, workspaceId)}</code>
          </p>
          <div className="ws-row">
            <label className="ws-field">
              <span>{t("Bezeichnung", "Name", "Nombre")}</span>
              <input
                value={scimName}
                maxLength={100}
                placeholder={t("Zum Beispiel Entra SCIM", "For example Entra SCIM", "Por ejemplo Entra SCIM")}
                disabled={busy}
                onChange={(event) => setScimName(event.target.value)}
              />
            </label>
            <button
              type="button"
              className="primary-button"
              disabled={busy || scimName.trim().length < 2}
              onClick={() =>
                void run(async () => {
                  const name = scimName.trim();
                  if (name.length < 2) return false;
                  const created = await changeIds.send([root, "scim-token", name], (clientRequestId) =>
                    workspaceRequest<{ accessToken?: unknown }>("POST", `${root}/scim-tokens`, { name, clientRequestId }),
                  );
                  if (alive.current) setScimToken(typeof created?.accessToken === "string" ? created.accessToken : "");
                  await reload();
                }, t("SCIM-Zugang wurde erstellt. Das Token wird nur jetzt angezeigt.", "SCIM access created. The token is shown only now.", "Acceso SCIM creado. El token solo se muestra ahora."))
              }
            >
              {t("Zugang erstellen", "Create access", "Crear acceso")}
            </button>
          </div>
          {scimToken && (
            <div className="ws-token-block">
              <label className="ws-field">
                <span>{t("Einmaliges SCIM-Token", "One-time SCIM token", "Token SCIM de un solo uso")}</span>
                <textarea readOnly rows={3} value={scimToken} autoComplete="off" spellCheck={false} />
              </label>
              <div className="ws-row">
                <button
                  type="button"
                  className="ws-button"
                  onClick={() => {
                    navigator.clipboard?.writeText(scimToken).catch(() => undefined);
                  }}
                >
                  <Copy size={14} aria-hidden /> {t("Kopieren", "Copy", "Copiar")}
                </button>
                <button type="button" className="ws-button" onClick={() => setScimToken("")}>
                  <EyeOff size={14} aria-hidden /> {t("Ausblenden", "Hide", "Ocultar")}
                </button>
              </div>
            </div>
          )}
          <ul className="ws-gov-list">
            {data.scimTokens.map((token) => (
              <li key={token.tokenId}>
                <div>
                  <strong>{token.name}</strong>
                  <span className="ws-muted">
                    {t("Gültig bis", "Valid until", "Válido hasta")} {formatDate(token.expiresAtUtc, languageTag)} ·{" "}
                    {t("zuletzt", "last used", "último uso")}{" "}
                    {token.lastUsedAtUtc ? formatDateTime(token.lastUsedAtUtc, languageTag) : t("noch nicht verwendet", "not used yet", "aún no utilizado")}
                  </span>
                </div>
                {token.revokedAtUtc ? (
                  <span className="ws-badge">{t("Widerrufen", "Revoked", "Revocado")}</span>
                ) : (
                  <RunButton
                    danger
                    busy={busy}
                    run={run}
                    success={t("SCIM-Zugang wurde widerrufen.", "SCIM access revoked.", "Acceso SCIM revocado.")}
                    action={async () => {
                      const path = `${root}/scim-tokens/${encodeURIComponent(token.tokenId)}/revoke`;
                      await changeIds.send(path, (clientRequestId) => workspaceRequest("POST", path, { clientRequestId }));
                      await reload();
                    }}
                  >
                    {t("Widerrufen", "Revoke", "Revocar")}
                  </RunButton>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}
