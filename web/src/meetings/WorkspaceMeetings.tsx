// The meetings area of a workspace, and the "Meetings" tab of a channel.
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { useLocale } from "../i18n/locale";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import { workspacePath } from "../workspace/ids";
import { memberDisplayName } from "../workspace/members";
import type { WorkspaceMembership } from "../workspace/types";
import { MeetingDetails } from "./MeetingDetails";
import { MeetingCommandBar, MeetingMonthPicker, MeetingOverview, MeetingRecurrenceEditor } from "./MeetingParts";
import { isMeetingCurrent, meetingsBase, type MeetingRecurrence } from "./model";
import { useMeetingOperations, type MeetingOperations } from "./operations";
import { MeetingRoomPanel, meetingRoomView } from "./room";
import "./meetings.css";

export interface WorkspaceMeetingsProps {
  highlightedMeetingId?: string | null;
  channelContext?: { channelId: string; name: string } | null;
}

/** A local date-and-time field value: 2025-03-14T09:30. */
export function toLocalDateTimeInput(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

const channelLimit = 2;

interface ScheduleFields {
  title: string;
  description: string;
  start: string;
  end: string;
  visibility: "workspace" | "invited";
  lobby: boolean;
  recurrence: MeetingRecurrence | null;
  channelId: string;
  picker: string;
  picked: string[];
}

type ScheduleFormState = ScheduleFields & { update: (change: Partial<ScheduleFields>) => void };

/** The schedule dialog's fields; they live as long as the area, so a closed dialog keeps them. */
function useScheduleForm(channelId: string): ScheduleFormState {
  const [fields, setFields] = useState<ScheduleFields>(() => {
    const start = new Date(Date.now() + 3_600_000);
    return {
      title: "",
      description: "",
      start: toLocalDateTimeInput(start),
      end: toLocalDateTimeInput(new Date(start.getTime() + 3_600_000)),
      visibility: "workspace",
      lobby: false,
      recurrence: null,
      channelId,
      picker: "",
      picked: [],
    };
  });
  return { ...fields, update: (change) => setFields((current) => ({ ...current, ...change })) };
}

export function WorkspaceMeetings(props: WorkspaceMeetingsProps) {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  if (!activeWorkspace || !bootstrap) return null;
  return <MeetingsArea {...props} workspaceId={activeWorkspace.workspaceId} />;
}

function MeetingsArea({ highlightedMeetingId, channelContext, workspaceId }: WorkspaceMeetingsProps & { workspaceId: string }) {
  const { t, languageTag } = useLocale();
  const { bootstrap, channels, workspaceRequest } = useWorkspaces();
  const members = useMemo(() => bootstrap?.members ?? [], [bootstrap]);
  const membership = bootstrap?.currentMembership;
  const ops = useMeetingOperations({
    workspaceId,
    base: meetingsBase(workspacePath(workspaceId)),
    request: workspaceRequest,
    membershipId: membership?.membershipId ?? "",
    role: String(membership?.role ?? ""),
    members,
    channelId: channelContext?.channelId ?? null,
    highlightedMeetingId: highlightedMeetingId ?? null,
  });
  const { month } = ops;
  const [showAll, setShowAll] = useState(false);
  const form = useScheduleForm(channelContext?.channelId ?? "");
  const busy = ops.busy !== "";

  const shown = useMemo(() => {
    if (!channelContext || showAll) return month.meetings;
    const now = Date.now();
    return month.meetings.filter((m) => isMeetingCurrent(m, now)).slice(0, channelLimit);
  }, [month.meetings, channelContext, showAll]);
  const limited = channelContext && !showAll && shown.length < month.meetings.length;

  useEffect(() => {
    if (!highlightedMeetingId) return;
    document
      .getElementById(`workspace-meeting-${highlightedMeetingId}`)
      ?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [highlightedMeetingId, month.meetings]);

  const channelName = (id: string) => channels.find((c) => c.channelId === id)?.name ?? null;

  return (
    <div className="workspace-meetings quorin-meetings-surface" data-testid="workspace-meetings">
      {ops.error ? (
        <p className="workspace-error" role="alert">
          {ops.error}
        </p>
      ) : null}
      {month.linkError != null ? <p role="alert">{String(month.linkError)}</p> : null}
      <MeetingCommandBar
        locale={languageTag}
        busy={busy}
        canCreate={ops.canCreate}
        channelName={channelContext?.name ?? null}
        onStartNow={async () => {
          const start = new Date();
          const done = await ops.create(
            {
              title: channelContext ? `${t("Besprechung", "Meeting", "Reunión")} · ${channelContext.name}` : t("Besprechung", "Meeting", "Reunión"),
              description: "",
              visibility: form.channelId ? "workspace" : form.visibility,
              channelId: form.channelId || null,
              channelScoped: form.channelId !== "",
              startImmediately: true,
              recurrence: null,
              participantMembershipIds: [],
              lobbyEnabled: false,
            },
            start,
            new Date(start.getTime() + 3_600_000),
          );
          // A created meeting empties the schedule form's texts and picks, as a scheduled one does.
          if (done) form.update({ title: "", description: "", picked: [] });
        }}
      >
        {(close) => <ScheduleForm ops={ops} form={form} channelContext={channelContext ?? null} onDone={close} />}
      </MeetingCommandBar>
      {channelContext && (showAll || limited) ? (
        <button type="button" className="quorin-meeting-show-all" onClick={() => setShowAll((on) => !on)}>
          {showAll ? t("Weniger anzeigen", "Show less", "Mostrar menos") : t("Alle Termine anzeigen", "Show all meetings", "Mostrar todas las citas")}
        </button>
      ) : null}
      <MeetingMonthPicker
        value={month.month}
        locale={languageTag}
        disabled={busy}
        onChange={(key) => month.changeMonth(key)}
      />
      <MeetingOverview
        meetings={shown}
        participants={month.participants}
        memberName={ops.memberName}
        channelName={channelName}
        locale={languageTag}
        busy={busy}
        highlightedMeetingId={highlightedMeetingId}
        currentMembershipId={ops.membershipId}
        canRespond={ops.canRespond}
        respond={(m, r) => void ops.respond(m, r)}
        join={(m) => void ops.join(m)}
        renderDetails={(m) => <MeetingDetails meeting={m} ops={ops} />}
        canManage={ops.canManage}
        end={(m) => void ops.lifecycle(m, "end")}
        remove={(m) => void ops.lifecycle(m, "delete")}
        selectedMeetingId={month.selectedId}
        onSelectionChange={month.select}
      />
      <MeetingRoomSlot ops={ops} self={membership ?? null} />
    </div>
  );
}

function MeetingRoomSlot({ ops, self }: { ops: MeetingOperations; self: WorkspaceMembership | null }) {
  const held = ops.authority;
  const meeting = held ? ops.month.meetings.find((m) => m.meetingId === held.meetingId) : undefined;
  if (!held || !meeting) return null;
  const Room = meetingRoomView.component ?? MeetingRoomPanel;
  const id = meeting.meetingId;
  const index = ops.members.findIndex((m) => m.membershipId === ops.membershipId);
  const manage = ops.canManage(meeting);
  return (
    <Room
      authority={held}
      membershipId={ops.membershipId}
      displayName={index < 0 ? memberDisplayName(self) : memberDisplayName(ops.members[index], index + 1)}
      title={meeting.title || "Quorin Meeting"}
      participants={ops.month.participants[id] ?? []}
      recordings={ops.month.recordings[id] ?? []}
      canManageRecording={manage}
      canManageParticipants={manage}
      refreshParticipants={() => ops.refreshParticipants(id)}
      refreshRecordings={() => ops.refreshRecordings(id)}
      setHandRaised={(raised) => ops.setHandRaised(meeting, raised)}
      setAdmission={(member, status) => ops.setAdmission(meeting, member, status)}
      removeParticipant={(member) => ops.removeParticipant(meeting, member)}
      startRecording={() => ops.startRecording(meeting)}
      stopRecording={(recording) => ops.stopRecording(meeting, recording)}
      refreshAuthority={ops.refreshAuthority}
      leave={ops.leave}
    />
  );
}

function ScheduleForm({
  ops,
  form,
  channelContext,
  onDone,
}: {
  ops: MeetingOperations;
  form: ScheduleFormState;
  channelContext: { channelId: string; name: string } | null;
  onDone: () => void;
}) {
  const { t, languageTag } = useLocale();
  const { channels } = useWorkspaces();
  const busy = ops.busy !== "";
  const linked = form.channelId !== "";
  const candidates = ops.members.filter(
    (m) => m.status === "active" && m.membershipId !== ops.membershipId && !form.picked.includes(m.membershipId),
  );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || form.title.trim() === "") return;
    const start = new Date(form.start);
    const end = new Date(form.end);
    if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime())) {
      ops.setError(t("Bitte Beginn und Ende vollständig angeben.", "Please fill in start and end.", "Indica el inicio y el final completos."));
      return;
    }
    const done = await ops.create(
      {
        title: form.title.trim(),
        description: form.description.trim(),
        visibility: linked ? "workspace" : form.visibility,
        channelId: form.channelId || null,
        channelScoped: linked,
        startImmediately: false,
        recurrence: form.recurrence,
        participantMembershipIds: form.picked,
        lobbyEnabled: form.lobby,
      },
      start,
      end,
    );
    if (done) {
      form.update({ title: "", description: "", picked: [] });
      onDone();
    }
  };

  return (
    <form className="workspace-card workspace-meeting-create" onSubmit={(event) => void submit(event)}>
      <label className="quorin-meeting-field-wide">
        {t("Meeting-Titel", "Meeting title", "Título de la reunión")}
        <input
          placeholder={t("Meeting-Titel", "Meeting title", "Título de la reunión")}
          minLength={2}
          maxLength={160}
          required
          value={form.title}
          onChange={(e) => form.update({ title: e.target.value })}
        />
      </label>
      <label className="quorin-meeting-field-wide">
        {t("Beschreibung", "Description", "Descripción")}
        <textarea
          placeholder={t("Beschreibung", "Description", "Descripción")}
          maxLength={4000}
          value={form.description}
          onChange={(e) => form.update({ description: e.target.value })}
        />
      </label>
      <MeetingRecurrenceEditor value={form.recurrence} onChange={(recurrence) => form.update({ recurrence })} locale={languageTag} />
      <div className="workspace-create-row">
        <label>
          {t("Beginn", "Start", "Inicio")}
          <input type="datetime-local" required value={form.start} onChange={(e) => form.update({ start: e.target.value })} />
        </label>
        <label>
          {t("Ende", "End", "Fin")}
          <input type="datetime-local" required value={form.end} onChange={(e) => form.update({ end: e.target.value })} />
        </label>
      </div>
      <div className="workspace-create-row">
        <label>
          {t("Sichtbarkeit", "Visibility", "Visibilidad")}
          <select
            disabled={linked}
            value={linked ? "workspace" : form.visibility}
            onChange={(e) => form.update({ visibility: e.target.value as "workspace" | "invited" })}
          >
            <option value="workspace">
              {linked ? t("Channel-Mitglieder", "Channel members", "Miembros del canal") : t("Gesamter Workspace", "Whole workspace", "Todo el espacio de trabajo")}
            </option>
            <option value="invited">{t("Nur Eingeladene", "Invited only", "Solo invitados")}</option>
          </select>
        </label>
        <label>
          {t("Channel", "Channel", "Canal")}
          <select disabled={Boolean(channelContext)} value={form.channelId} onChange={(e) => form.update({ channelId: e.target.value })}>
            <option value="">{t("Kein verknüpfter Channel", "No linked channel", "Sin canal vinculado")}</option>
            {channels.map((c) => (
              <option key={c.channelId} value={c.channelId}>
                # {c.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label>
        <input type="checkbox" checked={form.lobby} onChange={(e) => form.update({ lobby: e.target.checked })} />
        {t("Warteraum aktivieren", "Enable lobby", "Activar sala de espera")}
      </label>
      <div className="quorin-meeting-invite-field">
        <label>
          {t("Teilnehmer", "Participants", "Participantes")}
          <select value={form.picker} onChange={(e) => form.update({ picker: e.target.value })}>
            <option value="">{t("Teilnehmer auswählen", "Choose participant", "Elegir participante")}</option>
            {candidates.map((m) => (
              <option key={m.membershipId} value={m.membershipId}>
                {ops.memberName(m.membershipId)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          onClick={() => form.update({ picked: form.picker ? [...form.picked, form.picker] : form.picked, picker: "" })}
        >
          {t("Hinzufügen", "Add", "Añadir")}
        </button>
      </div>
      {form.picked.length ? (
        <div className="workspace-meeting-chips">
          {form.picked.map((id) => (
            <button key={id} type="button" onClick={() => form.update({ picked: form.picked.filter((p) => p !== id) })}>
              {ops.memberName(id)} ×
            </button>
          ))}
        </div>
      ) : null}
      <button type="submit" disabled={busy || form.title.trim().length < 2}>
        {t("Meeting planen", "Schedule meeting", "Programar reunión")}
      </button>
      {ops.error ? <p className="workspace-error">{ops.error}</p> : null}
    </form>
  );
}
