// "Neue Unterhaltung": a direct chat with one person or a named group of two or more.
import { useState } from "react";
import { useLocale } from "../../i18n/locale";
import { ModalDialog } from "../channels/ModalDialog";
import { memberDisplayName } from "../members";
import type { WorkspaceMembership } from "../types";

export interface NewConversationChoice {
  kind: "direct" | "group";
  name: string | null;
  participantMembershipIds: string[];
}

export interface NewConversationDialogProps {
  members: readonly WorkspaceMembership[];
  currentMembershipId: string;
  busy: boolean;
  error: string;
  onCreate: (choice: NewConversationChoice) => Promise<boolean>;
  onClose: () => void;
}

export const groupNameLimit = 100;

export function NewConversationDialog({ members, currentMembershipId, busy, error, onCreate, onClose }: NewConversationDialogProps) {
  const { t } = useLocale();
  const [kind, setKind] = useState<"direct" | "group">("direct");
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const people = members
    .map((member, index) => ({ member, position: index + 1 }))
    .filter(({ member }) => member.status === "active" && member.membershipId !== currentMembershipId);
  const valid = kind === "direct" ? chosen.length === 1 : chosen.length >= 2 && name.trim().length >= 2;

  const choose = (id: string, on: boolean) =>
    setChosen((current) => (kind === "direct" ? (on ? [id] : []) : on ? [...current.filter((c) => c !== id), id] : current.filter((c) => c !== id)));

  const submit = async () => {
    if (!valid || busy) return;
    const done = await onCreate({ kind, name: kind === "group" ? name.trim() : null, participantMembershipIds: chosen });
    if (done) {
      setChosen([]);
      setName("");
    }
  };

  const title = t("Neue Unterhaltung", "New conversation", "Nueva conversación");
  return (
    <ModalDialog label={title} onCancel={onClose} canCancel={!busy}>
      <header className="workspace-modal-header">
        <h2>{title}</h2>
        <button type="button" className="workspace-icon-button" disabled={busy} onClick={onClose} aria-label={t("Schließen", "Close", "Cerrar")}>
          ×
        </button>
      </header>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="conversation-kind" role="radiogroup" aria-label={t("Art", "Kind", "Tipo")}>
          {(["direct", "group"] as const).map((option) => (
            <label key={option} className="workspace-check">
              <input
                type="radio"
                name="conversation-kind"
                checked={kind === option}
                disabled={busy}
                onChange={() => {
                  setKind(option);
                  setChosen([]);
                }}
              />
              {option === "direct" ? t("Direktchat", "Direct chat", "Chat directo") : t("Gruppenchat", "Group chat", "Chat de grupo")}
            </label>
          ))}
        </div>
        {kind === "group" && (
          <label className="workspace-field">
            {t("Gruppenname", "Group name", "Nombre del grupo")}
            <input value={name} maxLength={groupNameLimit} disabled={busy} onChange={(event) => setName(event.target.value)} />
          </label>
        )}
        <fieldset className="workspace-publishers">
          <legend>{t("Personen", "People", "Personas")}</legend>
          {people.length === 0 && <p className="workspace-muted">{t("Keine weiteren aktiven Mitglieder.", "No other active members.", "No hay otros miembros activos.")}</p>}
          {people.map(({ member, position }) => (
            <label key={member.membershipId} className="workspace-check">
              <input
                type={kind === "direct" ? "radio" : "checkbox"}
                name="conversation-people"
                checked={chosen.includes(member.membershipId)}
                disabled={busy}
                onChange={(event) => choose(member.membershipId, event.target.checked)}
              />
              {memberDisplayName(member, position)}
            </label>
          ))}
        </fieldset>
        {error && (
          <p className="workspace-inline-error" role="alert">
            {error}
          </p>
        )}
        <footer className="workspace-modal-actions">
          <button type="submit" className="primary" disabled={!valid || busy}>
            {t("Chat starten", "Start chat", "Iniciar chat")}
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}
