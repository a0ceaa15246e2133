import { resetShellDetectionForTests } from "../shell/detect";

export type AnswerFn = (args: Record<string, unknown> | undefined) => unknown;
export type Answer = AnswerFn | string | number | boolean | null | undefined | object;

/** A stand-in for the native host: invoke answers from a table, events are pushed by the test. */
export interface FakeShell {
  calls: { command: string; args?: Record<string, unknown> }[];
  answers: Map<string, Answer>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsOf(command: string): { command: string; args?: Record<string, unknown> }[];
  /** Sends a message into the callback channel passed as a command argument. */
  send(channel: unknown, message: unknown): void;
}

export class Rejection {
  constructor(readonly value: unknown) {}
}

export function installFakeShell(table: Record<string, Answer> = {}): FakeShell {
  const answers = new Map<string, Answer>(Object.entries(table));
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  const channels = new Map<number, (message: unknown) => void>();
  const calls: FakeShell["calls"] = [];
  window.__QUORIN_SHELL__ = {
    async invoke(command, args) {
      calls.push(args === undefined ? { command } : { command, args });
      if (!answers.has(command)) throw `unknown command ${command}`;
      const entry = answers.get(command);
      const value = typeof entry === "function" ? await (entry as (a: unknown) => unknown)(args) : entry;
      if (value instanceof Rejection) throw value.value;
      return value;
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    channel(handler) {
      const id = nextId++;
      channels.set(id, handler);
      return Object.freeze({ __quorinChannel: id });
    },
  };
  resetShellDetectionForTests();
  return {
    calls,
    answers,
    emit(event, payload) {
      for (const entry of [...listeners.values()]) if (entry.event === event) entry.handler(payload);
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    send(channel, message) {
      const id = (channel as { __quorinChannel?: number } | null)?.__quorinChannel;
      const handler = id === undefined ? undefined : channels.get(id);
      if (!handler) throw new Error("no such channel");
      handler(message);
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
  };
}

export function removeFakeShell(): void {
  delete window.__QUORIN_SHELL__;
  resetShellDetectionForTests();
}
