// Screens that later work fills in; until then each is a plain panel with its section name.
export { ChannelsScreen } from "../channels/ChannelsScreen";
export { MediaLibraryScreen } from "../library/MediaLibraryScreen";
import { useLocale } from "../i18n/locale";
import type { NavigationRequest } from "../links/navigation";

function EmptyPanel({ name, testId }: { name: string; testId: string }) {
  return (
    <section className="section-panel" data-testid={testId} aria-label={name}>
      <h1>{name}</h1>
    </section>
  );
}

export interface NavigableScreenProps {
  navigationRequest: NavigationRequest | null;
  onNavigationHandled: (id: string) => void;
}

export function MessengerScreen(_props: NavigableScreenProps) {
  const { t } = useLocale();
  return <EmptyPanel name={t("Chats", "Chats", "Chats")} testId="screen-chats" />;
}
