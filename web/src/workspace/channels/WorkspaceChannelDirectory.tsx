// Teams and channels beside the channel pane: search, collapsible teams, unread badges, create and invite.
import { ChevronDown, ChevronRight, Hash, Lock, Megaphone, Plus, UserPlus } from "lucide-react";
import { useState } from "react";
import { pickText } from "../../i18n/locale";
import type { WorkspaceChannel, WorkspaceTeam } from "../types";
import { UnreadBadge } from "./messageParts";
import { directoryChannels, directoryTeams, unreadBadge, type UnreadMap } from "./rules";
import "./channels.css";

export interface WorkspaceChannelDirectoryProps {
  teams: readonly (WorkspaceTeam & { isPrivate?: boolean })[];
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
      <li key={channel.channelId}>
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
      </li>
    );
  };

  let body;
  if (teams.length === 0 && channels.length === 0) {
    body = <p className="workspace-directory-empty">{t("Erstelle ein Team und organisiere Themen in Kanälen.", "Create a team and organise topics in channels.", "Crea un equipo y organiza los temas en canales.")}</p>;
  } else if (mode === "channels") {
    body = <ul className="workspace-directory-list">{directoryChannels(teams, channels, search).map(({ channel, teamName }) => entry(channel, teamName))}</ul>;
  } else {
    const { groups, orphans } = directoryTeams(teams, channels, search, collapsed);
    const defaultTeamLabel = t("Standard · alle Mitglieder", "Default · all members", "Predeterminado · todos los miembros");
    body = (
      <>
        {groups.map(({ team, channels: shown, expanded }) => (
          <section key={team.teamId} className="workspace-directory-team-group">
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
            {expanded &&
              (shown.length > 0 ? (
                <ul className="workspace-directory-list">{shown.map((channel) => entry(channel))}</ul>
              ) : (
                <p className="workspace-directory-empty">{t("Noch keine Kanäle", "No channels yet", "Aún no hay canales")}</p>
              ))}
          </section>
        ))}
        {orphans.length > 0 && (
          <section className="workspace-directory-team-group">
            <h3 className="workspace-directory-orphans">{t("Workspace-Kanäle", "Workspace channels", "Canales del workspace")}</h3>
            <ul className="workspace-directory-list">{orphans.map((channel) => entry(channel))}</ul>
          </section>
        )}
      </>
    );
  }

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
