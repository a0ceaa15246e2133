import { Activity, Search } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useLocale, type Translate } from "../i18n/locale";
import type { WorkspaceAreaProps } from "./areaProps";
import { workspacePanels } from "./panels";
import { memberDisplayName, roleLabel } from "./members";
import { WorkspaceNamedPanel } from "./WorkspaceNamedPanel";
import { useWorkspaces } from "./WorkspaceProvider";
import { displayText } from "./ids";

function availabilityLabel(availability: string, t: Translate): string {
  switch (availability) {
    case "doNotDisturb":
      return t("Nicht stören", "Do not disturb", "No molestar");
    case "online":
      return t("Online", "Online", "En línea");
    case "away":
      return t("Abwesend", "Away", "Ausente");
    default:
      return t("Offline", "Offline", "Desconectado");
  }
}

function kindLabel(kind: string, t: Translate): string {
  if (kind === "message") return t("Nachricht", "Message", "Mensaje");
  if (kind === "member") return t("Person", "Person", "Persona");
  return t("Datei", "File", "Archivo");
}

/** The activity area: local tool access, the workspace at a glance, team status and search. */
export function WorkspaceActivityDashboard({ presence }: WorkspaceAreaProps) {
  const { t, languageTag } = useLocale();
  const { activeWorkspace, bootstrap, channels, teams, search, searchResults } = useWorkspaces();
  const [query, setQuery] = useState("");
  const [searchError, setSearchError] = useState("");
  const members = bootstrap?.members ?? [];
  const online = presence.filter((entry) => entry.availability === "online").length;
  const membershipId = bootstrap?.currentMembership?.membershipId ?? "";
  const Grants = workspacePanels.automationGrants;
  const results = searchResults.filter((result) => result.workspaceId === activeWorkspace?.workspaceId);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setSearchError("");
    search(query).catch((failure) => setSearchError(displayText(failure)));
  };

  const formatDate = (value: string) => {
    const date = new Date(value);
    return Number.isFinite(date.getTime()) ? date.toLocaleString(languageTag) : value;
  };

  return (
    <div className="workspace-activity" data-testid="workspace-activity">
      {Grants ? (
        <Grants key={`${activeWorkspace?.workspaceId}:${membershipId}`} />
      ) : (
        <WorkspaceNamedPanel
          name={t("Zugriff für lokale Tools", "Access for local tools", "Acceso para herramientas locales")}
          testId="workspace-panel-automation-grants"
        />
      )}
      <section className="workspace-card">
        <header className="workspace-card-header">
          <Activity size={18} aria-hidden="true" />
          <div>
            <h2>{t("Dein Workspace auf einen Blick", "Your workspace at a glance", "Tu workspace de un vistazo")}</h2>
            <p>
              {t(
                "Alle Inhalte und Signale bleiben in diesem Arbeitskontext.",
                "All content and signals stay in this work context.",
                "Todo el contenido y las señales permanecen en este contexto de trabajo.",
              )}
            </p>
          </div>
        </header>
        <ul className="workspace-figures" aria-label={t("Workspace-Status", "Workspace status", "Estado del workspace")}>
          <li>
            {members.length} {t("Mitglieder", "members", "miembros")}
          </li>
          <li>
            {online}
            {t(" online", " online", " en línea")}
          </li>
          <li>
            {channels.length}
            {t(" Channels", " channels", " canales")}
          </li>
          <li>
            {teams.length}
            {t(" Teams", " teams", " equipos")}
          </li>
        </ul>
      </section>
      {members.length > 0 ? (
        <section className="workspace-card">
          <h2>{t("Teamstatus", "Team status", "Estado del equipo")}</h2>
          <p>{t("Aktuelle Erreichbarkeit im Workspace", "Current availability in the workspace", "Disponibilidad actual en el workspace")}</p>
          <p className="workspace-count">
            {t(`${online} von ${members.length} online`, `${online} of ${members.length} online`, `${online} de ${members.length} en línea`)}
          </p>
          <ul className="workspace-members">
            {members.map((member, index) => {
              const availability =
                presence.find((entry) => entry.membershipId === member.membershipId)?.availability ?? "offline";
              return (
                <li key={member.membershipId || index}>
                  <span className={`presence-dot presence-${availability}`} aria-hidden="true" />
                  <span className="workspace-member-name">{memberDisplayName(member, index + 1)}</span>
                  <span className="workspace-member-role">{roleLabel(t, member.role)}</span>
                  <span className="workspace-member-availability">{availabilityLabel(availability, t)}</span>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      <section className="workspace-card">
        <form className="workspace-search" onSubmit={submit} role="search">
          <input
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            placeholder={t("Im Workspace suchen", "Search the workspace", "Buscar en el workspace")}
            minLength={2}
            aria-label={t("Im Workspace suchen", "Search the workspace", "Buscar en el workspace")}
          />
          <button type="submit" className="secondary-button">
            <Search size={15} aria-hidden="true" /> {t("Suchen", "Search", "Buscar")}
          </button>
        </form>
        {searchError ? (
          <p className="workspace-alert" role="alert">
            {searchError}
          </p>
        ) : null}
        {results.length > 0 ? (
          <ul className="workspace-results">
            {results.map((result, index) => (
              <li key={`${result.kind}:${result.entityId}:${index}`}>
                <strong>{result.title}</strong>
                <span>
                  {kindLabel(result.kind, t)} · {result.workspaceId} · {formatDate(result.updatedAtUtc)}
                </span>
              </li>
            ))}
          </ul>
        ) : null}
      </section>
    </div>
  );
}
