// The dialog in which a channel manager makes a channel an announcement channel or back, picks up to 20
// publishers and allows replies and reactions. A retried save keeps its request id while the change stays.
import { useState, type FormEvent } from "react";
import { useLocale } from "../../i18n/locale";
import { displayText, workspacePath } from "../ids";
import type { ChannelPostingPolicy, WorkspaceChannel } from "../types";
import { useWorkspaces } from "../WorkspaceProvider";
import { ModalDialog } from "./ModalDialog";
import { chosenWithoutBox, maxPublishers, publisherCandidates } from "./rules";

export interface WorkspaceChannelSettingsProps {
  channel: WorkspaceChannel;
  onClose: () => void;
}

const defaultPolicy = (): ChannelPostingPolicy => ({ publisherMembershipIds: [], allowReplies: true, allowReactions: true });

export function WorkspaceChannelSettings(props: WorkspaceChannelSettingsProps) {
  return <SettingsDialog key={`${props.channel.workspaceId}\n${props.channel.channelId}`} {...props} />;
}

function SettingsDialog({ channel, onClose }: WorkspaceChannelSettingsProps) {
  const { t } = useLocale();
  const { bootstrap, workspaceRequest, updateChannelPostingPolicy } = useWorkspaces();
  const [copy, setCopy] = useState(channel);
  const [announcement, setAnnouncement] = useState(!!channel.postingPolicy);
  const [policy, setPolicy] = useState<ChannelPostingPolicy>(() => channel.postingPolicy ?? defaultPolicy());
  const [pending, setPending] = useState<{ fingerprint: string; id: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const members = bootstrap?.members ?? [];
  const chosen = policy.publisherMembershipIds ?? [];
  const full = chosen.length >= maxPublishers;
  const canSave = !busy && !!copy.permissions?.canManage && !!copy.updatedAtUtc;

  const toggle = (membershipId: string, on: boolean) =>
    setPolicy((current) => {
      const ids = current.publisherMembershipIds ?? [];
      if (on) return ids.includes(membershipId) || ids.length >= maxPublishers ? current : { ...current, publisherMembershipIds: [...ids, membershipId] };
      return { ...current, publisherMembershipIds: ids.filter((id) => id !== membershipId) };
    });

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !channel.permissions?.canManage || !copy.permissions?.canManage || !copy.updatedAtUtc) return;
    const sent = announcement ? policy : null;
    const fingerprint = JSON.stringify([copy.updatedAtUtc, sent]);
    const id = pending?.fingerprint === fingerprint ? pending.id : crypto.randomUUID();
    setPending({ fingerprint, id });
    setBusy(true);
    setError("");
    try {
      await updateChannelPostingPolicy(copy, sent, id);
      onClose();
    } catch (failure) {
      setError(displayText(failure));
    } finally {
      setBusy(false);
    }
  };

  const reload = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const fresh = await workspaceRequest<WorkspaceChannel>(
        "GET",
        `${workspacePath(channel.workspaceId)}/channels/${encodeURIComponent(channel.channelId)}`,
      );
      setCopy(fresh);
      setAnnouncement(!!fresh.postingPolicy);
      setPolicy(fresh.postingPolicy ?? defaultPolicy());
      setPending(null);
      setError("");
    } catch (failure) {
      setError(displayText(failure));
    } finally {
      setBusy(false);
    }
  };

  const title = t("Kanal verwalten", "Manage channel", "Gestionar canal");
  return (
    <ModalDialog label={title} onCancel={onClose} canCancel={!busy} className="workspace-channel-settings">
      <form onSubmit={save}>
        <header className="workspace-modal-header">
          <h2>{title}</h2>
          <button type="button" className="workspace-icon-button" onClick={onClose} disabled={busy} aria-label={t("Schließen", "Close", "Cerrar")}>
            ×
          </button>
        </header>
        <p className="workspace-modal-subtitle">#{channel.name}</p>
        <label className="workspace-switch">
          <input type="checkbox" role="switch" checked={announcement} disabled={busy} onChange={(event) => setAnnouncement(event.target.checked)} />
          {t("Ankündigungskanal", "Announcement channel", "Canal de anuncios")}
        </label>
        <p className="workspace-modal-note">
          {announcement
            ? t(
                "Owner, Admins, Kanalersteller und ausgewählte Publisher veröffentlichen Beiträge.",
                "Owners, admins, the channel creator and selected publishers post.",
                "Propietarios, administradores, el creador del canal y los publicadores elegidos publican.",
              )
            : t(
                "Alle Mitglieder mit Schreibzugriff können Beiträge veröffentlichen.",
                "All members with write access can post.",
                "Todos los miembros con acceso de escritura pueden publicar.",
              )}
        </p>
        {announcement && (
          <fieldset className="workspace-publishers" disabled={busy}>
            <legend>{t("Veröffentlichung und Diskussion", "Publishing and discussion", "Publicación y debate")}</legend>
            <p className="workspace-modal-note">
              {t(
                "Ausgewählte Publisher erhalten Kanalzugriff. Das Abwählen entzieht das Veröffentlichungsrecht; der Lesezugriff bleibt erhalten.",
                "Selected publishers get access to the channel. Deselecting removes the right to post; read access stays.",
                "Los publicadores elegidos obtienen acceso al canal. Quitar la selección retira el derecho a publicar; el acceso de lectura se mantiene.",
              )}
            </p>
            {publisherCandidates(members, copy.createdByMembershipId).map((member) => {
              const on = chosen.includes(member.membershipId);
              return (
                <label key={member.membershipId} className="workspace-check">
                  <input type="checkbox" checked={on} disabled={!on && full} onChange={(event) => toggle(member.membershipId, event.target.checked)} />
                  {member.displayName || member.userId}
                </label>
              );
            })}
            {chosenWithoutBox(chosen, members, copy.createdByMembershipId).map(({ membershipId, member }) => (
              <label key={membershipId} className="workspace-check workspace-check-stale">
                <input type="checkbox" checked onChange={() => toggle(membershipId, false)} />
                {(member?.displayName || t("Entferntes Mitglied", "Removed member", "Miembro eliminado")) +
                  " · " +
                  t("nicht mehr berechtigt – Auswahl entfernen", "no longer entitled – remove the selection", "ya no autorizado – quitar la selección")}
              </label>
            ))}
            <label className="workspace-check">
              <input type="checkbox" checked={policy.allowReplies} onChange={(event) => setPolicy((p) => ({ ...p, allowReplies: event.target.checked }))} />
              {t("Antworten erlauben", "Allow replies", "Permitir respuestas")}
            </label>
            <label className="workspace-check">
              <input type="checkbox" checked={policy.allowReactions} onChange={(event) => setPolicy((p) => ({ ...p, allowReactions: event.target.checked }))} />
              {t("Reaktionen erlauben", "Allow reactions", "Permitir reacciones")}
            </label>
          </fieldset>
        )}
        {error && (
          <div className="workspace-inline-error" role="alert">
            <p>{error}</p>
            <button type="button" onClick={() => void reload()} disabled={busy}>
              {t("Aktuelle Einstellungen laden", "Load current settings", "Cargar la configuración actual")}
            </button>
          </div>
        )}
        <footer className="workspace-modal-actions">
          <button type="button" onClick={onClose} disabled={busy}>
            {t("Abbrechen", "Cancel", "Cancelar")}
          </button>
          <button type="submit" className="primary" disabled={!canSave}>
            {busy ? t("Wird gespeichert …", "Saving …", "Guardando …") : t("Änderungen speichern", "Save changes", "Guardar cambios")}
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}
