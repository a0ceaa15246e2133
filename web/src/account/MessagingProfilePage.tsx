import { Shield } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { AccountPageFrame } from "../settings/AccountPageFrame";
import { Avatar } from "../ui/Avatar";

export function MessagingProfilePage({ name, email }: { name?: string; email: string }) {
  const { t } = useLocale();
  return (
    <AccountPageFrame
      title={t("Nachrichtenprofil", "Messaging profile", "Perfil de mensajería")}
      subtitle={t("Das mit Quorin synchronisierte Produktionsprofil.", "The production profile synchronised with Quorin.", "El perfil de producción sincronizado con Quorin.")}
      icon={<Shield size={20} />}
    >
      {name !== undefined ? (
        <div className="account-row">
          <Avatar name={name} size="small" />
          <strong>{name}</strong>
          <span>{email}</span>
        </div>
      ) : (
        <div className="account-row">
          <strong>{t("Kein Profil verknüpft", "No profile linked", "Ningún perfil vinculado")}</strong>
          <span>{t("Verknüpfe ein Profil in der mobilen Quorin-App.", "Link a profile in the Quorin mobile app.", "Vincula un perfil en la app móvil de Quorin.")}</span>
        </div>
      )}
      <p>{t("Chats, Medien und Veröffentlichungsziele dieses Profils werden in der Desktop-App gemeinsam verwendet.", "This profile's chats, media and publishing targets are shared in the desktop app.", "Los chats, medios y destinos de publicación de este perfil se comparten en la app de escritorio.")}</p>
    </AccountPageFrame>
  );
}
