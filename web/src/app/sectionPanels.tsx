// Screens that later work fills in; until then each is a plain panel with its section name.
import { useEffect, useState } from "react";
export { ChannelsScreen } from "../channels/ChannelsScreen";
import { DocumentsConnectorScreen } from "../documents/DocumentsConnectorScreen";
import { useLocale } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";

function EmptyPanel({ name, testId }: { name: string; testId: string }) {
  return (
    <section className="section-panel" data-testid={testId} aria-label={name}>
      <h1>{name}</h1>
    </section>
  );
}

export interface NavigableScreenProps {
  navigationRequest: NavigationRequest | null;
  onNavigationHandled: (id: string) => void;
}

export function MessengerScreen(_props: NavigableScreenProps) {
  const { t } = useLocale();
  return <EmptyPanel name={t("Chats", "Chats", "Chats")} testId="screen-chats" />;
}

// The library section; the team documents screen takes its place when asked for.
export function MediaLibraryScreen({ navigationRequest, onNavigationHandled }: NavigableScreenProps) {
  const { t } = useLocale();
  const [documentsOpen, setDocumentsOpen] = useState(false);
  useEffect(() => {
    if (navigationRequest?.section !== "library") return;
    if (navigationRequest.internalDocuments) setDocumentsOpen(true);
    onNavigationHandled(navigationRequest.id);
  }, [navigationRequest, onNavigationHandled]);
  const name = t("Bibliothek", "Library", "Biblioteca");
  if (documentsOpen) {
    return (
      <section className="documents-section" data-testid="screen-library" aria-label={name}>
        <DocumentsConnectorScreen onClose={() => setDocumentsOpen(false)} />
      </section>
    );
  }
  return (
    <section className="section-panel section-panel-stack" data-testid="screen-library" aria-label={name}>
      <h1>{name}</h1>
      <button type="button" className="secondary-button" onClick={() => setDocumentsOpen(true)}>
        {t("Team-Dokumente", "Team documents", "Documentos del equipo")}
      </button>
    </section>
  );
}

export function WorkspaceShell({ area }: { area: string } & NavigableScreenProps & { onAreaChange: (s: string) => void; onNavigate: (r: NavigationRequest) => void }) {
  const { t } = useLocale();
  return <EmptyPanel name={`${t("Workspace", "Workspace", "Workspace")} · ${area}`} testId="screen-workspace" />;
}
