import { ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useLocale } from "../i18n/locale";
import { useWorkspaces } from "./WorkspaceProvider";

/** The page on which a new workspace is created. */
export function WorkspaceCreatePage() {
  const { t } = useLocale();
  const { create, loading, error } = useWorkspaces();
  const [name, setName] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const trimmed = name.trim();
  const canSubmit = !loading && trimmed.length >= 2;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    // The store shows a failure as its error text.
    create(trimmed).catch(() => undefined);
  };

  return (
    <section className="workspace-create" data-testid="workspace-create">
      <div className="workspace-create-card">
        <p className="workspace-eyebrow">Quorin Workspace</p>
        <h1>{t("Workspace erstellen", "Create workspace", "Crear workspace")}</h1>
        <p className="workspace-create-lead">
          {t(
            "Ein gemeinsamer Ort für die Chats, Dateien und Meetings deines Teams.",
            "One shared place for your team's chats, files and meetings.",
            "Un lugar común para los chats, archivos y reuniones de tu equipo.",
          )}
        </p>
        <form onSubmit={submit} className="workspace-create-form">
          <label htmlFor="workspace-create-name">{t("Workspace-Name", "Workspace name", "Nombre del workspace")}</label>
          <input
            id="workspace-create-name"
            ref={input}
            value={name}
            onChange={(event) => setName(event.target.value)}
            placeholder={t("z. B. Produktteam", "e.g. Product team", "p. ej. Equipo de producto")}
            minLength={2}
            maxLength={100}
            disabled={loading}
            aria-describedby="workspace-create-hint"
          />
          <p id="workspace-create-hint" className="workspace-hint">
            {t(
              "Wähle einen Namen, den dein Team wiedererkennt. Du kannst ihn später ändern.",
              "Choose a name your team will recognise. You can change it later.",
              "Elige un nombre que tu equipo reconozca. Puedes cambiarlo más tarde.",
            )}
          </p>
          {error ? (
            <p className="workspace-alert" role="alert">
              {error}
            </p>
          ) : null}
          <button type="submit" className="primary-button" disabled={!canSubmit}>
            {loading
              ? t("Wird erstellt …", "Creating …", "Creando …")
              : t("Workspace erstellen", "Create workspace", "Crear workspace")}
          </button>
        </form>
        <p className="workspace-privacy">
          <ShieldCheck size={16} aria-hidden="true" />
          <span>
            {t(
              "Deine privaten Chats bleiben privat. Mitglieder haben nur Zugriff auf Inhalte dieses Workspace.",
              "Your private chats stay private. Members only see the content of this workspace.",
              "Tus chats privados siguen siendo privados. Los miembros solo acceden al contenido de este workspace.",
            )}
          </span>
        </p>
      </div>
    </section>
  );
}
