// Each screen, and the whole window as a last resort, renders inside a boundary: a fault in one
// screen shows that screen's text with "try again" and leaves the frame and the dock usable.
import type { ReactNode } from "react";
import { useLocale, type Translate } from "../i18n/locale";
import { FeatureErrorBoundary } from "../ui/FeatureErrorBoundary";

export type ScreenName = "chats" | "account" | "channels" | "library" | "help" | "workspaces" | "window";

const titles: Record<ScreenName, Parameters<Translate>> = {
  chats: ["Die Chats konnten nicht angezeigt werden.", "The chats could not be shown.", "No se pudieron mostrar los chats."],
  account: ["Das Konto konnte nicht angezeigt werden.", "The account could not be shown.", "No se pudo mostrar la cuenta."],
  channels: ["Die Channels konnten nicht angezeigt werden.", "The channels could not be shown.", "No se pudieron mostrar los canales."],
  library: ["Die Bibliothek konnte nicht angezeigt werden.", "The library could not be shown.", "No se pudo mostrar la biblioteca."],
  help: ["Hilfe und Updates konnten nicht angezeigt werden.", "Help and updates could not be shown.", "No se pudieron mostrar la ayuda y las actualizaciones."],
  workspaces: ["Der Workspace konnte nicht angezeigt werden.", "The workspace could not be shown.", "No se pudo mostrar el workspace."],
  window: ["Quorin konnte nicht angezeigt werden.", "Quorin could not be shown.", "No se pudo mostrar Quorin."],
};

export function ScreenBoundary({ screen, resetKey, children }: { screen: ScreenName; resetKey: string; children: ReactNode }) {
  const { t } = useLocale();
  return (
    <FeatureErrorBoundary
      resetKey={`${screen}:${resetKey}`}
      title={t(...titles[screen])}
      message={t(
        "Deine Daten sind unverändert. Versuche, die Ansicht erneut zu laden.",
        "Your data is unchanged. Try loading the view again.",
        "Tus datos no han cambiado. Intenta cargar la vista de nuevo.",
      )}
      retryLabel={t("Erneut versuchen", "Try again", "Reintentar")}
    >
      {children}
    </FeatureErrorBoundary>
  );
}
