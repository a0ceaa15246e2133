// The rail: new conversation, filters, search and the conversations by group.
import { Plus, RefreshCw } from "lucide-react";
import type { ConversationSummary } from "../api/client";
import { useLocale } from "../i18n/locale";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import { conversationMatches } from "./messages";

export type ConversationFilter = "all" | "unread" | "online" | "archived";

export interface ConversationListProps {
  conversations: readonly ConversationSummary[];
  selectedId: string;
  filter: ConversationFilter;
  query: string;
  more: boolean;
  onNewConversation: () => void;
  onFilter: (filter: ConversationFilter) => void;
  onRefresh: () => void;
  onQuery: (query: string) => void;
  onSelect: (id: string) => void;
  onMore: () => void;
}

export function ConversationList(props: ConversationListProps) {
  const { conversations, selectedId, filter, query, more } = props;
  const { t, languageTag } = useLocale();
  const filters: [ConversationFilter, string][] = [
    ["all", t("Alle", "All", "Todos")],
    ["unread", t("Ungelesen", "Unread", "No leídos")],
    ["online", "Online"],
    ["archived", t("Archiv", "Archive", "Archivo")],
  ];
  const shown = conversations.filter((c) => conversationMatches(c, query, languageTag));
  const groups: [ConversationSummary["group"], string][] = [
    ["Heute", t("Heute", "Today", "Hoy")],
    ["Diese Woche", t("Diese Woche", "This week", "Esta semana")],
  ];
  const searchLabel = t("Unterhaltungen durchsuchen", "Search conversations", "Buscar conversaciones");
  return (
    <div className="conversation-list">
      <button type="button" className="primary-button conversation-list__new" onClick={props.onNewConversation}>
        <Plus size={16} aria-hidden="true" /> {t("Neue Unterhaltung", "New conversation", "Nueva conversación")}
      </button>
      <div className="conversation-list__filters" role="group" aria-label={t("Chatfilter", "Chat filter", "Filtro de chats")}>
        {filters.map(([value, label]) => (
          <button
            key={value}
            type="button"
            className="filter-chip"
            aria-pressed={filter === value}
            onClick={() => props.onFilter(value)}
          >
            {label}
          </button>
        ))}
        <IconButton label={t("Chats aktualisieren", "Refresh chats", "Actualizar chats")} onClick={props.onRefresh}>
          <RefreshCw size={15} aria-hidden="true" />
        </IconButton>
      </div>
      <input
        className="conversation-list__search"
        type="search"
        placeholder={searchLabel}
        aria-label={searchLabel}
        value={query}
        onChange={(event) => props.onQuery(event.target.value)}
      />
      {groups.map(([group, heading]) => {
        const rows = shown.filter((c) => c.group === group);
        if (rows.length === 0) return null;
        return (
          <section key={group} className="conversation-list__group" aria-label={heading}>
            <h2>{heading}</h2>
            <ul>
              {rows.map((c) => (
                <li key={c.id}>
                  <button
                    type="button"
                    className="conversation-row"
                    aria-current={c.id === selectedId ? "true" : undefined}
                    onClick={() => props.onSelect(c.id)}
                  >
                    <Avatar name={c.displayName} src={c.avatarUrl} presence={c.presence} />
                    <span className="conversation-row__text">
                      <span className="conversation-row__top">
                        <strong>{c.displayName}</strong>
                        <small>{c.timestamp}</small>
                      </span>
                      <span className="conversation-row__preview">{c.preview}</span>
                    </span>
                    {c.unread > 0 ? (
                      <span className="conversation-row__unread" aria-label={t(`${c.unread} ungelesen`, `${c.unread} unread`, `${c.unread} sin leer`)}>
                        {c.unread}
                      </span>
                    ) : null}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        );
      })}
      {more ? (
        <button type="button" className="text-button conversation-list__more" onClick={props.onMore}>
          {t("Weitere Chats laden", "Load more chats", "Cargar más chats")}
        </button>
      ) : null}
    </div>
  );
}
