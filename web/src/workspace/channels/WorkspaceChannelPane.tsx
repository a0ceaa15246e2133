// The channels and teams areas of a workspace: the directory on one side, the open channel on the other
// with its header, views, messages, queued messages, typing line and composer.
import { PanelBoundary } from "../../ui/PanelBoundary";
import { Megaphone, Pin, Send, Settings2 } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChatComposer } from "../../chat/ChatComposer";
import { DictationButton } from "../../chat/DictationButton";
import { applyFormatToDraft, FormattingToolbar } from "../../chat/FormattingToolbar";
import { RichMessageText } from "../../chat/RichMessageText";
import { useDictation } from "../../chat/useDictation";
import { draftFromRefusedText } from "../../chat/textLimit";
import { useScrollAnchor } from "../../chat/useScrollAnchor";
import { useMessageListKeys } from "../../ui/useMessageListKeys";
import { useLocale } from "../../i18n/locale";
import { useWorkspaceWindow } from "../windowing";
import type { WorkspaceAreaProps } from "../areaProps";
import { displayText, workspacePath } from "../ids";
import { memberNameByMembership, memberNameByUser } from "../members";
import { workspacePanels } from "../panels";
import { useReadMarker } from "../readState";
import type { WorkspaceChannel, WorkspaceMembership, WorkspaceMessage, WorkspaceRequest } from "../types";
import { WorkspaceNamedPanel } from "../WorkspaceNamedPanel";
import { useWorkspaces } from "../WorkspaceProvider";
import { ChannelCreateDialog, emptyCreateFields, type CreateDialogFields } from "./ChannelCreateDialog";
import { formatMessageTime, MessageAttachments, QueuedMessageRow } from "./messageParts";
import { maxAttachments, maxMessageText, uniqueAttachmentIds } from "./offlineStore";
import { draftKeptText } from "./queueFailure";
import { usePaneMemory, usePaneState } from "./paneMemory";
import { canCreateInWorkspace, canInviteInWorkspace, canPostInChannel, channelReactionRights, typingLine } from "./rules";
import { uploadWorkspaceMediaBatch } from "./uploadWorkspaceMedia";
import { WorkspaceChannelDirectory } from "./WorkspaceChannelDirectory";
import { WorkspaceChannelSettings } from "./WorkspaceChannelSettings";
import { WorkspaceLinkedMessage } from "./WorkspaceLinkedMessage";
import { WorkspaceReactions } from "./WorkspaceReactions";
import { WorkspaceThreadPanel } from "./WorkspaceThreadPanel";
import "./channels.css";

export const inviteTeamStorageKey = "quorin.workspace.inviteTeamId";

export function WorkspaceChannelPane(props: WorkspaceAreaProps) {
  const { t, locale, languageTag } = useLocale();
  const store = useWorkspaces();
  const {
    activeWorkspace,
    bootstrap,
    teams,
    channels,
    activeChannel,
    messages,
    outbox,
    loading,
    openChannel,
    sendMessage,
    retryMessage,
    discardMessage,
    setMessagePin,
    markRead,
    createTeam,
    createChannel,
    workspaceRequest,
    olderMessages,
    loadingOlderMessages,
    loadOlderMessages,
  } = store;
  const workspaceId = props.workspaceId;
  const memory = usePaneMemory(workspaceId);
  const { draft, fileIds, view, files, unread, typing } = usePaneState(memory);
  const membershipId = bootstrap?.currentMembership.membershipId ?? "";
  const channel = activeChannel && activeChannel.workspaceId === workspaceId ? activeChannel : null;
  const channelId = channel?.channelId ?? "";
  const members = bootstrap?.members ?? [];

  const [showChannel, setShowChannel] = useState(!!channel);
  const [threadRootId, setThreadRootId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [createFields, setCreateFields] = useState<CreateDialogFields>({ ...emptyCreateFields, kind: "channel" });
  const [createOpen, setCreateOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState("");
  const [uploading, setUploading] = useState(false);
  const [uploadError, setUploadError] = useState("");
  const [readError, setReadError] = useState("");
  const threadOpener = useRef<HTMLButtonElement | null>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  // Every send asks the list to show its end again, also when the reader had scrolled up.
  const [sendRequest, setSendRequest] = useState(0);
  const contextKey = [workspaceId, membershipId, channelId].join("\n");
  const contextRef = useRef(contextKey);
  contextRef.current = contextKey;
  const draftRef = useRef(draft);
  draftRef.current = draft;

  // The narrow layout follows whether a channel is open; a new channel closes thread and settings.
  useEffect(() => {
    setShowChannel(!!channelId);
    setSettingsOpen(false);
    setThreadRootId(null);
  }, [channelId]);
  useEffect(() => setThreadRootId(null), [workspaceId, membershipId]);
  // A change of workspace closes the create dialog.
  useEffect(() => {
    setCreateOpen(false);
    setCreateFields((current) => ({ ...current, teamId: "" }));
  }, [workspaceId]);

  const setDraft = (value: string) => memory.set({ draft: value });
  const setChannelsInView = useCallback((channelIds: string[]) => memory.set({ channelsInView: channelIds }), [memory]);
  const dictation = useDictation(setDraft, draft, languageTag, maxMessageText, contextKey, !!channel);

  const canCreate = canCreateInWorkspace(bootstrap);
  const canInvite = canInviteInWorkspace(bootstrap);
  const mayPost = channel ? canPostInChannel(channel, bootstrap) : false;
  const rights = channel ? channelReactionRights(channel, bootstrap) : { allowAdd: false, allowRemove: false };

  // The timeline holds the channel's top-level messages, oldest first; replies belong to their thread.
  const shown = useMemo(
    () => messages.filter((m) => m.workspaceId === workspaceId && m.channelId === channelId && !m.parentMessageId).reverse(),
    [messages, workspaceId, channelId],
  );
  const threadRoot = threadRootId ? (shown.find((m) => m.messageId === threadRootId) ?? null) : null;
  const inChannelArea = props.area === "channels" || props.area === "teams";
  const readable = useMemo(
    () => (inChannelArea ? shown.filter((m) => !m.messageId.startsWith("pending_")) : []),
    [inChannelArea, shown],
  );
  const queued = outbox.filter((row) => row.workspaceId === workspaceId && row.channelId === channelId && !row.parentMessageId);
  const listed = useMemo(() => [messages, outbox], [messages, outbox]);
  const { scroll, onScroll } = useScrollAnchor<HTMLOListElement>(listed, `${workspaceId}\n${channelId}\n${sendRequest}`);
  useMessageListKeys({
    list: scroll,
    item: "article[data-message-id]",
    composer: () => scroll.current?.closest(".workspace-channel-timeline")?.querySelector<HTMLElement>("[data-quorin-chat-composer] textarea"),
  });
  const shownKeys = useMemo(() => shown.map((m) => m.messageId), [shown]);
  const rows = useWorkspaceWindow({ keys: shownKeys, estimate: 96 });
  const readStateError = useReadMarker(
    channel ? `${workspacePath(workspaceId)}/channels/${encodeURIComponent(channelId)}` : "",
    workspaceId,
    channelId,
    membershipId,
    readable,
    scroll,
    workspaceRequest,
  );

  const openCreate = (kind: "team" | "channel", teamId?: string) => {
    setCreateFields((current) => {
      const base = { ...current, kind, error: "", isPrivate: false };
      if (kind === "team") return base;
      const preset = teamId ?? teams.find((team) => team.isDefault)?.teamId ?? "";
      return { ...base, announcement: false, publishers: [], allowReplies: true, allowReactions: true, teamId: preset };
    });
    setCreateOpen(true);
  };

  const inviteToTeam = (teamId: string) => {
    try {
      window.sessionStorage.setItem(inviteTeamStorageKey, teamId);
    } catch {
      // the invitation form then starts without a team
    }
    props.onAreaChange("admin");
  };

  // A channel chosen from the keyboard takes the focus to itself once it shows.
  const focusOnOpen = useRef<string | null>(null);
  const channelHeading = useRef<HTMLHeadingElement>(null);
  const select = (next: WorkspaceChannel, byKeyboard = false) => {
    focusOnOpen.current = byKeyboard ? next.channelId : null;
    setShowChannel(true);
    void openChannel(next);
  };
  useEffect(() => {
    if (!channel || focusOnOpen.current !== channel.channelId) return;
    focusOnOpen.current = null;
    channelHeading.current?.focus();
  });

  const markChannelRead = async () => {
    try {
      await markRead(null);
    } catch (failure) {
      if (props.onNavigationError) props.onNavigationError(displayText(failure));
      else setReadError(displayText(failure));
    }
  };

  const closeThread = () => {
    setThreadRootId(null);
    const opener = threadOpener.current;
    requestAnimationFrame(() => opener?.focus());
  };

  const submit = async () => {
    const text = draft.trim();
    const chosen = uniqueAttachmentIds(fileIds);
    if (!mayPost || sending || (!text && chosen.length === 0)) return;
    const startedIn = contextRef.current;
    const sentDraft = draft;
    setSending(true);
    setSendError("");
    setSendRequest((n) => n + 1);
    try {
      await sendMessage(text, null, chosen);
      if (contextRef.current !== startedIn) return;
      memory.set((state) => ({ draft: state.draft === sentDraft ? "" : state.draft, fileIds: [] }));
    } catch (failure) {
      if (contextRef.current !== startedIn) return;
      setSendError(
        draftKeptText(failure, t) ??
          t(
            "Nachricht konnte nicht lokal gespeichert werden. Dein Entwurf bleibt erhalten.",
            "The message could not be stored locally. Your draft is kept.",
            "No se pudo guardar el mensaje localmente. Tu borrador se conserva.",
          ),
      );
    } finally {
      setSending(false);
    }
  };

  // A parked row goes back into the empty composer to be changed and sent as a new message.
  const editQueued = async (clientRequestId: string) => {
    const entry = queued.find((row) => row.clientRequestId === clientRequestId);
    if (!entry || draftRef.current.trim() !== "" || memory.state.fileIds.length > 0) return;
    memory.set({ draft: draftFromRefusedText(entry.text, maxMessageText), fileIds: uniqueAttachmentIds(entry.attachmentFileIds) });
    await discardMessage(clientRequestId);
    input.current?.focus();
  };

  const pasteMedia = async (pasted: File[]) => {
    if (uploading || !bootstrap || !channel) return;
    const room = maxAttachments - uniqueAttachmentIds(memory.state.fileIds).length;
    const batch = pasted.slice(0, Math.max(0, room));
    if (batch.length === 0) return;
    setUploading(true);
    setUploadError("");
    try {
      await uploadWorkspaceMediaBatch(batch, { workspaceId, userId: bootstrap.currentMembership.userId, request: workspaceRequest }, (record) => {
        memory.addFile(record);
        memory.set((state) => ({ fileIds: uniqueAttachmentIds([...state.fileIds, record.fileId]) }));
      });
    } catch (failure) {
      setUploadError(displayText(failure));
    } finally {
      setUploading(false);
    }
  };

  const toggleFile = (fileId: string, on: boolean) =>
    memory.set((state) => ({
      fileIds: on
        ? state.fileIds.includes(fileId) || state.fileIds.length >= maxAttachments
          ? state.fileIds
          : [...state.fileIds, fileId]
        : state.fileIds.filter((id) => id !== fileId),
    }));

  const fileName = (fileId: string) => files.find((f) => f.fileId === fileId)?.name || t("Datei", "File", "Archivo");
  const teamName = channel?.teamId ? teams.find((team) => team.teamId === channel.teamId)?.name : undefined;
  const target = props.channelTarget;
  const linked =
    channel && target?.messageId && target.workspaceId === workspaceId && target.workspaceEntityId === channelId ? target : null;
  const NotificationDialog = workspacePanels.conversationNotificationDialog;
  const Meetings = workspacePanels.meetings;
  const typingNames = typing.map((entry) => memberNameByUser(members, entry.userId));

  // Stable handlers, so that a row renders again only when its own message or the rights change.
  const handlers = useRef({
    openThread: (message: WorkspaceMessage, opener: HTMLButtonElement) => {
      threadOpener.current = opener;
      setThreadRootId(message.messageId);
    },
    pin: (message: WorkspaceMessage) => void setMessagePin(message, !message.isPinned).catch(() => undefined),
    meeting: (meetingId: string) => {
      props.onHighlightMeeting?.(meetingId);
      props.onAreaChange("meetings");
    },
  });
  handlers.current.pin = (message) => void setMessagePin(message, !message.isPinned).catch(() => undefined);
  handlers.current.meeting = (meetingId) => {
    props.onHighlightMeeting?.(meetingId);
    props.onAreaChange("meetings");
  };
  const rowActions = useMemo<ChannelRowActions>(
    () => ({
      openThread: (message, opener) => handlers.current.openThread(message, opener),
      pin: (message) => handlers.current.pin(message),
      meeting: (meetingId) => handlers.current.meeting(meetingId),
    }),
    [],
  );

  const composer = channel && mayPost && (
    <div className="workspace-composer">
      <FormattingToolbar
        disabled={uploading}
        translate={t}
        onFormat={(format) => applyFormatToDraft(input.current, draft, format, setDraft, maxMessageText)}
        after={
          <DictationButton
            dictation={dictation}
            labels={{
              start: t("Diktat", "Dictation", "Dictado"),
              unavailable: t("Diktat nicht verfügbar", "Dictation unavailable", "Dictado no disponible"),
            }}
          />
        }
      />
      {dictation.error && (
        <p className="workspace-inline-error" role="alert">
          {dictation.error}
        </p>
      )}
      <ChatComposer
        className="workspace-composer-form"
        value={draft}
        onValueChange={setDraft}
        onSend={() => void submit()}
        canSubmit={!sending && !uploading && (draft.trim() !== "" || fileIds.length > 0)}
        maxLength={maxMessageText}
        inputRef={input}
        inputProps={{
          placeholder: `${t("Nachricht an", "Message", "Mensaje a")} #${channel.name}`,
          "aria-label": `${t("Nachricht an", "Message", "Mensaje a")} #${channel.name}`,
        }}
        onPasteMedia={(pasted) => void pasteMedia(pasted)}
      >
        <button type="submit" className="primary" disabled={sending || uploading || (draft.trim() === "" && fileIds.length === 0)}>
          <Send size={15} aria-hidden="true" /> {t("Senden", "Send", "Enviar")}
        </button>
      </ChatComposer>
      {uploadError && (
        <p className="workspace-inline-error" role="alert">
          {uploadError}
        </p>
      )}
      {fileIds.length > 0 && (
        <ul className="workspace-attachment-chips">
          {fileIds.map((id) => (
            <li key={id}>
              {fileName(id)}
              <button type="button" aria-label={t("Anhang entfernen", "Remove attachment", "Quitar adjunto")} onClick={() => toggleFile(id, false)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {files.length > 0 && (
        <details className="workspace-file-picker">
          <summary>
            {t("Workspace-Datei anhängen", "Attach a workspace file", "Adjuntar un archivo del workspace")}
            {fileIds.length > 0 ? ` (${fileIds.length})` : ""}
          </summary>
          {files.map((file) => {
            const on = fileIds.includes(file.fileId);
            return (
              <label key={file.fileId} className="workspace-check">
                <input type="checkbox" checked={on} disabled={!on && fileIds.length >= maxAttachments} onChange={(event) => toggleFile(file.fileId, event.target.checked)} />
                {file.name || t("Datei", "File", "Archivo")}
              </label>
            );
          })}
        </details>
      )}
      {sendError && (
        <p className="workspace-inline-error" role="alert">
          {sendError}
        </p>
      )}
    </div>
  );

  return (
    <div className="workspace-channel-pane-host">
    <div className="workspace-channel-pane" data-narrow-view={showChannel && channel ? "channel" : "directory"}>
      <div className="workspace-channel-directory-side">
        <WorkspaceChannelDirectory
          key={`${workspaceId}\n${props.area}`}
          teams={teams}
          channels={channels}
          unread={unread}
          mode={props.area === "teams" ? "teams" : "channels"}
          activeChannelId={channel?.channelId ?? null}
          locale={locale}
          canCreate={canCreate}
          canInvite={canInvite}
          onSelect={select}
          onCreateTeam={() => openCreate("team")}
          onCreateChannel={(teamId) => openCreate("channel", teamId)}
          onInviteToTeam={inviteToTeam}
          onLoadMore={store.moreChannels ? store.loadMoreChannels : undefined}
          onChannelsInView={setChannelsInView}
        />
      </div>
      <section className="workspace-channel-main" aria-label={channel ? `#${channel.name}` : t("Channel auswählen", "Choose a channel", "Elegir un canal")}>
        {!channel ? (
          <div className="workspace-channel-empty">
            <h2>{t("Channel auswählen", "Choose a channel", "Elegir un canal")}</h2>
            <p>{t("Öffne einen öffentlichen oder für dich freigegebenen privaten Channel.", "Open a public channel or a private one shared with you.", "Abre un canal público o uno privado compartido contigo.")}</p>
          </div>
        ) : (
          <>
            <header className="workspace-channel-header">
              <button
                type="button"
                className="workspace-icon-button workspace-channel-back"
                aria-label={t("Zurück zu Teams und Kanälen", "Back to teams and channels", "Volver a equipos y canales")}
                onClick={() => setShowChannel(false)}
              >
                ‹
              </button>
              <div className="workspace-channel-titles">
                <p className="workspace-channel-team">{teamName ?? activeWorkspace?.name ?? ""}</p>
                <h2 ref={channelHeading} tabIndex={-1}>
                  {channel.postingPolicy ? <Megaphone size={16} aria-label={t("Ankündigungen", "Announcements", "Anuncios")} /> : "#"}
                  {channel.name}
                </h2>
                <p className="workspace-channel-description">
                  {channel.description ||
                    (channel.visibility === "private"
                      ? t("Privater Kanal", "Private channel", "Canal privado")
                      : t("Beiträge und Unterhaltungen", "Posts and conversations", "Publicaciones y conversaciones"))}
                </p>
              </div>
              <button type="button" onClick={() => void markChannelRead()}>
                {t("Als gelesen markieren", "Mark as read", "Marcar como leído")}
              </button>
            </header>
            {readError && (
              <p className="workspace-inline-error" role="alert">
                {readError}
              </p>
            )}
            {linked && (
              <WorkspaceLinkedMessage
                key={linked.id}
                workspaceId={workspaceId}
                channelId={channelId}
                messageId={linked.messageId as string}
                onClose={props.onChannelTargetClosed}
              />
            )}
            <div className="workspace-channel-views" role="group" aria-label={t("Channel-Ansicht", "Channel view", "Vista del canal")}>
              {NotificationDialog && <NotificationDialog key={`${workspaceId}\n${membershipId}\n${channelId}`} channelId={channelId} name={channel.name} />}
              {channel.permissions?.canManage && (
                <button type="button" onClick={() => setSettingsOpen(true)}>
                  <Settings2 size={14} aria-hidden="true" /> {t("Kanal verwalten", "Manage channel", "Gestionar canal")}
                </button>
              )}
              <button type="button" aria-pressed={view === "chat"} onClick={() => memory.set({ view: "chat" })}>
                {t("Chat", "Chat", "Chat")}
              </button>
              <button type="button" aria-pressed={view === "meetings"} onClick={() => memory.set({ view: "meetings" })}>
                {t("Meetings", "Meetings", "Reuniones")}
              </button>
            </div>
            {view === "meetings" &&
              (Meetings ? (
                <Meetings key={`${workspaceId}\n${channelId}`} channelContext={channel} />
              ) : (
                <WorkspaceNamedPanel name="Meetings" testId="workspace-channel-meetings" />
              ))}
            <div className="workspace-channel-chat" hidden={view !== "chat"} data-thread-open={threadRoot ? "true" : undefined}>
              {/* A wide pane shows an open thread beside the timeline; a narrow one shows the thread alone. */}
              <div className="workspace-channel-timeline">
              {readStateError && (
                <p className="workspace-status-line">
                  {t("Lesestand konnte nicht synchronisiert werden. Er wird erneut abgeglichen.", "Read status could not be synchronised. It will be reconciled again.", "No se pudo sincronizar el estado de lectura. Se volverá a conciliar.")}
                </p>
              )}
              <ol className="workspace-message-list" ref={scroll} onScroll={onScroll} aria-busy={loading || undefined}>
                {channel && olderMessages && (
                  <li className="workspace-older">
                    <button type="button" disabled={loadingOlderMessages} onClick={() => void loadOlderMessages()}>
                      {loadingOlderMessages
                        ? t("Nachrichten werden geladen …", "Loading messages …", "Cargando mensajes …")
                        : t("Ältere Nachrichten laden", "Load older messages", "Cargar mensajes anteriores")}
                    </button>
                  </li>
                )}
                <li className="workspace-message-rows-holder">
                  <ol className="workspace-message-rows" ref={rows.container} style={rows.style}>
                {shown.slice(rows.start, rows.end).map((message) => (
                  <ChannelMessageRow
                    key={message.messageId}
                    message={message}
                    members={members}
                    languageTag={languageTag}
                    workspaceId={workspaceId}
                    request={workspaceRequest}
                    threadOpen={threadRootId === message.messageId}
                    allowAdd={rights.allowAdd}
                    allowRemove={rights.allowRemove}
                    actions={rowActions}
                    measure={rows.measure}
                  />
                ))}
                  </ol>
                </li>
                {queued.map((entry) => (
                  <QueuedMessageRow
                    key={entry.clientRequestId}
                    row={entry}
                    conflictLabel={t("Konflikt", "Conflict", "Conflicto")}
                    t={t}
                    onRetry={retryMessage}
                    onDiscard={discardMessage}
                    onEdit={editQueued}
                    editDisabled={!mayPost || sending || draft.trim() !== "" || fileIds.length > 0}
                    showFiles
                  />
                ))}
              </ol>
              {typingNames.length > 0 && <p className="workspace-typing">{typingLine(typingNames, t)}</p>}
              {composer}
              {!mayPost && (
                <p className="workspace-read-only">
                  <Megaphone size={15} aria-hidden="true" />{" "}
                  {t(
                    "In diesem Kanal veröffentlichen nur die ausgewählten Publisher. Du kannst alle Ankündigungen hier lesen.",
                    "Only the selected publishers post in this channel. You can read all announcements here.",
                    "En este canal solo publican los publicadores elegidos. Puedes leer todos los anuncios aquí.",
                  )}
                </p>
              )}
              </div>
              {threadRoot && (
                <PanelBoundary panel="thread" resetKey={threadRoot.messageId} onClose={closeThread}>
                  <WorkspaceThreadPanel parent={threadRoot} onClose={closeThread} />
                </PanelBoundary>
              )}
              {settingsOpen && <WorkspaceChannelSettings channel={channel} onClose={() => setSettingsOpen(false)} />}
            </div>
          </>
        )}
      </section>
      {createOpen && (
        <ChannelCreateDialog
          fields={createFields}
          setFields={setCreateFields}
          teams={teams}
          bootstrap={bootstrap}
          storeBusy={loading}
          canCreate={canCreate}
          createTeam={createTeam}
          createChannel={createChannel}
          onClose={() => setCreateOpen(false)}
        />
      )}
    </div>
    </div>
  );
}

interface ChannelRowActions {
  openThread: (message: WorkspaceMessage, opener: HTMLButtonElement) => void;
  pin: (message: WorkspaceMessage) => void;
  meeting: (meetingId: string) => void;
}

interface ChannelMessageRowProps {
  message: WorkspaceMessage;
  members: readonly WorkspaceMembership[];
  languageTag: string;
  workspaceId: string;
  request: WorkspaceRequest;
  threadOpen: boolean;
  allowAdd: boolean;
  allowRemove: boolean;
  actions: ChannelRowActions;
  measure: (element: HTMLElement | null) => void;
}

const ChannelMessageRow = memo(function ChannelMessageRow(props: ChannelMessageRowProps) {
  const { message, actions } = props;
  const { t } = useLocale();
  return (
    <li data-window-key={message.messageId} ref={props.measure}>
      <article className="workspace-message" data-message-id={message.messageId} data-deleted={message.isDeleted ? "true" : "false"}>
        <div className="workspace-message-meta">
          <strong>{memberNameByMembership(props.members, message.senderMembershipId)}</strong>{" "}
          <time dateTime={message.createdAtUtc}>{formatMessageTime(message.createdAtUtc, props.languageTag)}</time>
          {message.isPinned && <Pin size={13} className="workspace-pinned-mark" aria-hidden="true" />}
        </div>
        {message.isDeleted ? (
          <p className="workspace-message-deleted">{t("Nachricht gelöscht", "Message deleted", "Mensaje eliminado")}</p>
        ) : (
          <>
            <RichMessageText text={message.text} />
            {message.meetingId && (
              <button type="button" className="workspace-link-button" onClick={() => actions.meeting(message.meetingId as string)}>
                {t("Meeting öffnen", "Open meeting", "Abrir reunión")}
              </button>
            )}
            <MessageAttachments message={message} request={props.request} workspaceId={props.workspaceId} />
            <div className="workspace-message-actions">
              <button type="button" aria-expanded={props.threadOpen} onClick={(event) => actions.openThread(message, event.currentTarget)}>
                {t("Thread öffnen", "Open thread", "Abrir hilo")}
              </button>
              <button
                type="button"
                title={message.isPinned ? t("Lösen", "Unpin", "Desfijar") : t("Anheften", "Pin", "Fijar")}
                aria-label={message.isPinned ? t("Angeheftet", "Pinned", "Fijado") : t("Anheften", "Pin", "Fijar")}
                aria-pressed={message.isPinned}
                onClick={() => actions.pin(message)}
              >
                <Pin size={14} aria-hidden="true" />
              </button>
              <WorkspaceReactions message={message} allowAdd={props.allowAdd} allowRemove={props.allowRemove} />
            </div>
          </>
        )}
      </article>
    </li>
  );
});
