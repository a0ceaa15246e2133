import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ScreenBoundary } from "./app/ScreenBoundary";
import { DesktopApp } from "./app/DesktopApp";
import { applyStoredTheme } from "./frame/theme";
import { WorkspaceProvider } from "./workspace/WorkspaceProvider";
import { applyStoredDisplayPreferences } from "./frame/displayPreferences";
import { LocaleProvider } from "./i18n/locale";
import { DesktopAuthProvider } from "./signin/DesktopAuthProvider";
import { DesktopUpdateProvider } from "./updates/DesktopUpdateProvider";
import "./app/app.css";

applyStoredTheme();
applyStoredDisplayPreferences();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LocaleProvider>
        <DesktopAuthProvider>
          <WorkspaceProvider>
            <DesktopUpdateProvider>
              <ScreenBoundary screen="window" resetKey="">
                <DesktopApp />
              </ScreenBoundary>
            </DesktopUpdateProvider>
          </WorkspaceProvider>
        </DesktopAuthProvider>
      </LocaleProvider>
    </StrictMode>,
  );
}
