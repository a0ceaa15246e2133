// The profile page and its preview inspector.
import { Check, Circle, PanelRightClose, PanelRightOpen, X } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { AccountNoticeLines } from "../settings/AccountPageFrame";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import type { FormProfile } from "./formProfile";

export interface ProfilePageProps {
  form: FormProfile;
  changed: boolean;
  saving: boolean;
  pictureSaving: boolean;
  previewOpen: boolean;
  notice: string;
  error: string;
  delegationName?: string;
  onTogglePreview: () => void;
  onChange: (form: FormProfile) => void;
  onSave: () => void;
  onChoosePicture: () => void;
  onRemovePicture: () => void;
}

export function ProfilePage(props: ProfilePageProps) {
  const { t } = useLocale();
  const { form } = props;
  return (
    <section className="account-page account-profile" aria-label={t("Mein Konto", "My account", "Mi cuenta")}>
      <header className="account-page__header">
        <div>
          <h1>{t("Mein Konto", "My account", "Mi cuenta")}</h1>
          <p>{t("Quorin-Kontodaten verwalten.", "Manage your Quorin account details.", "Gestiona los datos de tu cuenta de Quorin.")}</p>
        </div>
        <IconButton
          label={
            props.previewOpen
              ? t("Profilvorschau ausblenden", "Hide profile preview", "Ocultar vista previa del perfil")
              : t("Profilvorschau einblenden", "Show profile preview", "Mostrar vista previa del perfil")
          }
          onClick={props.onTogglePreview}
        >
          {props.previewOpen ? <PanelRightClose size={18} /> : <PanelRightOpen size={18} />}
        </IconButton>
      </header>
      <div className="account-page__body">
        {/* The profile's actions report here, at the top of the page. */}
        <AccountNoticeLines notice={props.notice} error={props.error} />
        <section className="account-section">
          <h2>{t("Profilbild", "Profile picture", "Foto de perfil")}</h2>
          <p>{t("Dieses Bild erscheint in Quorin-Chats, Anrufen und Workspaces.", "This picture appears in Quorin chats, calls and workspaces.", "Esta imagen aparece en chats, llamadas y workspaces de Quorin.")}</p>
          <div className="account-picture">
            <Avatar name={form.displayName} src={form.avatarUrl || undefined} size="large" />
            <div className="account-actions">
              <button type="button" className="secondary-button" disabled={props.pictureSaving} onClick={props.onChoosePicture}>
                {props.pictureSaving ? t("Wird verarbeitet …", "Processing …", "Procesando …") : t("Bild auswählen", "Choose picture", "Elegir imagen")}
              </button>
              {form.avatarUrl ? (
                <button type="button" className="text-button" disabled={props.pictureSaving} onClick={props.onRemovePicture}>
                  {t("Entfernen", "Remove", "Eliminar")}
                </button>
              ) : null}
            </div>
          </div>
        </section>
        <section className="account-section account-form">
          <label className="account-field">
            <span>{t("Anzeigename", "Display name", "Nombre visible")}</span>
            <input
              value={form.pseudo}
              onChange={(event) => {
                const typed = event.target.value;
                props.onChange({ ...form, pseudo: typed, displayName: typed.startsWith("@") ? typed.slice(1) : typed });
              }}
            />
            <small>{t("Dein eindeutiger Quorin-Name.", "Your unique Quorin name.", "Tu nombre único de Quorin.")}</small>
          </label>
          <label className="account-field">
            <span>{t("E-Mail-Adresse", "E-mail address", "Correo electrónico")}</span>
            <input type="email" value={form.email} onChange={(event) => props.onChange({ ...form, email: event.target.value })} />
            <small>{t("Wird für Anmeldung und Kontohinweise verwendet.", "Used for sign-in and account notices.", "Se usa para iniciar sesión y para avisos de la cuenta.")}</small>
          </label>
          <label className="account-field">
            <span>{t("Telefon", "Phone", "Teléfono")}</span>
            <input readOnly value={form.primaryPhoneNumber || t("Nicht hinterlegt", "Not set", "No indicado")} />
            <small>{t("Telefonnummern werden unter Sicherheit verknüpft.", "Phone numbers are linked under Security.", "Los números de teléfono se vinculan en Seguridad.")}</small>
          </label>
          <label className="account-field">
            <span>{t("Profilstatus", "Profile status", "Estado del perfil")}</span>
            <input readOnly value={form.requiresProfileCompletion ? t("Ergänzung nötig", "Needs completion", "Falta completar") : t("Komplett", "Complete", "Completo")} />
            <small>{t("Der Status stammt direkt aus deinem Quorin-Konto.", "The status comes straight from your Quorin account.", "El estado procede directamente de tu cuenta de Quorin.")}</small>
          </label>
        </section>
        {props.delegationName !== undefined ? (
          <section className="account-section">
            <h2>{t("Verknüpftes Nachrichtenprofil", "Linked messaging profile", "Perfil de mensajería vinculado")}</h2>
            <p>{t("Dieses Profil stellt synchronisierte Chats, Medien und Veröffentlichungsziele bereit.", "This profile provides synchronised chats, media and publishing targets.", "Este perfil ofrece chats, medios y destinos de publicación sincronizados.")}</p>
            <div className="account-row">
              <Avatar name={props.delegationName} size="small" />
              <strong>{props.delegationName}</strong>
              <span>{form.email}</span>
            </div>
          </section>
        ) : null}
      </div>
      <footer className="account-footer">
        <span>{props.changed ? t("Nicht gespeicherte Änderungen", "Unsaved changes", "Cambios sin guardar") : t("Alle Änderungen gespeichert", "All changes saved", "Todos los cambios guardados")}</span>
        <button type="button" className="primary-button" disabled={!props.changed || props.saving} onClick={props.onSave}>
          {props.saving ? t("Wird gespeichert …", "Saving …", "Guardando …") : t("Änderungen speichern", "Save changes", "Guardar cambios")}
        </button>
      </footer>
    </section>
  );
}

const blank = (value: string | undefined) => !value || value.trim() === "";

export function ProfilePreviewInspector({ form, changed, lastSaved, onClose }: { form: FormProfile; changed: boolean; lastSaved: string; onClose: () => void }) {
  const { t } = useLocale();
  const items: [string, boolean][] = [
    [t("Anzeigename festgelegt", "Display name set", "Nombre visible definido"), !blank(form.pseudo)],
    [t("E-Mail hinterlegt", "E-mail set", "Correo indicado"), !blank(form.email)],
    [t("Telefon hinterlegt", "Phone set", "Teléfono indicado"), !blank(form.primaryPhoneNumber)],
    [t("Profil vollständig", "Profile complete", "Perfil completo"), !form.requiresProfileCompletion],
  ];
  return (
    <div className="account-preview">
      <header>
        <IconButton label={t("Profilvorschau schließen", "Close profile preview", "Cerrar vista previa del perfil")} onClick={onClose}>
          <X size={18} />
        </IconButton>
        <h2>{t("Profilvorschau", "Profile preview", "Vista previa del perfil")}</h2>
      </header>
      <Avatar name={form.displayName || "Q"} src={form.avatarUrl || undefined} size="large" />
      <strong>{form.displayName || t("Anzeigename", "Display name", "Nombre visible")}</strong>
      <span>{form.pseudo || "@pseudo"}</span>
      <span>{form.email || t("Keine E-Mail hinterlegt", "No e-mail set", "Sin correo indicado")}</span>
      <h3>{t("Vollständigkeit deines Profils", "Profile completeness", "Estado de tu perfil")}</h3>
      <ul className="account-checklist">
        {items.map(([label, done]) => (
          <li key={label} data-done={done ? "true" : "false"}>
            {done ? <Check size={15} aria-label={t("erledigt", "done", "hecho")} /> : <Circle size={15} aria-hidden="true" />}
            {label}
          </li>
        ))}
      </ul>
      <h3>{t("Speicherstatus", "Save status", "Estado de guardado")}</h3>
      <p className={changed ? "account-line account-line--warning" : "account-line"}>
        {changed ? t("Änderungen noch nicht gespeichert", "Changes not saved yet", "Cambios aún sin guardar") : t("Alle Änderungen gespeichert", "All changes saved", "Todos los cambios guardados")}
      </p>
      <p className="account-hint">
        {lastSaved
          ? t(`Zuletzt gespeichert: ${lastSaved}`, `Last saved: ${lastSaved}`, `Guardado por última vez: ${lastSaved}`)
          : t("In dieser Sitzung noch nicht gespeichert", "Not saved in this session yet", "Aún no guardado en esta sesión")}
      </p>
    </div>
  );
}
