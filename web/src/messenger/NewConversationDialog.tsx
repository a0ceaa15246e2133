// Starting a conversation: a directory search for one person, or a QR invitation either way.
import { Camera, CameraOff, Copy, X } from "lucide-react";
import QRCode from "qrcode";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useMobileApiClient, type ConversationSummary } from "../api/client";
import type { Json } from "../api/common";
import { useLocale } from "../i18n/locale";
import { extractDirectoryQrToken } from "../links/navigation";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import { startQrScanner, type QrScanner } from "./qrScanner";
import { errorMessage } from "./useVoiceMemoRecorder";

export type LookupKind = "handle" | "email" | "phone";
type BusyAction = "resolve" | "start" | "invite" | "qr-create" | "qr-preview" | "qr-accept";

export const lookupMinimum: Record<LookupKind, number> = { handle: 3, email: 5, phone: 5 };

export const qrImageOptions = { width: 280, margin: 2, color: { dark: "#292b2e", light: "#ffffff" } } as const;

export interface NewConversationDialogProps {
  onClose: () => void;
  onConversationStarted: (conversation: ConversationSummary) => void;
  initialQrValue?: string;
}

const messageOf = (answer: Json | null | undefined) => (typeof answer?.message === "string" ? answer.message : "");

export function NewConversationDialog({ onClose, onConversationStarted, initialQrValue = "" }: NewConversationDialogProps) {
  const client = useMobileApiClient();
  const { t } = useLocale();
  const [tab, setTab] = useState<"contact" | "qr">(initialQrValue ? "qr" : "contact");
  const [kind, setKind] = useState<LookupKind>("handle");
  const [value, setValue] = useState("");
  const [firstMessage, setFirstMessage] = useState("");
  const [match, setMatch] = useState<Json | null>(null);
  const [personalMessage, setPersonalMessage] = useState(() =>
    t("Lass uns auf Quorin verbunden bleiben.", "Let's stay connected on Quorin.", "Sigamos conectados en Quorin."),
  );
  const [invitation, setInvitation] = useState<Json | null>(null);
  const [qrImage, setQrImage] = useState("");
  const [qrInput, setQrInput] = useState(initialQrValue);
  const [preview, setPreview] = useState<Json | null>(null);
  const [scanning, setScanning] = useState(false);
  const [busy, setBusyState] = useState<BusyAction | null>(null);
  const busyRef = useRef<BusyAction | null>(null);
  const [feedback, setFeedback] = useState("");
  const alive = useRef(true);
  const video = useRef<HTMLVideoElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const latest = useRef({ onClose, onConversationStarted });
  latest.current = { onClose, onConversationStarted };

  useEffect(() => {
    alive.current = true;
    dialog.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  /** Runs one action at a time; a failure becomes the feedback. */
  const run = useCallback(async (action: BusyAction, work: () => Promise<void>, onFailure?: () => void) => {
    if (busyRef.current) return;
    busyRef.current = action;
    setBusyState(action);
    try {
      await work();
    } catch (error) {
      if (!alive.current) return;
      onFailure?.();
      setFeedback(errorMessage(error));
    } finally {
      busyRef.current = null;
      if (alive.current) setBusyState(null);
    }
  }, []);

  const previewToken = useCallback(
    (token: string) =>
      run(
        "qr-preview",
        async () => {
          const answer = await client.previewDirectoryQrInvite(token);
          if (!alive.current) return;
          setPreview(answer ?? {});
          setFeedback(messageOf(answer));
        },
        () => setPreview(null),
      ),
    [client, run],
  );

  // A given QR value is checked at once.
  useEffect(() => {
    const token = extractDirectoryQrToken(initialQrValue);
    setQrInput(initialQrValue);
    if (initialQrValue) setTab("qr");
    if (token) void previewToken(token);
  }, [initialQrValue, previewToken]);

  // The own invitation's link as a QR picture.
  const appUrl = typeof invitation?.appUrl === "string" ? invitation.appUrl : "";
  useEffect(() => {
    let current = true;
    setQrImage("");
    if (!appUrl) return;
    QRCode.toDataURL(appUrl, qrImageOptions).then(
      (url) => {
        if (current && alive.current) setQrImage(url);
      },
      () => {
        if (current && alive.current)
          setFeedback(t("QR-Code konnte nicht dargestellt werden.", "The QR code could not be shown.", "No se pudo mostrar el código QR."));
      },
    );
    return () => {
      current = false;
    };
    // The language of a failure text does not render the code again.
  }, [appUrl]);

  // The camera runs while scanning is on and the dialog is open.
  useEffect(() => {
    if (!scanning || !video.current) return;
    let scanner: QrScanner | null = null;
    let active = true;
    const element = video.current;
    startQrScanner(element, (text) => {
      if (!active) return;
      const token = extractDirectoryQrToken(text);
      if (!token) {
        setFeedback(
          t(
            "Dieser QR-Code enthält keine gültige Quorin-Einladung.",
            "This QR code holds no valid Quorin invitation.",
            "Este código QR no contiene una invitación válida de Quorin.",
          ),
        );
        return;
      }
      active = false;
      scanner?.stop();
      setScanning(false);
      setQrInput(text);
      setPreview(null);
      void previewToken(token);
    }).then(
      (started) => {
        if (active) scanner = started;
        else started.stop();
      },
      (error) => {
        if (!active) return;
        active = false;
        setScanning(false);
        setFeedback(
          `${t(
            "Kamera konnte nicht für den QR-Scan verwendet werden: ",
            "The camera could not be used for the QR scan: ",
            "No se pudo usar la cámara para escanear el QR: ",
          )}${errorMessage(error)}`,
        );
      },
    );
    return () => {
      active = false;
      scanner?.stop();
    };
    // The scan restarts only when it is switched on again.
  }, [scanning]);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      latest.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const trimmed = value.trim();
  const searchable = trimmed.length >= lookupMinimum[kind];

  const resolve = () => {
    if (!searchable) return;
    void run(
      "resolve",
      async () => {
        setFeedback("");
        const answer = await client.resolveDirectory(kind, trimmed);
        if (!alive.current) return;
        setMatch(answer ?? {});
        setFeedback(messageOf(answer));
      },
      () => setMatch(null),
    );
  };

  const start = () => {
    const target = match?.target;
    if (!target) return;
    void run("start", async () => {
      const conversation = await client.startConversation(target, firstMessage.trim());
      if (!alive.current) return;
      latest.current.onConversationStarted(conversation);
      latest.current.onClose();
    });
  };

  const invite = () =>
    void run("invite", async () => {
      const address = typeof match?.normalizedValue === "string" && match.normalizedValue ? match.normalizedValue : trimmed;
      const answer = await client.inviteDirectory(kind, address, firstMessage.trim());
      if (!alive.current) return;
      setFeedback(messageOf(answer) || t("Einladung wurde gesendet.", "The invitation was sent.", "Se envió la invitación."));
    });

  const createQr = () =>
    void run("qr-create", async () => {
      const answer = await client.createDirectoryQrInvite(personalMessage.trim());
      if (!alive.current) return;
      setInvitation(answer ?? {});
      setFeedback(messageOf(answer) || t("QR-Code wurde erstellt.", "The QR code was created.", "Se creó el código QR."));
    });

  const copyLink = async () => {
    try {
      await navigator.clipboard.writeText(String(invitation?.linkUrl ?? ""));
      setFeedback(t("Link wurde kopiert.", "The link was copied.", "Se copió el enlace."));
    } catch {
      setFeedback(t("Link konnte nicht kopiert werden.", "The link could not be copied.", "No se pudo copiar el enlace."));
    }
  };

  const invalidToken = () =>
    setFeedback(
      t(
        "Bitte füge einen gültigen Quorin-QR-Link oder Token ein.",
        "Please paste a valid Quorin QR link or token.",
        "Pega un enlace QR o un token de Quorin válido.",
      ),
    );

  const check = () => {
    if (busyRef.current) return;
    const token = extractDirectoryQrToken(qrInput);
    if (!token) {
      invalidToken();
      return;
    }
    void previewToken(token);
  };

  const accept = () => {
    const token = extractDirectoryQrToken(qrInput);
    if (!token) {
      invalidToken();
      return;
    }
    void run("qr-accept", async () => {
      const conversation = await client.acceptDirectoryQrInvite(token);
      if (!alive.current) return;
      latest.current.onConversationStarted(conversation);
      latest.current.onClose();
    });
  };

  const kinds: [LookupKind, string, string][] = [
    ["handle", t("Benutzername", "User name", "Nombre de usuario"), "@name"],
    ["email", t("E-Mail", "E-mail", "Correo"), "name@example.com"],
    ["phone", t("Telefon", "Phone", "Teléfono"), "+49 170 1234567"],
  ];
  const placeholder = kinds.find(([k]) => k === kind)?.[2] ?? "";
  const target = match?.target as Json | undefined;
  const anyBusy = busy !== null;

  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        ref={dialog}
        className="new-conversation-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="new-conversation-title"
        tabIndex={-1}
      >
        <header className="new-conversation-dialog__header">
          <div>
            <small>Quorin Messenger</small>
            <h2 id="new-conversation-title">{t("Neue Unterhaltung", "New conversation", "Nueva conversación")}</h2>
          </div>
          <IconButton label={t("Dialog schließen", "Close dialog", "Cerrar diálogo")} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </IconButton>
        </header>
        <div className="dialog-tabs" role="tablist" aria-label={t("Verbindungsmethode", "Connection method", "Método de conexión")}>
          <button type="button" role="tab" aria-selected={tab === "contact"} onClick={() => setTab("contact")}>
            {t("Kontakt suchen", "Find contact", "Buscar contacto")}
          </button>
          <button type="button" role="tab" aria-selected={tab === "qr"} onClick={() => setTab("qr")}>
            {t("QR-Code", "QR code", "Código QR")}
          </button>
        </div>

        {tab === "contact" ? (
          <div className="new-conversation-dialog__body" role="tabpanel">
            <p>
              {t(
                "Suche gezielt nach Benutzername, E-Mail oder Telefonnummer. Quorin liest dein Adressbuch nicht.",
                "Search specifically by user name, e-mail or phone number. Quorin does not read your address book.",
                "Busca por nombre de usuario, correo o número de teléfono. Quorin no lee tu libreta de direcciones.",
              )}
            </p>
            <div className="dialog-kinds" role="group">
              {kinds.map(([k, label]) => (
                <button
                  key={k}
                  type="button"
                  className="filter-chip"
                  aria-pressed={kind === k}
                  onClick={() => {
                    setKind(k);
                    setMatch(null);
                    setFeedback("");
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
            <div className="dialog-search">
              <input
                aria-label={t("Kontakt suchen", "Find contact", "Buscar contacto")}
                placeholder={placeholder}
                value={value}
                onChange={(event) => {
                  setValue(event.target.value);
                  setMatch(null);
                }}
                onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    resolve();
                  }
                }}
              />
              <button type="button" className="primary-button" disabled={anyBusy || !searchable} onClick={resolve}>
                {busy === "resolve" ? t("Suche …", "Searching …", "Buscando …") : t("Suchen", "Search", "Buscar")}
              </button>
            </div>
            {target ? (
              <div className="directory-card">
                <Avatar name={String(target.displayName ?? "")} src={target.avatarUrl} />
                <span>
                  <strong>{target.displayName}</strong>
                  <small>{target.handle || match?.maskedValue}</small>
                </span>
                {target.verified ? <span className="badge">{t("Verifiziert", "Verified", "Verificado")}</span> : null}
              </div>
            ) : null}
            <label className="dialog-field">
              <span>
                {t("Erste Nachricht oder Einladungstext", "First message or invitation text", "Primer mensaje o texto de invitación")}{" "}
                <small>{t("optional", "optional", "opcional")}</small>
              </span>
              <textarea rows={4} value={firstMessage} onChange={(event) => setFirstMessage(event.target.value)} />
            </label>
            <div className="dialog-actions">
              {target && match?.canStartConversation ? (
                <button type="button" className="primary-button" disabled={anyBusy} onClick={start}>
                  {busy === "start"
                    ? t("Wird gestartet …", "Starting …", "Iniciando …")
                    : t("Unterhaltung starten", "Start conversation", "Iniciar conversación")}
                </button>
              ) : null}
              {match?.canInvite ? (
                <button type="button" className="secondary-button" disabled={anyBusy} onClick={invite}>
                  {busy === "invite"
                    ? t("Wird gesendet …", "Sending …", "Enviando …")
                    : kind === "email"
                      ? t("Einladung per E-Mail senden", "Send invitation by e-mail", "Enviar invitación por correo")
                      : t("Einladung per SMS senden", "Send invitation by SMS", "Enviar invitación por SMS")}
                </button>
              ) : null}
            </div>
          </div>
        ) : (
          <div className="new-conversation-dialog__body" role="tabpanel">
            <section className="dialog-section">
              <h3>{t("Mein QR-Code", "My QR code", "Mi código QR")}</h3>
              <p>
                {t(
                  "Erstelle einen Link, über den andere direkt eine Unterhaltung mit dir beginnen können.",
                  "Create a link that others can use to start a conversation with you directly.",
                  "Crea un enlace con el que otros pueden iniciar una conversación contigo directamente.",
                )}
              </p>
              <label className="dialog-field">
                <span>{t("Persönliche Nachricht", "Personal message", "Mensaje personal")}</span>
                <textarea rows={3} value={personalMessage} onChange={(event) => setPersonalMessage(event.target.value)} />
              </label>
              <button type="button" className="primary-button" disabled={anyBusy} onClick={createQr}>
                {busy === "qr-create"
                  ? t("Wird erstellt …", "Creating …", "Creando …")
                  : invitation
                    ? t("Neuen QR-Code erstellen", "Create new QR code", "Crear un código QR nuevo")
                    : t("QR-Code erstellen", "Create QR code", "Crear código QR")}
              </button>
              {invitation ? (
                <div className="own-invitation">
                  {qrImage ? <img src={qrImage} alt="Quorin QR-Code" width={280} height={280} /> : null}
                  <strong>{invitation.displayName}</strong>
                  <small>{invitation.handle}</small>
                  <code>{invitation.linkUrl}</code>
                  <button type="button" className="secondary-button" onClick={() => void copyLink()}>
                    <Copy size={14} aria-hidden="true" /> {t("Link kopieren", "Copy link", "Copiar enlace")}
                  </button>
                </div>
              ) : null}
            </section>
            <section className="dialog-section">
              <h3>{t("QR-Einladung annehmen", "Accept QR invitation", "Aceptar invitación QR")}</h3>
              <p>
                {t(
                  "Scanne den Code mit deiner Webcam oder füge einen Quorin-Link beziehungsweise Token ein.",
                  "Scan the code with your webcam or paste a Quorin link or token.",
                  "Escanea el código con tu cámara o pega un enlace o token de Quorin.",
                )}
              </p>
              <button type="button" className="secondary-button" onClick={() => setScanning((on) => !on)}>
                {scanning ? <CameraOff size={14} aria-hidden="true" /> : <Camera size={14} aria-hidden="true" />}{" "}
                {scanning
                  ? t("Kamera beenden", "Stop camera", "Detener cámara")
                  : t("QR-Code mit Kamera scannen", "Scan QR code with camera", "Escanear código QR con la cámara")}
              </button>
              {scanning ? (
                <div className="qr-camera">
                  <video ref={video} muted playsInline aria-label={t("QR-Kamera-Vorschau", "QR camera preview", "Vista previa de la cámara QR")} />
                  <small>{t("Halte den Quorin QR-Code in die Kamera.", "Hold the Quorin QR code up to the camera.", "Acerca el código QR de Quorin a la cámara.")}</small>
                </div>
              ) : null}
              <label className="dialog-field">
                <span>{t("QR-Link oder Token", "QR link or token", "Enlace QR o token")}</span>
                <textarea
                  rows={4}
                  value={qrInput}
                  onChange={(event) => {
                    setQrInput(event.target.value);
                    setPreview(null);
                  }}
                />
              </label>
              <button type="button" className="primary-button" disabled={anyBusy || !qrInput.trim()} onClick={check}>
                {busy === "qr-preview" ? t("Wird geprüft …", "Checking …", "Comprobando …") : t("Einladung prüfen", "Check invitation", "Comprobar invitación")}
              </button>
              {preview ? (
                <div className="directory-card">
                  <span>
                    <strong>{preview.displayName || t("Quorin Kontakt", "Quorin contact", "Contacto de Quorin")}</strong>
                    <small>{preview.handle}</small>
                    {preview.messagePreview ? <p>{preview.messagePreview}</p> : null}
                  </span>
                  {preview.canAccept ? (
                    <button type="button" className="primary-button" disabled={anyBusy} onClick={accept}>
                      {busy === "qr-accept"
                        ? t("Wird verbunden …", "Connecting …", "Conectando …")
                        : t("Einladung annehmen", "Accept invitation", "Aceptar invitación")}
                    </button>
                  ) : null}
                </div>
              ) : null}
            </section>
          </div>
        )}
        {feedback ? (
          <footer className="new-conversation-dialog__feedback" role="status">
            {feedback}
          </footer>
        ) : null}
      </div>
    </div>
  );
}
