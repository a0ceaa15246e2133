// The additional permissions of one file: strict list, one request id per change until confirmed.
import { ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { pickText } from "../../i18n/locale";
import { displayText } from "../../shell/shell";
import {
  fileAccessLevels,
  grantKey,
  loadAllFilePermissions,
  PendingRequestIds,
  removeKey,
  type FileAccess,
  type FilePermission,
} from "./permissions";

export interface PermissionMember {
  membershipId: string;
  name: string;
}

export interface WorkspaceFilePermissionsProps {
  fileId: string;
  restricted: boolean;
  locale: string;
  members: PermissionMember[];
  load: (cursor: string | null) => Promise<unknown>;
  grant: (membershipId: string, access: FileAccess, clientRequestId: string) => Promise<unknown>;
  revoke: (permission: FilePermission, clientRequestId: string) => Promise<unknown>;
}

export function WorkspaceFilePermissions({ fileId, restricted, locale, members, load, grant, revoke }: WorkspaceFilePermissionsProps) {
  const t = (de: string, en: string, es: string) => pickText(locale, de, en, es);
  const accessLabel = (access: FileAccess) =>
    access === "reader"
      ? t("Lesen", "Read", "Leer")
      : access === "contributor"
        ? t("Bearbeiten", "Edit", "Editar")
        : t("Verwalten", "Manage", "Administrar");

  const [permissions, setPermissions] = useState<FilePermission[]>([]);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [member, setMember] = useState("");
  const [access, setAccess] = useState<FileAccess>("reader");

  const alive = useRef(true);
  const loadNumber = useRef(0);
  const inFlight = useRef(false);
  const pending = useRef(new PendingRequestIds());
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(async (): Promise<boolean> => {
    const number = ++loadNumber.current;
    setLoading(true);
    setError("");
    try {
      const list = await loadAllFilePermissions(fileId, (cursor) => loadRef.current(cursor));
      if (!alive.current || number !== loadNumber.current) return false;
      setPermissions(list);
      setLoading(false);
      return true;
    } catch (failure) {
      if (!alive.current || number !== loadNumber.current) return false;
      setError(displayText(failure));
      setLoading(false);
      return false;
    }
  }, [fileId]);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  const change = async (key: string, send: (clientRequestId: string) => Promise<unknown>, done: string) => {
    if (inFlight.current || saving || loading || error) return;
    inFlight.current = true;
    setSaving(true);
    setConfirmation("");
    const clientRequestId = pending.current.idFor(key);
    try {
      await send(clientRequestId);
      if (!alive.current) return;
      if (await reload()) {
        pending.current.confirm(key);
        setConfirmation(done);
      }
    } catch (failure) {
      if (alive.current) setError(displayText(failure));
    } finally {
      inFlight.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const onGrant = () => {
    if (!member) return;
    void change(grantKey(member, access), (id) => grant(member, access, id), t("Freigabe gespeichert.", "Permission saved.", "Permiso guardado."));
  };
  const onRevoke = (permission: FilePermission) =>
    void change(removeKey(permission), (id) => revoke(permission, id), t("Zusätzliche Freigabe entfernt.", "Additional permission removed.", "Permiso adicional eliminado."));

  const locked = saving || loading || Boolean(error);
  const nameOf = (membershipId: string) =>
    members.find((m) => m.membershipId === membershipId)?.name ?? t("Ehemaliges Mitglied", "Former member", "Antiguo miembro");

  return (
    <section className="ws-permissions" aria-labelledby={`ws-permissions-${fileId}`}>
      <h3 id={`ws-permissions-${fileId}`}>
        <ShieldCheck size={16} aria-hidden /> {t("Dateifreigaben", "File permissions", "Permisos del archivo")}
      </h3>
      <p className="ws-muted">
        {restricted
          ? t(
              "Zugriff haben freigegebene Mitglieder, der Ersteller sowie Workspace-Administratoren und Eigentümer.",
              "Access is limited to members it is shared with, its creator and workspace administrators and owners.",
              "Tienen acceso los miembros autorizados, el creador y los administradores y propietarios del workspace.",
            )
          : t(
              "Alle Workspace-Mitglieder können diese Datei lesen. Hier verwaltest du zusätzliche Rechte.",
              "All workspace members can read this file. Manage additional rights here.",
              "Todos los miembros del workspace pueden leer este archivo. Aquí gestionas permisos adicionales.",
            )}
      </p>
      {loading && <p className="ws-muted">{t("Freigaben werden geladen …", "Loading permissions …", "Cargando permisos …")}</p>}
      {error && (
        <div className="ws-error" role="alert">
          <p>{t("Freigaben konnten nicht aktualisiert werden.", "Permissions could not be updated.", "No se pudieron actualizar los permisos.")}</p>
          <details>
            <summary>{t("Fehlerdetails", "Error details", "Detalles del error")}</summary>
            <p>{error}</p>
          </details>
          <button type="button" className="ws-button" onClick={() => void reload()} disabled={loading || saving}>
            {t("Erneut laden", "Reload", "Volver a cargar")}
          </button>
        </div>
      )}
      {confirmation && <p className="ws-success" role="status">{confirmation}</p>}
      {!loading && !error && permissions.length === 0 && (
        <p className="ws-muted">{t("Keine zusätzlichen Freigaben.", "No additional permissions.", "Sin permisos adicionales.")}</p>
      )}
      {permissions.length > 0 && (
        <ul className="ws-permission-list">
          {permissions.map((permission) => {
            const name = nameOf(permission.membershipId);
            return (
              <li key={permission.membershipId}>
                <span className="ws-permission-name">{name}</span>
                <span className="ws-badge">{accessLabel(permission.access)}</span>
                <button
                  type="button"
                  className="ws-button"
                  disabled={locked}
                  aria-label={t(`Freigabe für ${name} entfernen`, `Remove permission for ${name}`, `Quitar permiso de ${name}`)}
                  onClick={() => onRevoke(permission)}
                >
                  <Trash2 size={14} aria-hidden /> {t("Entfernen", "Remove", "Quitar")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="ws-permission-grant">
        <select
          aria-label={t("Mitglied wählen", "Choose member", "Elegir miembro")}
          value={member}
          disabled={locked}
          onChange={(event) => setMember(event.target.value)}
        >
          <option value="">{t("Mitglied wählen", "Choose member", "Elegir miembro")}</option>
          {members.map((m) => (
            <option key={m.membershipId} value={m.membershipId}>
              {m.name}
            </option>
          ))}
        </select>
        <select
          aria-label={t("Dateiberechtigung", "File permission", "Permiso del archivo")}
          value={access}
          disabled={locked}
          onChange={(event) => setAccess(event.target.value as FileAccess)}
        >
          {fileAccessLevels.map((level) => (
            <option key={level} value={level}>
              {accessLabel(level)}
            </option>
          ))}
        </select>
        <button type="button" className="primary-button" disabled={locked || !member} onClick={onGrant}>
          {t("Freigeben", "Share", "Compartir")}
        </button>
      </div>
    </section>
  );
}
