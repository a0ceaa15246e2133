// The rail: new conversation, filters, search and the conversations by group.
import { Plus, RefreshCw } from "lucide-react";
import { memo, useMemo, useRef } from "react";
import type { ConversationSummary } from "../api/client";
import { useLocale } from "../i18n/locale";
import { Avatar } from "../ui/Avatar";
import { IconButton } from "../ui/IconButton";
import { useWindowedList } from "../ui/useWindowedList";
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
  const shown = useMemo(() => conversations.filter((c) => conversationMatches(c, query, languageTag)), [conversations, query, languageTag]);
  const today = useMemo(() => shown.filter((c) => c.group === "Heute"), [shown]);
  const week = useMemo(() => shown.filter((c) => c.group === "Diese Woche"), [shown]);
  const latestSelect = useRef(props.onSelect);
  latestSelect.current = props.onSelect;
  const select = useMemo(() => (id: string) => latestSelect.current(id), []);
  const groups: [ConversationSummary["group"], string, ConversationSummary[]][] = [
    ["Heute", t("Heute", "Today", "Hoy"), today],
    ["Diese Woche", t("Diese Woche", "This week", "Esta semana"), week],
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
      {groups.map(([group, heading, rows]) => (
        <ConversationGroup
          key={group}
          heading={heading}
          rows={rows}
          selectedId={selectedId}
          onSelect={select}
          query={`${filter}\n${query}`}
        />
      ))}
      {more ? (
        <button type="button" className="text-button conversation-list__more" onClick={props.onMore}>
          {t("Weitere Chats laden", "Load more chats", "Cargar más chats")}
        </button>
      ) : null}
    </div>
  );
}

// Height of a conversation row before it was measured.
const rowEstimatePx = 56;

function ConversationGroup({ heading, rows, selectedId, onSelect, query }: {
  heading: string;
  /** The filter and search that chose the rows. */
  query: string;
  rows: ConversationSummary[];
  selectedId: string;
  onSelect: (id: string) => void;
}) {
  const keys = useMemo(() => rows.map((c) => c.id), [rows]);
  const windowed = useWindowedList({ keys, estimate: rowEstimatePx, startAt: "start", query });
  if (rows.length === 0) return null;
  return (
    <section className="conversation-list__group" aria-label={heading}>
      <h2>{heading}</h2>
      <ul ref={windowed.container} style={windowed.style}>
        {rows.slice(windowed.start, windowed.end).map((c) => (
          <ConversationRow key={c.id} conversation={c} selected={c.id === selectedId} onSelect={onSelect} measure={windowed.measure} />
        ))}
      </ul>
    </section>
  );
}

const ConversationRow = memo(function ConversationRow({ conversation: c, selected, onSelect, measure }: {
  conversation: ConversationSummary;
  selected: boolean;
  onSelect: (id: string) => void;
  measure: (element: HTMLElement | null) => void;
}) {
  const { t } = useLocale();
  return (
    <li data-window-key={c.id} ref={measure}>
      <button type="button" className="conversation-row" aria-current={selected ? "true" : undefined} onClick={() => onSelect(c.id)}>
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
  );
});
