// The "account" section: profile, messaging profile, security, notifications, deletion and sign-out.
import { Bell, Key, LogOut, Shield, Trash2, User } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useMobileApiClient, type AccountProfile } from "../api/client";
import type { Json } from "../api/common";
import { useLocale } from "../i18n/locale";
import { NotificationSettingsPage } from "../settings/NotificationSettingsPage";
import { failureText } from "../shell/shell";
import { useDesktopAuth, type DesktopSessionUser } from "../signin/DesktopAuthProvider";
import { SurfaceLayout, useInspectorOpen } from "../ui/panes";
import { AccountDeletionPage } from "./AccountDeletionPage";
import type { FormProfile } from "./formProfile";
import { MessagingProfilePage } from "./MessagingProfilePage";
import { ProfilePage, ProfilePreviewInspector } from "./ProfilePage";
import { SecurityPage } from "./SecurityPage";
import "../settings/settings.css";

export type AccountPageKey = "Profil" | "Nachrichtenprofil" | "Sicherheit" | "Benachrichtigungen" | "Konto löschen";

/** Field order is fixed: the "changed" test compares JSON texts. */
export function formProfile(profile: Partial<AccountProfile> | FormProfile): FormProfile {
  return {
    displayName: profile.displayName ?? "",
    pseudo: profile.pseudo ?? "",
    avatarUrl: profile.avatarUrl ?? "",
    email: profile.email ?? "",
    primaryPhoneNumber: profile.primaryPhoneNumber ?? "",
    requiresProfileCompletion: profile.requiresProfileCompletion === true,
  };
}

export function profileFromSession(session: DesktopSessionUser | undefined): FormProfile {
  const pseudo = typeof session?.pseudo === "string" ? session.pseudo : "";
  const email = typeof session?.email === "string" ? session.email : "";
  const bare = pseudo.startsWith("@") ? pseudo.slice(1) : pseudo;
  return {
    displayName: pseudo || email || "Quorin",
    pseudo: bare ? `@${bare}` : "",
    avatarUrl: "",
    email,
    primaryPhoneNumber: "",
    requiresProfileCompletion: !pseudo,
  };
}

/** The server's `message` of an answer, else the page's own text. */
function messageOr(answer: unknown, fallback: string): string {
  const message = (answer as Json | null | undefined)?.message;
  return typeof message === "string" && message ? message : fallback;
}

const pageIcons: Record<AccountPageKey, ReactNode> = {
  Profil: <User size={17} aria-hidden="true" />,
  Nachrichtenprofil: <Shield size={17} aria-hidden="true" />,
  Sicherheit: <Key size={17} aria-hidden="true" />,
  Benachrichtigungen: <Bell size={17} aria-hidden="true" />,
  "Konto löschen": <Trash2 size={17} aria-hidden="true" />,
};

export function usePageLabel() {
  const { t } = useLocale();
  return (page: AccountPageKey) =>
    ({
      Profil: t("Profil", "Profile", "Perfil"),
      Nachrichtenprofil: t("Nachrichtenprofil", "Messaging profile", "Perfil de mensajería"),
      Sicherheit: t("Sicherheit", "Security", "Seguridad"),
      Benachrichtigungen: t("Benachrichtigungen", "Notifications", "Notificaciones"),
      "Konto löschen": t("Konto löschen", "Delete account", "Eliminar cuenta"),
    })[page];
}

function AccountNavigation({ selected, pages, onSelect, onSignOut, compact }: {
  selected: AccountPageKey;
  pages: AccountPageKey[];
  onSelect: (page: AccountPageKey) => void;
  onSignOut: () => void;
  compact: boolean;
}) {
  const { t } = useLocale();
  const label = usePageLabel();
  const signOut = (
    <button type="button" className="account-signout" onClick={onSignOut}>
      <LogOut size={16} aria-hidden="true" />
      {t("Abmelden", "Sign out", "Cerrar sesión")}
    </button>
  );
  if (compact) {
    return (
      <nav className="account-nav account-nav--compact" aria-label={t("Kontobereiche", "Account areas", "Áreas de la cuenta")}>
        <label>
          <span>{t("Kontobereich", "Account area", "Área de la cuenta")}</span>
          <select value={selected} onChange={(event) => onSelect(event.target.value as AccountPageKey)}>
            {pages.map((page) => (
              <option key={page} value={page}>
                {label(page)}
              </option>
            ))}
          </select>
        </label>
        {signOut}
      </nav>
    );
  }
  return (
    <div className="account-nav">
      <h2>{t("Konto", "Account", "Cuenta")}</h2>
      <p>{t("Profil und Zugänge verwalten", "Manage profile and access", "Gestiona tu perfil y accesos")}</p>
      <nav aria-label={t("Kontobereiche", "Account areas", "Áreas de la cuenta")}>
        <ul>
          {pages.map((page) => (
            <li key={page}>
              <button
                type="button"
                className={page === selected ? "account-nav__item is-active" : "account-nav__item"}
                aria-current={page === selected ? "page" : undefined}
                onClick={() => onSelect(page)}
              >
                {pageIcons[page]}
                {label(page)}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="account-nav__bottom">{signOut}</div>
    </div>
  );
}

export function AccountScreen() {
  const { delegations, logout, native, session } = useDesktopAuth();
  const { t, locale } = useLocale();
  const client = useMobileApiClient();
  const [form, setForm] = useState<FormProfile>(() => profileFromSession(session));
  const [saved, setSaved] = useState<FormProfile>(() => profileFromSession(session));
  const [page, setPage] = useState<AccountPageKey>("Profil");
  const [previewOpen, setPreviewOpen] = useInspectorOpen();
  const [saving, setSaving] = useState(false);
  const [pictureSaving, setPictureSaving] = useState(false);
  const [lastSaved, setLastSaved] = useState("");
  const [summary, setSummary] = useState<Json | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [newsletter, setNewsletter] = useState(false);
  const [missingYou, setMissingYou] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const delegation = delegations[0];
  const pages: AccountPageKey[] = ["Profil", ...(delegation ? (["Nachrichtenprofil"] as const) : []), "Sicherheit", "Benachrichtigungen", "Konto löschen"];
  const currentPage = pages.includes(page) ? page : "Profil";

  useEffect(() => {
    let active = true;
    Promise.all([client.getProfile(), client.getAccountSummary()]).then(
      ([profile, account]) => {
        if (!active) return;
        setForm(formProfile(profile));
        setSaved(formProfile(profile));
        setSummary(account);
      },
      (failure) => active && setError(failureText(failure)),
    );
    return () => {
      active = false;
    };
  }, [client]);

  const summaryUser = summary?.userId;
  useEffect(() => {
    if (!summary) return;
    setNewsletter(summary.newsletterEnabled === true);
    setMissingYou(summary.missingYouEnabled === true);
    // Later reloads of the same user keep unsaved switches.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [summaryUser]);

  const reloadSummary = useCallback(async () => {
    const account = await client.getAccountSummary();
    if (mounted.current) setSummary(account);
  }, [client]);

  const runChange = useCallback(
    async (call: () => Promise<unknown>): Promise<boolean> => {
      setNotice("");
      setError("");
      try {
        const answer = await call();
        await reloadSummary();
        setNotice(messageOr(answer, t("Änderung gespeichert.", "Change saved.", "Cambio guardado.")));
        setError("");
        return true;
      } catch (failure) {
        setError(failureText(failure));
        return false;
      }
    },
    [reloadSummary, t],
  );

  const changed = JSON.stringify(form) !== JSON.stringify(saved);

  const saveProfile = async () => {
    setSaving(true);
    try {
      const answer = await client.saveProfile(form);
      setSaved(formProfile(answer));
      await reloadSummary();
      setNotice(t("Profil gespeichert.", "Profile saved.", "Perfil guardado."));
      setError("");
      setLastSaved(new Date().toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }));
    } catch (failure) {
      setError(failureText(failure));
    }
    setSaving(false);
  };

  const reloadProfileAndSummary = async () => {
    const [profile, account] = await Promise.all([client.getProfile(), client.getAccountSummary()]);
    setForm(formProfile(profile));
    setSaved(formProfile(profile));
    setSummary(account);
  };

  const choosePicture = async () => {
    setPictureSaving(true);
    setNotice("");
    setError("");
    let uploadedId: string | undefined;
    let inUse = false;
    try {
      const picked = await client.pickMessageImage();
      if (picked) {
        const uploaded = await client.uploadMessageImage(picked);
        uploadedId = uploaded.id;
        const answer = await client.updateProfileAvatar(String(uploadedId));
        inUse = true;
        await reloadProfileAndSummary();
        setNotice(messageOr(answer, t("Profilbild gespeichert.", "Profile picture saved.", "Foto de perfil guardada.")));
      }
    } catch (failure) {
      if (uploadedId && !inUse) await client.deleteMessageImage(uploadedId).catch(() => undefined);
      setError(failureText(failure));
    }
    setPictureSaving(false);
  };

  const removePicture = async () => {
    setPictureSaving(true);
    setNotice("");
    setError("");
    try {
      const answer = await client.deleteProfileAvatar();
      await reloadProfileAndSummary();
      setNotice(messageOr(answer, t("Profilbild entfernt.", "Profile picture removed.", "Foto de perfil eliminada.")));
    } catch (failure) {
      setError(failureText(failure));
    }
    setPictureSaving(false);
  };

  let content: ReactNode;
  if (currentPage === "Profil") {
    content = (
      <ProfilePage
        form={form}
        changed={changed}
        saving={saving}
        pictureSaving={pictureSaving}
        previewOpen={previewOpen}
        notice={notice}
        error={error}
        delegationName={delegation ? (delegation.producerPseudo ?? "") : undefined}
        onTogglePreview={() => setPreviewOpen(!previewOpen)}
        onChange={setForm}
        onSave={() => void saveProfile()}
        onChoosePicture={() => void choosePicture()}
        onRemovePicture={() => void removePicture()}
      />
    );
  } else if (currentPage === "Nachrichtenprofil") {
    content = <MessagingProfilePage name={delegation ? (delegation.producerPseudo ?? "") : undefined} email={form.email} />;
  } else if (currentPage === "Sicherheit") {
    content = <SecurityPage summary={summary} setSummary={setSummary} notice={notice} error={error} runChange={runChange} />;
  } else if (currentPage === "Benachrichtigungen") {
    content = (
      <NotificationSettingsPage
        account={summary}
        newsletter={newsletter}
        missingYou={missingYou}
        notice={notice}
        error={error}
        native={native}
        onNewsletterChange={setNewsletter}
        onMissingYouChange={setMissingYou}
        onSavePreferences={async (nextNewsletter, nextMissingYou) => {
          if (await runChange(() => client.updateAccountPreferences(nextNewsletter, nextMissingYou)))
            setSummary((current) => (current ? { ...current, newsletterEnabled: nextNewsletter, missingYouEnabled: nextMissingYou } : current));
        }}
        onSavePhone={async (number) => {
          const trimmed = number.trim();
          if (await runChange(() => client.updateNotificationPhone(trimmed)))
            setSummary((current) => (current ? { ...current, notificationPhoneNumber: trimmed } : current));
        }}
      />
    );
  } else {
    content = <AccountDeletionPage logout={logout} />;
  }

  const navigation = (compact: boolean) => (
    <AccountNavigation selected={currentPage} pages={pages} onSelect={setPage} onSignOut={() => void logout()} compact={compact} />
  );

  return (
    <SurfaceLayout
      layoutId="account"
      rail={navigation(false)}
      main={
        <div className="account-main">
          {navigation(true)}
          {content}
        </div>
      }
      inspector={
        currentPage === "Profil" && previewOpen ? (
          <ProfilePreviewInspector form={form} changed={changed} lastSaved={lastSaved} onClose={() => setPreviewOpen(false)} />
        ) : null
      }
      inspectorOpen={currentPage === "Profil" && previewOpen}
    />
  );
}
