import { StrictMode } from "react";
import { render } from "@testing-library/react";
import { ScreenBoundary } from "../app/ScreenBoundary";
import { DesktopApp } from "../app/DesktopApp";
import { WorkspaceProvider } from "../workspace/WorkspaceProvider";
import { LocaleProvider } from "../i18n/locale";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { DesktopUpdateProvider } from "../updates/DesktopUpdateProvider";

export const signedInAnswer = {
  authenticated: true,
  session: { userId: "u1", pseudo: "anna", email: "anna@example.org" },
  delegations: [],
};

/** The shell's answers for a quiet start: autostart on, no restart, no links, push registered. */
export const quietShell = {
  "plugin:app|set_app_theme": null,
  "plugin:autostart|is_enabled": true,
  "plugin:autostart|enable": null,
  "desktop_restore_visible_restart": false,
  "plugin:deep-link|get_current": null,
  "quorin_register_native_push": { status: "registered" },
  "quorin_account_deletion_status": null,
  "quorin_windows_store_migration": { available: false, packaged: false, message: "Keine Migration verfügbar." },
};

/** The page's provider stack around the root; `strict` adds the strict-mode wrapper of the page's start. */
export function renderApp({ strict = false }: { strict?: boolean } = {}) {
  const app = (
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
  );
  return render(strict ? <StrictMode>{app}</StrictMode> : app);
}
