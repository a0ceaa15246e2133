// Every meeting operation of one meetings area: one busy marker, one error line, at most one join authority.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { failureText, invoke } from "../shell/shell";
import { useLocale } from "../i18n/locale";
import { memberNameByMembership } from "../workspace/members";
import { useRetryRequestIds } from "../workspace/requestIds";
import type { HttpMethod, WorkspaceMembership } from "../workspace/types";
import type { MeetingMonth } from "./useMeetingMonth";
import { items, useMeetingMonth } from "./useMeetingMonth";
import {
  IdempotentCommand,
  checkRecordingPlan,
  decideLobbyEntry,
  meetingMonthKey,
  type BreakoutRoom,
  type MeetingAuthority,
  type MeetingCreateFields,
  type MeetingRecord,
  type MeetingRecording,
  type MeetingResponse,
} from "./model";

export const meetingPollMs = 20_000;

export type LifecycleAction = "start" | "end" | "cancel" | "delete";

type Request = (method: HttpMethod, path: string, body?: unknown) => Promise<unknown>;

export interface MeetingOperationsOptions {
  workspaceId: string;
  base: string;
  request: Request;
  membershipId: string;
  role: string;
  members: WorkspaceMembership[];
  channelId: string | null;
  highlightedMeetingId: string | null;
}

export interface MeetingOperations {
  month: MeetingMonth;
  membershipId: string;
  members: WorkspaceMembership[];
  busy: string;
  error: string;
  setError: (text: string) => void;
  authority: MeetingAuthority | null;
  memberName: (membershipId: string) => string;
  canManage: (meeting: MeetingRecord) => boolean;
  canCreate: boolean;
  canRespond: (meeting: MeetingRecord) => boolean;
  breakoutDrafts: Record<string, string>;
  setBreakoutDraft: (meetingId: string, text: string) => void;
  refresh: () => Promise<void>;
  create: (fields: Omit<MeetingCreateFields, "startsAtUtc" | "endsAtUtc">, start: Date, end: Date) => Promise<boolean>;
  join: (meeting: MeetingRecord) => Promise<void>;
  lifecycle: (meeting: MeetingRecord, action: LifecycleAction) => Promise<void>;
  respond: (meeting: MeetingRecord, response: MeetingResponse) => Promise<void>;
  openCalendar: (meeting: MeetingRecord) => Promise<void>;
  setHandRaised: (meeting: MeetingRecord, raised: boolean) => Promise<void>;
  setAdmission: (meeting: MeetingRecord, membershipId: string, status: "admitted" | "rejected") => Promise<void>;
  invite: (meeting: MeetingRecord, membershipId: string) => Promise<void>;
  removeParticipant: (meeting: MeetingRecord, membershipId: string) => Promise<void>;
  startRecording: (meeting: MeetingRecord) => Promise<void>;
  stopRecording: (meeting: MeetingRecord, recording: MeetingRecording) => Promise<void>;
  downloadRecording: (meeting: MeetingRecord, recording: MeetingRecording) => Promise<void>;
  createBreakout: (meeting: MeetingRecord) => Promise<void>;
  setBreakoutStatus: (meeting: MeetingRecord, room: BreakoutRoom, status: "open" | "closed") => Promise<void>;
  assignBreakout: (meeting: MeetingRecord, membershipId: string, roomId: string) => Promise<void>;
  enterBreakout: (meeting: MeetingRecord, room: BreakoutRoom) => Promise<void>;
  refreshParticipants: (meetingId: string) => Promise<void>;
  refreshRecordings: (meetingId: string) => Promise<void>;
  refreshAuthority: (callback: (next: MeetingAuthority) => unknown, forceJoin?: boolean) => Promise<MeetingAuthority>;
  leave: () => void;
}

const enc = encodeURIComponent;

export function useMeetingOperations(options: MeetingOperationsOptions): MeetingOperations {
  const { workspaceId, base, request, membershipId, role, members, channelId, highlightedMeetingId } = options;
  const { t } = useLocale();
  const get = useCallback((path: string) => request("GET", path), [request]);
  const month = useMeetingMonth({ base, get, channelId, highlightedMeetingId });
  const [busy, setBusyState] = useState("");
  const busyRef = useRef("");
  const [error, setError] = useState("");
  const [authority, setAuthorityState] = useState<MeetingAuthority | null>(null);
  const authorityRef = useRef<MeetingAuthority | null>(null);
  const [breakoutDrafts, setBreakoutDrafts] = useState<Record<string, string>>({});
  const commandRef = useRef<IdempotentCommand | null>(null);
  commandRef.current ??= new IdempotentCommand();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setBusy = useCallback((value: string) => {
    busyRef.current = value;
    if (mounted.current) setBusyState(value);
  }, []);
  const fail = useCallback((failure: unknown) => {
    if (mounted.current) setError(failureText(failure));
  }, []);
  const setAuthority = useCallback((next: MeetingAuthority | null) => {
    authorityRef.current = next;
    if (mounted.current) setAuthorityState(next);
  }, []);

  const meetingPath = useCallback((meetingId: string) => `${base}/${enc(meetingId)}`, [base]);
  const memberName = useCallback((id: string) => memberNameByMembership(members, id), [members]);
  const manager = role === "owner" || role === "admin";
  const canManage = useCallback(
    (meeting: MeetingRecord) => manager || meeting.organizerMembershipId === membershipId,
    [manager, membershipId],
  );
  const { participants } = month;
  const canRespond = useCallback(
    (meeting: MeetingRecord) =>
      meeting.channelScoped || Boolean(participants[meeting.meetingId]?.some((p) => p.membershipId === membershipId)),
    [participants, membershipId],
  );

  const { load } = month;
  const refresh = useCallback(async () => {
    if (!base) return;
    setBusy("load");
    setError("");
    try {
      await load();
    } catch (failure) {
      fail(failure);
    } finally {
      setBusy("");
    }
  }, [base, load, setBusy, fail]);

  // The month whose change has dropped the old room, and a create that waits for a month to get there.
  const monthShown = useRef<{ key: string; done: () => void } | null>(null);
  const effectMonth = useRef<string | null>(null);
  const shownMonth = month.month;

  // Mount and every change of month, channel or workspace: the room closes and the list reloads.
  useEffect(() => {
    setAuthority(null);
    void refresh();
    effectMonth.current = shownMonth;
    const waiting = monthShown.current;
    if (waiting?.key === shownMonth) {
      monthShown.current = null;
      waiting.done();
    }
  }, [refresh, request, setAuthority, shownMonth]);
  useEffect(
    () => () => {
      monthShown.current?.done();
      monthShown.current = null;
    },
    [],
  );

  // The poll pauses while a room is open, the page is hidden or something runs.
  const roomOpen = authority !== null;
  useEffect(() => {
    if (roomOpen) return;
    const timer = window.setInterval(() => {
      if (document.visibilityState === "visible" && busyRef.current === "" && authorityRef.current === null) void refresh();
    }, meetingPollMs);
    return () => window.clearInterval(timer);
  }, [roomOpen, refresh]);

  /** Runs one operation under the busy marker; failures go to the error line. */
  const run = useCallback(
    async (marker: string, work: () => Promise<void>) => {
      setBusy(marker);
      setError("");
      try {
        await work();
      } catch (failure) {
        fail(failure);
      } finally {
        setBusy("");
      }
    },
    [setBusy, fail],
  );

  const post = useCallback((path: string, body: unknown) => request("POST", path, body), [request]);
  // A change retried after a lost answer repeats its request id; another change draws a new one.
  const changeIds = useRetryRequestIds();
  const sendChange = useCallback(
    (method: HttpMethod, path: string, body?: Record<string, unknown>) => changeIds.request(request, method, path, body),
    [changeIds, request],
  );
  const waitingText = t(
    "Du wartest im Warteraum auf die Freigabe.",
    "You are waiting in the lobby to be admitted.",
    "Estás esperando en la sala de espera a ser admitido.",
  );

  const { loadParticipants, select } = month;
  const join = useCallback(
    (meeting: MeetingRecord) =>
      run(`join:${meeting.meetingId}`, async () => {
        const rows = await loadParticipants(meeting.meetingId);
        const own = rows.find((row) => row.membershipId === membershipId);
        if (own?.response === "declined") {
          select(meeting.meetingId);
          throw new Error(t("Bitte sage dem Termin zuerst zu.", "Please accept the meeting first.", "Primero acepta la reunión."));
        }
        const entry = decideLobbyEntry(meeting.lobbyEnabled, membershipId, rows);
        if (entry === "wait") return setError(waitingText);
        if (entry === "request") {
          const answer = (await sendChange("POST", `${meetingPath(meeting.meetingId)}/lobby/request`)) as { admissionStatus?: string } | null;
          if (answer?.admissionStatus === "waiting") {
            // The refresh clears the error line, so the waiting text follows it.
            await refresh();
            if (mounted.current) setError(waitingText);
            return;
          }
        }
        setAuthority((await post(`${meetingPath(meeting.meetingId)}/join-authority`, {})) as MeetingAuthority);
      }),
    [run, loadParticipants, membershipId, select, t, waitingText, post, sendChange, meetingPath, refresh, setAuthority],
  );

  const { changeMonth } = month;
  const create = useCallback(
    async (fields: Omit<MeetingCreateFields, "startsAtUtc" | "endsAtUtc">, start: Date, end: Date) => {
      if (busyRef.current !== "") return false;
      if (!(end.getTime() > start.getTime())) {
        setError(t("Die Endzeit muss nach der Startzeit liegen.", "The end must be after the start.", "El final debe ser posterior al inicio."));
        return false;
      }
      setBusy("create");
      setError("");
      let created: MeetingRecord | null = null;
      try {
        const command = commandRef.current!.prepare({
          ...fields,
          startsAtUtc: start.toISOString(),
          endsAtUtc: end.toISOString(),
        });
        created = (await post(base, command)) as MeetingRecord;
        commandRef.current!.complete();
      } catch (failure) {
        fail(failure);
        return false;
      } finally {
        setBusy("");
      }
      const startsAt = new Date(created?.startsAtUtc ?? "");
      const key = Number.isNaN(startsAt.getTime()) ? month.month : meetingMonthKey(startsAt);
      // A new month reloads through the mount effect, which also drops any room: a join waits until
      // that has happened, so the room it opens stays. The same month reloads here.
      if (key !== effectMonth.current) {
        monthShown.current?.done();
        await new Promise<void>((done) => {
          monthShown.current = { key, done };
          changeMonth(key);
        });
      } else void refresh();
      if (!mounted.current) return true;
      if (fields.startImmediately && created?.meetingId) await join(created);
      return true;
    },
    [t, setBusy, post, base, changeMonth, month.month, fail, refresh, join],
  );

  const lifecycle = useCallback(
    async (meeting: MeetingRecord, action: LifecycleAction) => {
      if (
        action === "delete" &&
        !window.confirm(t("Meeting löschen und für alle beenden?", "Delete the meeting and end it for everyone?", "¿Eliminar la reunión y finalizarla para todos?"))
      )
        return;
      await run(`${action}:${meeting.meetingId}`, async () => {
        // The room is gone before the request leaves.
        flushSync(() => setAuthority(null));
        await sendChange("POST", `${meetingPath(meeting.meetingId)}/${action}`);
        await refresh();
      });
    },
    [t, run, setAuthority, sendChange, meetingPath, refresh],
  );

  /** A change of the meeting's people or rooms: sent, then the list and details reload. */
  const change = useCallback(
    (marker: string, method: HttpMethod, path: string, body: Record<string, unknown>) =>
      run(marker, async () => {
        await sendChange(method, path, body);
        await refresh();
      }),
    [run, sendChange, refresh],
  );

  const respond = useCallback(
    (meeting: MeetingRecord, response: MeetingResponse) =>
      change(`respond:${meeting.meetingId}`, "POST", `${meetingPath(meeting.meetingId)}/response`, { response }),
    [change, meetingPath],
  );

  const openCalendar = useCallback(
    (meeting: MeetingRecord) =>
      run(`calendar:${meeting.meetingId}`, async () => {
        await invoke("quorin_workspace_open_calendar", { workspaceId, meetingId: meeting.meetingId });
      }),
    [run, workspaceId],
  );

  const setHandRaised = useCallback(
    (meeting: MeetingRecord, raised: boolean) =>
      change(`hand:${meeting.meetingId}`, "POST", `${meetingPath(meeting.meetingId)}/hand`, { raised }),
    [change, meetingPath],
  );
  const setAdmission = useCallback(
    (meeting: MeetingRecord, member: string, admissionStatus: "admitted" | "rejected") =>
      change(`admission:${member}`, "POST", `${meetingPath(meeting.meetingId)}/lobby/${enc(member)}`, { admissionStatus }),
    [change, meetingPath],
  );
  const invite = useCallback(
    async (meeting: MeetingRecord, member: string) => {
      if (!member) return;
      await change(`participant:${meeting.meetingId}`, "PUT", `${meetingPath(meeting.meetingId)}/participants/${enc(member)}`, {
        role: "attendee",
      });
    },
    [change, meetingPath],
  );
  const removeParticipant = useCallback(
    (meeting: MeetingRecord, member: string) =>
      change(`participant:${meeting.meetingId}`, "DELETE", `${meetingPath(meeting.meetingId)}/participants/${enc(member)}`, {}),
    [change, meetingPath],
  );

  const { setParticipants, setRecordings } = month;
  const participantsRef = useRef(month.participants);
  participantsRef.current = month.participants;
  const recordingsRef = useRef(month.recordings);
  recordingsRef.current = month.recordings;
  const refreshParticipants = useCallback(
    async (meetingId: string) => {
      const answer = await get(`${meetingPath(meetingId)}/participants?limit=100`);
      setParticipants({ ...participantsRef.current, [meetingId]: items(answer) });
    },
    [get, meetingPath, setParticipants],
  );
  const refreshRecordings = useCallback(
    async (meetingId: string) => {
      const answer = await get(`${meetingPath(meetingId)}/recordings?limit=100`);
      setRecordings({ ...recordingsRef.current, [meetingId]: items(answer) });
    },
    [get, meetingPath, setRecordings],
  );

  const startRecording = useCallback(
    async (meeting: MeetingRecord) => {
      const consent = t(
        "Aufzeichnung starten? Bestätige nur, wenn alle Teilnehmer informiert wurden und eingewilligt haben. Quorin speichert die Aufzeichnung 90 Tage.",
        "Start recording? Confirm only when every participant has been informed and has agreed. Quorin keeps the recording for 90 days.",
        "¿Iniciar la grabación? Confirma solo si todos los participantes han sido informados y han dado su consentimiento. Quorin guarda la grabación 90 días.",
      );
      if (!window.confirm(consent)) return;
      await run(`recording:${meeting.meetingId}`, async () => {
        await sendChange("POST", `${meetingPath(meeting.meetingId)}/recordings`, { participantConsentConfirmed: true });
        await refreshRecordings(meeting.meetingId);
      });
    },
    [t, run, sendChange, meetingPath, refreshRecordings],
  );
  const stopRecording = useCallback(
    (meeting: MeetingRecord, recording: MeetingRecording) =>
      run(`recording:${meeting.meetingId}`, async () => {
        await sendChange("POST", `${meetingPath(meeting.meetingId)}/recordings/${enc(recording.recordingId)}/stop`);
        await refreshRecordings(meeting.meetingId);
      }),
    [run, sendChange, meetingPath, refreshRecordings],
  );
  const downloadRecording = useCallback(
    (meeting: MeetingRecord, recording: MeetingRecording) =>
      run(`recording-download:${recording.recordingId}`, async () => {
        const plan = await post(`${meetingPath(meeting.meetingId)}/recordings/${enc(recording.recordingId)}/download-plan`, {});
        const address = checkRecordingPlan(plan, recording.recordingId);
        await invoke("quorin_open_external_url", { url: address });
      }),
    [run, post, meetingPath],
  );

  const setBreakoutDraft = useCallback((meetingId: string, text: string) => {
    setBreakoutDrafts((drafts) => ({ ...drafts, [meetingId]: text }));
  }, []);
  const draftsRef = useRef(breakoutDrafts);
  draftsRef.current = breakoutDrafts;
  const createBreakout = useCallback(
    async (meeting: MeetingRecord) => {
      const name = (draftsRef.current[meeting.meetingId] ?? "").trim();
      if (name.length < 2) return;
      await run(`breakout-create:${meeting.meetingId}`, async () => {
        await sendChange("POST", `${meetingPath(meeting.meetingId)}/breakouts`, { name });
        setBreakoutDraft(meeting.meetingId, "");
        await refresh();
      });
    },
    [run, sendChange, meetingPath, setBreakoutDraft, refresh],
  );
  const setBreakoutStatus = useCallback(
    (meeting: MeetingRecord, room: BreakoutRoom, status: "open" | "closed") =>
      run(`breakout-status:${room.breakoutRoomId}`, async () => {
        await sendChange("PATCH", `${meetingPath(meeting.meetingId)}/breakouts/${enc(room.breakoutRoomId)}`, {
          name: room.name,
          status,
          expectedVersion: room.version,
        });
        const held = authorityRef.current;
        if (status === "closed" && held?.meetingId === meeting.meetingId && held.breakoutRoomId === room.breakoutRoomId)
          setAuthority(null);
        await refresh();
      }),
    [run, sendChange, meetingPath, setAuthority, refresh],
  );
  const assignBreakout = useCallback(
    (meeting: MeetingRecord, member: string, roomId: string) => {
      const path = `${meetingPath(meeting.meetingId)}/breakout-assignments/${enc(member)}`;
      return roomId
        ? change(`breakout-assignment:${member}`, "PUT", path, { breakoutRoomId: roomId })
        : change(`breakout-assignment:${member}`, "DELETE", path, {});
    },
    [change, meetingPath],
  );
  const enterBreakout = useCallback(
    (meeting: MeetingRecord, room: BreakoutRoom) =>
      run(`breakout-join:${room.breakoutRoomId}`, async () => {
        const path = `${meetingPath(meeting.meetingId)}/breakouts/${enc(room.breakoutRoomId)}/join-authority`;
        setAuthority((await post(path, {})) as MeetingAuthority);
      }),
    [run, meetingPath, post, setAuthority],
  );

  const refreshAuthority = useCallback(
    async (callback: (next: MeetingAuthority) => unknown, forceJoin = false) => {
      const held = authorityRef.current;
      if (!held || !base)
        throw new Error(t("Der Meeting-Kontext ist nicht mehr aktiv.", "The meeting context is no longer active.", "El contexto de la reunión ya no está activo."));
      const room = held.breakoutRoomId ? `/breakouts/${enc(held.breakoutRoomId)}` : "";
      const path = `${meetingPath(held.meetingId)}${room}/${forceJoin ? "join-authority" : "renew-authority"}`;
      const next = (await post(path, forceJoin ? {} : { previousToken: held.token })) as MeetingAuthority;
      await callback(next);
      if (authorityRef.current?.token === held.token) setAuthority(next);
      return next;
    },
    [base, t, meetingPath, post, setAuthority],
  );
  const leave = useCallback(() => setAuthority(null), [setAuthority]);

  return useMemo(
    () => ({
      month,
      membershipId,
      members,
      busy,
      error,
      setError,
      authority,
      memberName,
      canManage,
      canCreate: role !== "guest",
      canRespond,
      breakoutDrafts,
      setBreakoutDraft,
      refresh,
      create,
      join,
      lifecycle,
      respond,
      openCalendar,
      setHandRaised,
      setAdmission,
      invite,
      removeParticipant,
      startRecording,
      stopRecording,
      downloadRecording,
      createBreakout,
      setBreakoutStatus,
      assignBreakout,
      enterBreakout,
      refreshParticipants,
      refreshRecordings,
      refreshAuthority,
      leave,
    }),
    [
      month, membershipId, members, busy, error, authority, memberName, canManage, role, canRespond, breakoutDrafts,
      setBreakoutDraft, refresh, create, join, lifecycle, respond, openCalendar, setHandRaised, setAdmission, invite,
      removeParticipant, startRecording, stopRecording, downloadRecording, createBreakout, setBreakoutStatus,
      assignBreakout, enterBreakout, refreshParticipants, refreshRecordings, refreshAuthority, leave,
    ],
  );
}
