// Panels that sit beside or over a screen render inside a boundary of their own: a fault in one
// shows its text with "try again" (and "close" where the panel can be closed), and the screen, a
// running call or meeting included, goes on.
import type { ReactNode } from "react";
import { useLocale, type Translate } from "../i18n/locale";
import { FeatureErrorBoundary } from "./FeatureErrorBoundary";

export type PanelName = "thread" | "inspector" | "meetingRoom" | "meetingSidebar" | "captions" | "call";

const titles: Record<PanelName, Parameters<Translate>> = {
  thread: ["Der Thread konnte nicht angezeigt werden.", "The thread could not be shown.", "No se pudo mostrar el hilo."],
  inspector: ["Die Details konnten nicht angezeigt werden.", "The details could not be shown.", "No se pudieron mostrar los detalles."],
  meetingRoom: ["Der Meetingraum konnte nicht angezeigt werden.", "The meeting room could not be shown.", "No se pudo mostrar la sala de reunión."],
  meetingSidebar: ["Die Seitenleiste konnte nicht angezeigt werden.", "The sidebar could not be shown.", "No se pudo mostrar la barra lateral."],
  captions: ["Die Live-Untertitel konnten nicht angezeigt werden.", "The live captions could not be shown.", "No se pudieron mostrar los subtítulos en directo."],
  call: ["Der Anruf konnte nicht angezeigt werden.", "The call could not be shown.", "No se pudo mostrar la llamada."],
};

export function PanelBoundary({ panel, resetKey, onClose, children }: { panel: PanelName; resetKey: string; onClose?: () => void; children: ReactNode }) {
  const { t } = useLocale();
  return (
    <FeatureErrorBoundary
      resetKey={`${panel}:${resetKey}`}
      title={t(...titles[panel])}
      message={t("Deine Daten sind unverändert.", "Your data is unchanged.", "Tus datos no han cambiado.")}
      retryLabel={t("Erneut versuchen", "Try again", "Reintentar")}
      onClose={onClose}
      closeLabel={t("Schließen", "Close", "Cerrar")}
    >
      {children}
    </FeatureErrorBoundary>
  );
}
