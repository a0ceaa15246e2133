// Teams and channels beside the channel pane: search, collapsible teams, unread badges, create and invite.
// Only the rows near the view are rendered.
import { ChevronDown, ChevronRight, Hash, Lock, Megaphone, Plus, UserPlus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { pickText } from "../../i18n/locale";
import type { WorkspaceChannel, WorkspaceTeam } from "../types";
import { UnreadBadge } from "./messageParts";
import { directoryChannels, directoryTeams, unreadBadge, type UnreadMap } from "./rules";
import { useWorkspaceWindow } from "../windowing";
import "./channels.css";

type DirectoryTeam = WorkspaceTeam & { isPrivate?: boolean };
type DirectoryRow =
  | { key: string; kind: "channel"; channel: WorkspaceChannel; teamName?: string }
  | { key: string; kind: "team"; team: DirectoryTeam; expanded: boolean }
  | { key: string; kind: "empty" }
  | { key: string; kind: "orphans" };

export interface WorkspaceChannelDirectoryProps {
  teams: readonly DirectoryTeam[];
  channels: readonly WorkspaceChannel[];
  mode: "teams" | "channels";
  activeChannelId: string | null;
  /** byKeyboard: the row was activated with Enter or Space (a click without a pointer). */
  onSelect: (channel: WorkspaceChannel, byKeyboard: boolean) => void;
  onCreateTeam: () => void;
  onCreateChannel: (teamId?: string) => void;
  onInviteToTeam?: (teamId: string) => void;
  canCreate: boolean;
  canInvite?: boolean;
  locale?: string;
  unread?: UnreadMap;
  /** Reads the next page of teams and channels; given while the workspace has more than are listed. */
  onLoadMore?: () => Promise<void>;
  /** Told the ids of the channels in view whenever they change. */
  onChannelsInView?: (channelIds: string[]) => void;
}

export function WorkspaceChannelDirectory({
  teams,
  channels,
  mode,
  activeChannelId,
  onSelect,
  onCreateTeam,
  onCreateChannel,
  onInviteToTeam,
  canCreate,
  canInvite = false,
  locale = "de",
  unread,
  onLoadMore,
  onChannelsInView,
}: WorkspaceChannelDirectoryProps) {
  const t = (de: string, en: string, es: string) => pickText(locale, de, en, es);
  const [search, setSearch] = useState("");
  const [loadingMore, setLoadingMore] = useState(false);
  const loadMore = async () => {
    if (!onLoadMore || loadingMore) return;
    setLoadingMore(true);
    try {
      await onLoadMore();
    } finally {
      setLoadingMore(false);
    }
  };
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());

  const toggleTeam = (teamId: string) =>
    setCollapsed((previous) => {
      const next = new Set(previous);
      if (next.has(teamId)) next.delete(teamId);
      else next.add(teamId);
      return next;
    });

  const entry = (channel: WorkspaceChannel, teamName?: string) => {
    const badge = unreadBadge(unread, channel.channelId);
    const Mark = channel.postingPolicy ? Megaphone : channel.visibility === "private" ? Lock : Hash;
    return (
        <button
          type="button"
          className="workspace-directory-channel"
          aria-current={channel.channelId === activeChannelId ? "page" : undefined}
          data-channel-id={channel.channelId}
          onClick={(event) => onSelect(channel, event.detail === 0)}
        >
          <Mark
            size={15}
            aria-label={channel.postingPolicy ? t("Ankündigungen", "Announcements", "Anuncios") : undefined}
            aria-hidden={channel.postingPolicy ? undefined : true}
          />
          <span className="workspace-directory-name">{channel.name}</span>
          {teamName !== undefined && <span className="workspace-directory-team">{teamName}</span>}
          {badge && <UnreadBadge count={badge.count} t={t} />}
        </button>
    );
  };

  // Teams mode lists team headings and their channels as one flat list, so that one window covers both.
  const defaultTeamLabel = t("Standard · alle Mitglieder", "Default · all members", "Predeterminado · todos los miembros");
  const rows = useMemo<DirectoryRow[]>(() => {
    if (mode === "channels") return directoryChannels(teams, channels, search).map(({ channel, teamName }) => ({ key: `c:${channel.channelId}`, kind: "channel", channel, teamName }));
    const { groups, orphans } = directoryTeams(teams, channels, search, collapsed);
    const list: DirectoryRow[] = [];
    for (const { team, channels: shown, expanded } of groups) {
      list.push({ key: `t:${team.teamId}`, kind: "team", team, expanded });
      if (!expanded) continue;
      if (shown.length === 0) list.push({ key: `e:${team.teamId}`, kind: "empty" });
      for (const channel of shown) list.push({ key: `c:${channel.channelId}`, kind: "channel", channel });
    }
    if (orphans.length > 0) list.push({ key: "o:", kind: "orphans" });
    for (const channel of orphans) list.push({ key: `c:${channel.channelId}`, kind: "channel", channel });
    return list;
  }, [mode, teams, channels, search, collapsed]);
  const keys = useMemo(() => rows.map((row) => row.key), [rows]);
  const windowed = useWorkspaceWindow({ keys, estimate: 32, startAt: "start", query: search });
  const shownRows = rows.slice(windowed.start, windowed.end);

  // The channels in view, for their unread counts.
  const inView = shownRows.flatMap((row) => (row.kind === "channel" ? [row.channel.channelId] : [])).join("\n");
  useEffect(() => onChannelsInView?.(inView ? inView.split("\n") : []), [inView, onChannelsInView]);

  const teamHeading = (team: DirectoryTeam, expanded: boolean) => (
    <div className="workspace-directory-team-heading">
      <button type="button" aria-expanded={expanded} onClick={() => toggleTeam(team.teamId)}>
        {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="workspace-directory-name">{team.name}</span>
        {team.isPrivate && <Lock size={13} aria-label={t("Privat", "Private", "Privado")} />}
        {team.isDefault && (
          <span className="workspace-directory-team" title={defaultTeamLabel}>
            {defaultTeamLabel}
          </span>
        )}
      </button>
      {canInvite && onInviteToTeam && (
        <button
          type="button"
          className="workspace-icon-button"
          aria-label={`${t("Person zu Team einladen", "Invite a person to the team", "Invitar a una persona al equipo")}: ${team.name}`}
          title={`${t("Person zu Team einladen", "Invite a person to the team", "Invitar a una persona al equipo")}: ${team.name}`}
          onClick={() => onInviteToTeam(team.teamId)}
        >
          <UserPlus size={14} aria-hidden="true" />
        </button>
      )}
      {canCreate && (
        <button
          type="button"
          className="workspace-icon-button"
          aria-label={`${t("Kanal erstellen", "Create channel", "Crear canal")}: ${team.name}`}
          title={`${t("Kanal erstellen", "Create channel", "Crear canal")}: ${team.name}`}
          onClick={() => onCreateChannel(team.teamId)}
        >
          <Plus size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );

  const row = (item: DirectoryRow) => {
    const common = { "data-window-key": item.key, ref: windowed.measure };
    switch (item.kind) {
      case "channel":
        return <li key={item.key} {...common}>{entry(item.channel, item.teamName)}</li>;
      case "team":
        return (
          <li key={item.key} {...common} className="workspace-directory-team-group">
            {teamHeading(item.team, item.expanded)}
          </li>
        );
      case "empty":
        return (
          <li key={item.key} {...common}>
            <p className="workspace-directory-empty">{t("Noch keine Kanäle", "No channels yet", "Aún no hay canales")}</p>
          </li>
        );
      case "orphans":
        return (
          <li key={item.key} {...common} className="workspace-directory-team-group">
            <h3 className="workspace-directory-orphans">{t("Workspace-Kanäle", "Workspace channels", "Canales del workspace")}</h3>
          </li>
        );
    }
  };

  const body =
    teams.length === 0 && channels.length === 0 ? (
      <p className="workspace-directory-empty">{t("Erstelle ein Team und organisiere Themen in Kanälen.", "Create a team and organise topics in channels.", "Crea un equipo y organiza los temas en canales.")}</p>
    ) : (
      <ul className="workspace-directory-list" ref={windowed.container} style={windowed.style}>
        {shownRows.map(row)}
      </ul>
    );

  return (
    <div className="workspace-directory">
      <div className="workspace-directory-header">
        <h2>{mode === "teams" ? "Teams" : t("Kanäle", "Channels", "Canales")}</h2>
        {canCreate && (
          <button
            type="button"
            className="workspace-icon-button"
            aria-label={mode === "teams" ? t("Team erstellen", "Create team", "Crear equipo") : t("Kanal erstellen", "Create channel", "Crear canal")}
            title={mode === "teams" ? t("Team erstellen", "Create team", "Crear equipo") : t("Kanal erstellen", "Create channel", "Crear canal")}
            onClick={() => (mode === "teams" ? onCreateTeam() : onCreateChannel())}
          >
            <Plus size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      <input
        type="search"
        className="workspace-directory-search"
        value={search}
        placeholder={t("Teams und Kanäle suchen", "Search teams and channels", "Buscar equipos y canales")}
        aria-label={t("Teams und Kanäle suchen", "Search teams and channels", "Buscar equipos y canales")}
        onChange={(event) => setSearch(event.target.value)}
      />
      <nav aria-label={t("Teams und Kanäle", "Teams and channels", "Equipos y canales")} className="workspace-directory-nav">
        {body}
        {onLoadMore && (
          <button type="button" className="workspace-directory-more" disabled={loadingMore} onClick={() => void loadMore()}>
            {loadingMore ? t("Wird geladen …", "Loading …", "Cargando …") : t("Weitere laden", "Load more", "Cargar más")}
          </button>
        )}
      </nav>
    </div>
  );
}
