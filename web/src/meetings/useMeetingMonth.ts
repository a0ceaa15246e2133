// The month of meetings one area shows: the list, the selected meeting's details and a linked meeting.
import { useCallback, useEffect, useRef, useState } from "react";
import { records } from "../api/records";
import type { BreakoutState, MeetingParticipant, MeetingRecord, MeetingRecording } from "./model";
import { meetingMonthKey, meetingMonthWindow } from "./model";

type ListAnswer<T> = { items?: T[] } | null | undefined;

export interface MeetingMonthOptions {
  base: string;
  get: (path: string) => Promise<unknown>;
  channelId?: string | null;
  highlightedMeetingId?: string | null;
}

export interface MeetingMonth {
  month: string;
  changeMonth: (key: string) => void;
  meetings: MeetingRecord[];
  participants: Record<string, MeetingParticipant[]>;
  recordings: Record<string, MeetingRecording[]>;
  breakouts: Record<string, BreakoutState>;
  selectedId: string | null;
  select: (meetingId: string | null) => void;
  detailsBusy: boolean;
  detailsError: unknown;
  linkError: unknown;
  load: () => Promise<void>;
  loadParticipants: (meetingId: string) => Promise<MeetingParticipant[]>;
  setParticipants: (next: Record<string, MeetingParticipant[]>) => void;
  setRecordings: (next: Record<string, MeetingRecording[]>) => void;
}

/** The records of a list answer; an absent list, and entries that are no records, are left out. */
export function items<T>(answer: unknown): T[] {
  return records<T>((answer as ListAnswer<T>)?.items);
}

function breakoutState(answer: unknown): BreakoutState {
  const value = (answer ?? {}) as Partial<BreakoutState>;
  return { rooms: records(value.rooms), assignments: records(value.assignments) };
}

export function useMeetingMonth({ base, get, channelId, highlightedMeetingId }: MeetingMonthOptions): MeetingMonth {
  const contextKey = `${base}|${channelId ?? ""}`;
  const [month, setMonth] = useState(() => meetingMonthKey());
  const [meetings, setMeetings] = useState<MeetingRecord[]>([]);
  const [participants, setParticipants] = useState<Record<string, MeetingParticipant[]>>({});
  const [recordings, setRecordings] = useState<Record<string, MeetingRecording[]>>({});
  const [breakouts, setBreakouts] = useState<Record<string, BreakoutState>>({});
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [detailsBusy, setDetailsBusy] = useState(false);
  const [detailsError, setDetailsError] = useState<unknown>(null);
  const [linkError, setLinkError] = useState<unknown>(null);

  const contextRef = useRef(contextKey);
  const listGeneration = useRef(0);
  const detailsGeneration = useRef(0);
  const selectedRef = useRef<string | null>(null);
  const monthRef = useRef(month);
  const mounted = useRef(true);
  const getRef = useRef(get);
  getRef.current = get;
  monthRef.current = month;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new context starts empty; answers for the old one are dropped.
  useEffect(() => {
    contextRef.current = contextKey;
    setMeetings([]);
    setParticipants({});
    setRecordings({});
    setBreakouts({});
    setSelectedId(null);
    selectedRef.current = null;
    setLinkError(null);
    setDetailsError(null);
    setDetailsBusy(false);
    return () => {
      listGeneration.current += 1;
      detailsGeneration.current += 1;
    };
  }, [contextKey]);

  const loadDetails = useCallback(
    async (meetingId: string) => {
      const key = contextRef.current;
      const generation = ++detailsGeneration.current;
      const current = () =>
        mounted.current && contextRef.current === key && detailsGeneration.current === generation;
      setDetailsBusy(true);
      setDetailsError(null);
      const path = `${base}/${encodeURIComponent(meetingId)}`;
      try {
        const [people, records, rooms] = await Promise.all([
          getRef.current(`${path}/participants?limit=100`),
          getRef.current(`${path}/recordings?limit=100`),
          getRef.current(`${path}/breakouts`),
        ]);
        if (!current() || selectedRef.current !== meetingId) return;
        setParticipants((map) => ({ ...map, [meetingId]: items<MeetingParticipant>(people) }));
        setRecordings((map) => ({ ...map, [meetingId]: items<MeetingRecording>(records) }));
        setBreakouts((map) => ({ ...map, [meetingId]: breakoutState(rooms) }));
      } catch (error) {
        if (current()) setDetailsError(error);
      } finally {
        if (current()) setDetailsBusy(false);
      }
    },
    [base],
  );

  useEffect(() => {
    if (!base || !selectedId) {
      detailsGeneration.current += 1;
      setDetailsBusy(false);
      setDetailsError(null);
      return;
    }
    void loadDetails(selectedId);
  }, [base, selectedId, loadDetails]);

  const load = useCallback(async () => {
    if (!base) return;
    const key = contextRef.current;
    const generation = ++listGeneration.current;
    const window = meetingMonthWindow(month);
    const query = new URLSearchParams({ fromUtc: window.fromUtc, toUtc: window.toUtc });
    if (channelId) query.append("channelId", channelId);
    const answer = await getRef.current(`${base}/window?${query.toString()}`);
    if (!mounted.current || contextRef.current !== key || listGeneration.current !== generation) return;
    const list = items<MeetingRecord>(answer);
    setMeetings(list);
    const selected = selectedRef.current;
    if (selected && list.some((m) => m.meetingId === selected)) await loadDetails(selected);
  }, [base, month, channelId, loadDetails]);

  const select = useCallback((meetingId: string | null) => {
    selectedRef.current = meetingId;
    setSelectedId(meetingId);
  }, []);

  const changeMonth = useCallback((key: string) => {
    meetingMonthWindow(key);
    listGeneration.current += 1;
    detailsGeneration.current += 1;
    selectedRef.current = null;
    setSelectedId(null);
    setMeetings([]);
    setLinkError(null);
    setMonth(key);
  }, []);

  const loadParticipants = useCallback(
    async (meetingId: string) => {
      const key = contextRef.current;
      const list = items<MeetingParticipant>(
        await getRef.current(`${base}/${encodeURIComponent(meetingId)}/participants?limit=100`),
      );
      if (mounted.current && contextRef.current === key) setParticipants((map) => ({ ...map, [meetingId]: list }));
      return list;
    },
    [base],
  );

  // A meeting opened from a link: its month is shown and it is selected.
  useEffect(() => {
    setLinkError(null);
    if (!highlightedMeetingId || !base) return;
    let live = true;
    const key = contextKey;
    const current = () => live && mounted.current && contextRef.current === key;
    getRef.current(`${base}/${encodeURIComponent(highlightedMeetingId)}`).then(
      (answer) => {
        if (!current()) return;
        const meeting = answer as MeetingRecord;
        const start = new Date(meeting?.startsAtUtc ?? "");
        if (!Number.isNaN(start.getTime())) {
          const key = meetingMonthKey(start);
          if (key !== monthRef.current) changeMonth(key);
        }
        select(meeting?.meetingId ?? highlightedMeetingId);
      },
      (error) => {
        if (current()) setLinkError(error);
      },
    );
    return () => {
      live = false;
    };
  }, [highlightedMeetingId, base, contextKey, changeMonth, select]);

  return {
    month,
    changeMonth,
    meetings,
    participants,
    recordings,
    breakouts,
    selectedId,
    select,
    detailsBusy,
    detailsError,
    linkError,
    load,
    loadParticipants,
    setParticipants,
    setRecordings,
  };
}
