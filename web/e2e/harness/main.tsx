// Browser-test page: the real frame with workspaces and a badge count, which the root cannot give it yet.
// window.__frameHarness (set before the page loads) chooses workspaces, the active one and the count.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { AppFrame, type FrameWorkspace } from "../../src/frame/AppFrame";
import { applyStoredTheme, applyTheme, type Theme } from "../../src/app/theme";
import { LocaleProvider } from "../../src/i18n/locale";
import "../../src/app/app.css";

interface HarnessConfig {
  workspaces?: FrameWorkspace[];
  activeWorkspaceId?: string;
  notificationCount?: number;
}

declare global {
  interface Window {
    __frameHarness?: HarnessConfig;
    __frameSections?: string[];
  }
}

const config: HarnessConfig = window.__frameHarness ?? {};
window.__frameSections = [];

function Harness() {
  const workspaces = config.workspaces ?? [];
  const [active, setActive] = useState(workspaces.find((w) => w.workspaceId === config.activeWorkspaceId) ?? null);
  const [section, setSection] = useState("chats");
  const [theme, setTheme] = useState<Theme>(() => applyStoredTheme());
  const changeSection = (next: string) => {
    window.__frameSections?.push(next);
    setSection(next);
  };
  return (
    <AppFrame
      section={section}
      onSectionChange={changeSection}
      notificationCount={config.notificationCount ?? 0}
      onNotificationsClick={() => undefined}
      syncStatus={{ label: "Synchronisiert", tone: "synced" }}
      theme={theme}
      onToggleTheme={() => {
        const next = theme === "dark" ? "light" : "dark";
        applyTheme(next);
        setTheme(next);
      }}
      workspaces={workspaces}
      workspaceCreationAllowed
      activeWorkspace={active}
      workspacesLoading={false}
      onUsePersonal={() => setActive(null)}
      onUseWorkspace={(w) => setActive(w)}
      onCreateWorkspace={() => setActive(null)}
    >
      <div className="section-panel" data-testid={`screen-${section}`}>
        <h1>{section}</h1>
      </div>
    </AppFrame>
  );
}

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <LocaleProvider>
      <Harness />
    </LocaleProvider>
  </StrictMode>,
);
