// The banner above the sign-in card and in the frame: an update on its way, or the store migration.
import { plugins } from "../shell/shell";
import { useDesktopUpdate } from "./DesktopUpdateProvider";
import { migrationOffered } from "./updater";
import "./updates.css";

/** framed: drawn as a card of its own (above the sign-in card) rather than a strip of the frame. */
export function ReleaseNotice({ framed = false }: { framed?: boolean }) {
  const className = framed ? "release-notice release-notice--framed" : "release-notice";
  const { status, availableVersion, message, progress, install, restart, windowsStoreMigration } = useDesktopUpdate();
  const version = availableVersion ?? "";
  if (status === "available" || status === "downloading" || status === "ready") {
    const title =
      status === "ready"
        ? "Quorin ist aktualisiert"
        : status === "downloading"
          ? `Update ${version} wird installiert`
          : `Update ${version} ist verfügbar`;
    return (
      <section className={className} data-kind="update" role="status" aria-live="polite">
        <div className="release-notice__text">
          <strong>{title}</strong>
          <span>{message}</span>
          {status === "downloading" && progress !== undefined ? (
            <progress max={100} value={progress} aria-label="Updatefortschritt" />
          ) : null}
        </div>
        {status === "available" ? (
          <button type="button" className="primary-button" onClick={() => void install()}>
            Jetzt installieren
          </button>
        ) : null}
        {status === "ready" ? (
          <button type="button" className="primary-button" onClick={() => void restart().catch(() => undefined)}>
            Neu starten
          </button>
        ) : null}
      </section>
    );
  }
  if (migrationOffered(windowsStoreMigration)) {
    const url = windowsStoreMigration.storeUrl;
    return (
      <section className={className} data-kind="migration" role="status" aria-live="polite">
        <div className="release-notice__text">
          <strong>Automatische Windows-Updates aktivieren</strong>
          <span>Einmal zur Microsoft-Store-Version wechseln; Chats und Kontodaten bleiben serverseitig erhalten.</span>
        </div>
        <button type="button" className="primary-button" onClick={() => void plugins.openUrl(url).catch(() => undefined)}>
          Migration starten
        </button>
      </section>
    );
  }
  return null;
}
