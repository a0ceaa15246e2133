// Team documents: device-code linking, libraries and folders, downloads and adding a file.
import {
  ArrowLeft,
  Download,
  FileText,
  Folder,
  KeyRound,
  Loader2,
  LockKeyhole,
  ShieldCheck,
  Unplug,
  Users,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import {
  documentPath,
  documentsCommands,
  downloadPath,
  drivePath,
  formatDocumentSize,
  isTrustedVerificationAddress,
  librariesOf,
  newDocumentsSourceId,
  newestVersion,
  openInBrowser,
  readListing,
  requestDocuments,
  uploadToTeamDocuments,
  type DocumentsBootstrap,
  type DocumentsLinkStart,
  type DriveDocument,
  type DriveListing,
} from "./documentsApi";
import { displayText } from "../shell/shell";
import "./documents.css";
import { NoticeLine, useScreenNotice } from "../ui/notice";


export function DocumentsConnectorScreen({ onClose }: { onClose: () => void }) {
  const { t } = useLocale();
  const [linked, setLinked] = useState(false);
  const [pendingStart, setPendingStart] = useState<DocumentsLinkStart | null>(null);
  const [bootstrap, setBootstrap] = useState<DocumentsBootstrap | null>(null);
  const [libraryKey, setLibraryKey] = useState("");
  const [folderId, setFolderId] = useState("");
  const [listing, setListing] = useState<DriveListing | null>(null);
  const [busy, setBusy] = useState(true);
  const { notice, succeed, fail, clear: clearNotice } = useScreenNotice();

  // Answers that arrive after the screen closed, or for a link attempt that is gone, are dropped.
  const mounted = useRef(true);
  const pendingRef = useRef<DocumentsLinkStart | null>(null);
  const libraryRef = useRef("");
  const folderRef = useRef("");
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const forgetPending = () => {
    pendingRef.current = null;
    setPendingStart(null);
  };

  const loadListing = useCallback(async (key: string, folder = "") => {
    const next = readListing(await requestDocuments("GET", drivePath(key, folder)));
    if (!mounted.current) return;
    libraryRef.current = key;
    folderRef.current = folder;
    setLibraryKey(key);
    setFolderId(folder);
    setListing(next);
  }, []);

  // Listing loads from the toolbar and the cards show their failure like any other action.
  const browse = (key: string, folder = "") => {
    loadListing(key, folder).catch((error) => mounted.current && fail(displayText(error)));
  };

  /** Answers false when it set an error notice. */
  const refreshStatus = useCallback(async (): Promise<boolean> => {
    setBusy(true);
    clearNotice();
    try {
      const status = await documentsCommands.status();
      if (!mounted.current) return true;
      setLinked(Boolean(status?.linked));
      if (status?.linked && status.bootstrap) {
        setBootstrap(status.bootstrap);
        const key = libraryRef.current || librariesOf(status.bootstrap)[0]?.key || "";
        if (key) await loadListing(key, folderRef.current);
      }
      return true;
    } catch (error) {
      if (mounted.current) fail(displayText(error));
      return false;
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, [loadListing]);

  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);

  const connect = async () => {
    setBusy(true);
    clearNotice();
    try {
      const start = await documentsCommands.linkStart();
      if (!mounted.current) return;
      pendingRef.current = start;
      setPendingStart(start);
    } catch (error) {
      if (mounted.current) fail(displayText(error));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const poll = useCallback(async () => {
    const start = pendingRef.current;
    if (!start) return;
    try {
      const answer = await documentsCommands.linkPoll();
      if (!mounted.current || pendingRef.current !== start) return;
      if (answer?.pending) return;
      forgetPending();
      if (await refreshStatus()) {
        if (mounted.current) succeed(t("Team-Dokumente ist verbunden.", "Team documents are connected.", "Los documentos del equipo están conectados."));
      }
    } catch (error) {
      if (!mounted.current || pendingRef.current !== start) return;
      forgetPending();
      fail(displayText(error));
    }
  }, [refreshStatus, t]);

  useEffect(() => {
    if (!pendingStart) return;
    const seconds = Math.max(2, Number(pendingStart.intervalSeconds) || 0);
    const timer = setInterval(() => void poll(), seconds * 1000);
    return () => clearInterval(timer);
  }, [pendingStart, poll]);

  const reopen = async () => {
    const address = pendingRef.current ? isTrustedVerificationAddress(pendingRef.current.verificationUriComplete) : null;
    if (!address) {
      fail(t(
        "Die Documents-Bestätigungsadresse ist nicht vertrauenswürdig.",
        "The documents verification address is not trustworthy.",
        "La dirección de verificación de documentos no es de confianza.",
      ));
      return;
    }
    try {
      await openInBrowser(address.href);
    } catch (error) {
      if (mounted.current) fail(displayText(error));
    }
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      await documentsCommands.unlink();
      if (!mounted.current) return;
      setLinked(false);
      setBootstrap(null);
      setListing(null);
    } catch (error) {
      if (mounted.current) fail(displayText(error));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const addFile = async () => {
    setBusy(true);
    clearNotice();
    try {
      const record = await documentsCommands.pickFile();
      if (!record) return;
      const key = libraryRef.current;
      const folder = folderRef.current;
      await uploadToTeamDocuments(record, key, folder, newDocumentsSourceId());
      if (!mounted.current) return;
      succeed(t(
        `${record.fileName} wurde sicher in Team-Dokumente gespeichert.`,
        `${record.fileName} was saved securely to team documents.`,
        `${record.fileName} se guardó de forma segura en los documentos del equipo.`,
      ));
      await loadListing(key, folder);
    } catch (error) {
      if (mounted.current) fail(displayText(error));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const openDocument = async (document: DriveDocument) => {
    setBusy(true);
    clearNotice();
    try {
      const details = await requestDocuments<{ versions?: { id: string; versionNumber: number }[] }>("GET", documentPath(document.id));
      const version = newestVersion(details);
      const download = await requestDocuments<{ downloadUrl: string }>("GET", downloadPath(document.id, version.id));
      await documentsCommands.openDownload(download?.downloadUrl);
    } catch (error) {
      if (mounted.current) fail(displayText(error));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const libraries = librariesOf(bootstrap);
  const library = libraries.find((l) => l.key === libraryKey);
  const breadcrumbs = listing?.breadcrumbs ?? [];

  return (
    <section className="documents-screen" data-testid="documents-screen" aria-label={t("Team-Dokumente", "Team documents", "Documentos del equipo")}>
      <header className="documents-header">
        <button type="button" className="text-button documents-back" onClick={onClose}>
          <ArrowLeft size={16} aria-hidden /> {t("Private Bibliothek", "Private library", "Biblioteca privada")}
        </button>
        <div className="documents-title">
          <h1>{t("Team-Dokumente", "Team documents", "Documentos del equipo")}</h1>
          <p>{t(
            "Interner Team-Connector · vollständig getrennt von deinen privaten Quorin-Medien",
            "Internal team connector · fully separate from your private Quorin media",
            "Conector interno del equipo · totalmente separado de tus medios privados de Quorin",
          )}</p>
        </div>
        {linked && (
          <div className="documents-header-actions">
            <button type="button" className="secondary-button" disabled={busy} onClick={() => browse(libraryRef.current, folderRef.current)}>
              {t("Aktualisieren", "Refresh", "Actualizar")}
            </button>
            <button type="button" className="secondary-button" disabled={busy} onClick={() => void disconnect()}>
              <Unplug size={15} aria-hidden /> {t("Trennen", "Disconnect", "Desconectar")}
            </button>
          </div>
        )}
      </header>

      <NoticeLine notice={notice} className="documents-notice" />

      {busy && !linked && (
        <p className="documents-loading">
          <Loader2 className="spin" size={18} aria-hidden /> {t("Verbindung wird geprüft …", "Checking the connection …", "Comprobando la conexión …")}
        </p>
      )}

      {!busy && !linked && (
        <div className="documents-onboarding">
          <div className="documents-hero">
            <Users size={28} aria-hidden className="documents-hero-icon" />
            <span className="documents-eyebrow">{t("Nur für das interne Quorin-Team", "Internal Quorin team only", "Solo para el equipo interno de Quorin")}</span>
            <h2>{t("Dorvi Documents direkt in Quorin", "Dorvi Documents right inside Quorin", "Dorvi Documents directamente en Quorin")}</h2>
            <p>{t(
              "Dokumente sicher durchsuchen, herunterladen und – mit Beitragsrecht – aus Quorin heraus hinzufügen.",
              "Browse and download documents securely and – with contribution rights – add them from Quorin.",
              "Explora y descarga documentos de forma segura y, con permiso de contribución, añádelos desde Quorin.",
            )}</p>
            <ul className="documents-assurances">
              <li><ShieldCheck size={16} aria-hidden /> {t("Externe Konten ausgeschlossen", "External accounts excluded", "Cuentas externas excluidas")}</li>
              <li><KeyRound size={16} aria-hidden /> {t("Zugang im System-Schlüsselbund", "Access in the system keychain", "Acceso en el llavero del sistema")}</li>
              <li><Unplug size={16} aria-hidden /> {t("Jederzeit trennbar", "Disconnect at any time", "Desconectable en cualquier momento")}</li>
            </ul>
          </div>
          <div className="documents-link-card">
            <span className="documents-step">{t("Sichere Verknüpfung", "Secure link", "Vinculación segura")}</span>
            <h2>{t("Interne Identität bestätigen", "Confirm your internal identity", "Confirma tu identidad interna")}</h2>
            <p>{t(
              "Die Freigabe wird im Browser geprüft. Dein privater Quorin-Bereich bleibt davon vollständig unberührt.",
              "The approval is checked in the browser. Your private Quorin area stays completely untouched.",
              "La autorización se comprueba en el navegador. Tu área privada de Quorin no se ve afectada.",
            )}</p>
            {pendingStart ? (
              <>
                <small>{t("Bestätigungscode", "Confirmation code", "Código de confirmación")}</small>
                <strong className="documents-user-code" data-testid="documents-user-code">{pendingStart.userCode}</strong>
                <div className="documents-link-actions">
                  <button type="button" className="secondary-button" onClick={() => void reopen()}>
                    {t("Freigabe erneut öffnen", "Open the approval again", "Abrir la autorización de nuevo")}
                  </button>
                  <button type="button" className="primary-button" onClick={() => void poll()}>
                    {t("Status prüfen", "Check status", "Comprobar estado")}
                  </button>
                </div>
              </>
            ) : (
              <button type="button" className="primary-button" onClick={() => void connect()}>
                {t("Team-Dokumente verbinden", "Connect team documents", "Conectar documentos del equipo")}
              </button>
            )}
          </div>
        </div>
      )}

      {linked && (
        <div className="documents-linked">
          <div className="documents-connected">
            <LockKeyhole size={22} aria-hidden />
            <div>
              <strong>{library?.name || t("Team-Dokumente verbunden", "Team documents connected", "Documentos del equipo conectados")}</strong>
              <span>
                {library?.description ||
                  `${library?.accessLevel || t("Interner Zugriff", "Internal access", "Acceso interno")} · ${t("verschlüsselt gespeichert", "stored encrypted", "guardado cifrado")}`}
              </span>
            </div>
          </div>
          <div className="documents-toolbar">
            <select
              aria-label={t("Bibliothek", "Library", "Biblioteca")}
              value={libraryKey}
              onChange={(event) => browse(event.target.value)}
            >
              {libraries.map((l) => (
                <option key={l.key} value={l.key}>{`${l.name ?? l.key} · ${l.accessLevel ?? ""}`}</option>
              ))}
            </select>
            {folderId && (
              <button type="button" className="secondary-button" onClick={() => browse(libraryKey, breadcrumbs.length >= 2 ? breadcrumbs[breadcrumbs.length - 2].id : "")}>
                {t("Zurück", "Back", "Atrás")}
              </button>
            )}
            <span className="documents-spacer" />
            {library?.canContribute ? (
              <button type="button" className="primary-button" disabled={busy} onClick={() => void addFile()}>
                {t("Datei hinzufügen", "Add file", "Añadir archivo")}
              </button>
            ) : (
              <span className="documents-readonly">{t("Nur lesen", "Read only", "Solo lectura")}</span>
            )}
          </div>
          <ul className="documents-grid" aria-label={t("Inhalt", "Contents", "Contenido")}>
            {(listing?.folders ?? []).map((folder) => (
              <li key={`f:${folder.id}`}>
                <button type="button" className="documents-card" onClick={() => browse(libraryKey, folder.id)}>
                  <Folder size={22} aria-hidden className="documents-card-icon" />
                  <span className="documents-card-name">{folder.name}</span>
                </button>
              </li>
            ))}
            {(listing?.documents ?? []).map((document) => (
              <li key={`d:${document.id}`}>
                <button type="button" className="documents-card" onClick={() => void openDocument(document)}>
                  <FileText size={22} aria-hidden className="documents-card-icon" />
                  <span className="documents-card-name">{document.title || document.fileName}</span>
                  <span className="documents-card-meta">
                    {formatDocumentSize(Number(document.sizeBytes) || 0)} · v{document.currentVersionNumber}
                    <Download size={14} aria-hidden />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
