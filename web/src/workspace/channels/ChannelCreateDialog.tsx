// The dialog that creates a team or a channel, an announcement channel with its first publishers included.
import { useState, type FormEvent } from "react";
import { useLocale } from "../../i18n/locale";
import { memberNameByMembership } from "../members";
import type { ChannelPostingPolicy, WorkspaceBootstrap, WorkspaceTeam } from "../types";
import { ModalDialog } from "./ModalDialog";
import { creationPublisherCandidates, maxPublishers } from "./rules";
import { displayText } from "../ids";

export interface CreateDialogFields {
  kind: "team" | "channel";
  teamName: string;
  channelName: string;
  teamId: string;
  isPrivate: boolean;
  announcement: boolean;
  publishers: string[];
  allowReplies: boolean;
  allowReactions: boolean;
  error: string;
}

export const emptyCreateFields: Omit<CreateDialogFields, "kind"> = {
  teamName: "",
  channelName: "",
  teamId: "",
  isPrivate: false,
  announcement: false,
  publishers: [],
  allowReplies: true,
  allowReactions: true,
  error: "",
};

export interface ChannelCreateDialogProps {
  fields: CreateDialogFields;
  setFields: (update: (fields: CreateDialogFields) => CreateDialogFields) => void;
  teams: readonly WorkspaceTeam[];
  bootstrap: WorkspaceBootstrap | null;
  storeBusy: boolean;
  canCreate: boolean;
  createTeam: (name: string, isPrivate: boolean) => Promise<unknown>;
  createChannel: (name: string, visibility: "public" | "private", teamId?: string | null, postingPolicy?: ChannelPostingPolicy | null) => Promise<unknown>;
  onClose: () => void;
}

export function ChannelCreateDialog({ fields, setFields, teams, bootstrap, storeBusy, canCreate, createTeam, createChannel, onClose }: ChannelCreateDialogProps) {
  const { t } = useLocale();
  const [creating, setCreating] = useState(false);
  const team = fields.kind === "team";
  const name = team ? fields.teamName : fields.channelName;
  const title = team ? t("Team erstellen", "Create team", "Crear equipo") : t("Kanal erstellen", "Create channel", "Crear canal");
  const members = bootstrap?.members ?? [];
  const candidates = creationPublisherCandidates(members, bootstrap?.currentMembership.membershipId);
  const set = (patch: Partial<CreateDialogFields>) => setFields((current) => ({ ...current, ...patch }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (!canCreate || creating || trimmed.length < 2) return;
    setCreating(true);
    set({ error: "" });
    try {
      if (team) await createTeam(trimmed, fields.isPrivate);
      else
        await createChannel(
          trimmed,
          fields.isPrivate ? "private" : "public",
          fields.teamId || null,
          fields.announcement
            ? { publisherMembershipIds: fields.publishers, allowReplies: fields.allowReplies, allowReactions: fields.allowReactions }
            : undefined,
        );
      set(team ? { teamName: "" } : { channelName: "" });
      onClose();
    } catch (failure) {
      set({ error: displayText(failure) });
    } finally {
      setCreating(false);
    }
  };

  const togglePublisher = (id: string, on: boolean) =>
    setFields((current) => ({
      ...current,
      publishers: on
        ? current.publishers.includes(id) || current.publishers.length >= maxPublishers
          ? current.publishers
          : [...current.publishers, id]
        : current.publishers.filter((p) => p !== id),
    }));

  return (
    <ModalDialog label={title} onCancel={onClose} className="workspace-create-dialog">
      <form onSubmit={submit}>
        <header className="workspace-modal-header">
          <h2>{title}</h2>
          <button type="button" className="workspace-icon-button" onClick={onClose} aria-label={t("Schließen", "Close", "Cerrar")}>
            ×
          </button>
        </header>
        <input
          autoFocus
          required
          minLength={2}
          maxLength={100}
          value={name}
          placeholder={team ? t("Teamname", "Team name", "Nombre del equipo") : t("Kanalname", "Channel name", "Nombre del canal")}
          aria-label={team ? t("Teamname", "Team name", "Nombre del equipo") : t("Kanalname", "Channel name", "Nombre del canal")}
          onChange={(event) => set(team ? { teamName: event.target.value } : { channelName: event.target.value })}
        />
        {!team && (
          <label className="workspace-field">
            {t("Team", "Team", "Equipo")}
            <select value={fields.teamId} onChange={(event) => set({ teamId: event.target.value })}>
              <option value="">{t("Workspace-Kanal", "Workspace channel", "Canal del workspace")}</option>
              {teams.map((entry) => (
                <option key={entry.teamId} value={entry.teamId}>
                  {entry.isDefault ? `${entry.name} (${t("Standard", "Default", "Predeterminado")})` : entry.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="workspace-check">
          <input type="checkbox" checked={fields.isPrivate} onChange={(event) => set({ isPrivate: event.target.checked })} />
          {t("Privat", "Private", "Privado")}
        </label>
        {!team && (
          <label className="workspace-check">
            <input type="checkbox" checked={fields.announcement} onChange={(event) => set({ announcement: event.target.checked })} />
            {t("Ankündigungskanal", "Announcement channel", "Canal de anuncios")}
          </label>
        )}
        {!team && fields.announcement && (
          <fieldset className="workspace-publishers">
            <legend>{t("Veröffentlichen und antworten", "Publishing and replying", "Publicar y responder")}</legend>
            <p className="workspace-modal-note">
              {t(
                "Du und Workspace-Admins können veröffentlichen. Weitere Publisher erhalten Zugriff auf diesen Kanal.",
                "You and workspace admins can post. Further publishers get access to this channel.",
                "Tú y los administradores del workspace podéis publicar. Otros publicadores obtienen acceso a este canal.",
              )}
            </p>
            {candidates.map((member) => {
              const on = fields.publishers.includes(member.membershipId);
              return (
                <label key={member.membershipId} className="workspace-check">
                  <input
                    type="checkbox"
                    checked={on}
                    disabled={!on && fields.publishers.length >= maxPublishers}
                    onChange={(event) => togglePublisher(member.membershipId, event.target.checked)}
                  />
                  {memberNameByMembership(members, member.membershipId)}
                </label>
              );
            })}
            <label className="workspace-check">
              <input type="checkbox" checked={fields.allowReplies} onChange={(event) => set({ allowReplies: event.target.checked })} />
              {t("Antworten erlauben", "Allow replies", "Permitir respuestas")}
            </label>
            <label className="workspace-check">
              <input type="checkbox" checked={fields.allowReactions} onChange={(event) => set({ allowReactions: event.target.checked })} />
              {t("Reaktionen erlauben", "Allow reactions", "Permitir reacciones")}
            </label>
          </fieldset>
        )}
        {fields.error && (
          <p className="workspace-inline-error" role="alert">
            {fields.error}
          </p>
        )}
        <footer className="workspace-modal-actions">
          <button type="submit" className="primary" disabled={creating || storeBusy || name.trim().length < 2}>
            {t("Erstellen", "Create", "Crear")}
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}
