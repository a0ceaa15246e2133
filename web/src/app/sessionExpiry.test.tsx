import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { outboxStorageKey, readPersonalOutbox } from "../messenger/outbox";
import { conversation, fakeMessenger } from "../test/fakeMessenger";
import { installFakeShell, Rejection, removeFakeShell } from "../test/fakeShell";
import { quietShell, renderApp } from "../test/renderApp";

const anna = { authenticated: true, session: { userId: "u1", pseudo: "anna" }, delegations: [] };
const bruno = { authenticated: true, session: { userId: "u2", pseudo: "bruno" }, delegations: [] };
const expiredNotice = "Deine Sitzung ist abgelaufen. Melde dich erneut an, um weiterzumachen.";
const signIn = () => screen.findByRole("button", { name: "Im Browser anmelden" });

/** Anna signed in with two unsent messages; `gone` is the host's answer once her session ended. */
function start(next: object, gone: string) {
  localStorage.setItem(
    outboxStorageKey("u1"),
    JSON.stringify([
      { clientMessageId: "cm-1", conversationId: "c1", body: "Noch offen", createdAtUtc: "2026-12-01T10:00:00Z" },
      { clientMessageId: "cm-2", conversationId: "c1", body: "Auch offen", createdAtUtc: "2026-12-01T10:01:00Z" },
    ]),
  );
  const service = fakeMessenger({ conversations: [conversation("c1", { counterpartDisplayName: "Bea" })], messages: { c1: [] } });
  const host = { user: anna as object, ended: false };
  const shell = installFakeShell({
    ...quietShell,
    auth_status: () => (host.ended ? { authenticated: false } : host.user),
    auth_login: () => {
      host.ended = false;
      host.user = next;
      return next;
    },
    quorin_api_request: (args) => (host.ended ? new Rejection(gone) : (service.shell.quorin_api_request as (a: unknown) => unknown)(args)),
  });
  renderApp();
  return { shell, service, host };
}

const sends = (service: ReturnType<typeof fakeMessenger>) => service.callsTo("POST /api/mobile/messenger/conversations/c1/messages");
const settle = async () => {
  for (let round = 0; round < 5; round += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
};

beforeEach(() => localStorage.clear());
afterEach(() => removeFakeShell());

describe("after the host ended the session", () => {
  test.each([
    ["Die Quorin-Sitzung ist abgelaufen.", "the same user", 2, anna],
    ["Keine gespeicherte Quorin-Sitzung vorhanden.", "another user", 0, bruno],
  ])("%s: the sign-in card with its notice; when %s signs in, messages sent: %s", async (gone, _who, sent, next) => {
    const { shell, service, host } = start(next, gone);
    const composer = await screen.findByRole("textbox", { name: "Nachricht" });
    await settle();
    expect(sends(service)).toHaveLength(0);

    expect(composer).toBeInTheDocument();
    // The frame's pollers are the first to hear the host's answer.
    host.ended = true;
    expect(await screen.findByText(expiredNotice, undefined, { timeout: 20_000 })).toBeInTheDocument();
    await signIn();
    // One more read of the sign-in state, however many requests failed.
    expect(shell.callsOf("auth_status")).toHaveLength(2);
    const kept = readPersonalOutbox(outboxStorageKey("u1")).map((e) => e.clientMessageId);
    expect(kept).toEqual(["cm-1", "cm-2"]);
    const quiet = shell.callsOf("quorin_api_request").length;
    await settle();
    expect(shell.callsOf("quorin_api_request")).toHaveLength(quiet);

    await userEvent.click(await signIn());
    await screen.findByRole("textbox", { name: "Nachricht" });
    expect(screen.queryByText(expiredNotice)).toBeNull();
    // Once: each kept message one time, in the order written.
    await waitFor(() => expect(sends(service)).toHaveLength(sent));
    await settle();
    expect(sends(service).map((call) => call.body.clientMessageId)).toEqual(sent ? kept : []);
    expect(readPersonalOutbox(outboxStorageKey("u1")).map((e) => e.clientMessageId)).toEqual(sent ? [] : kept);
  });

  test.each([
    ["the same user comes back to the account pages", anna, "Mein Konto"],
    ["another user starts in the chats", bruno, "Bea"],
  ])("%s", async (_name, next, shown) => {
    const { host } = start(next, "Die Quorin-Sitzung ist abgelaufen.");
    await screen.findByRole("textbox", { name: "Nachricht" });
    await userEvent.click(screen.getAllByRole("button", { name: /Konto/ })[0]);
    await screen.findByRole("heading", { name: "Mein Konto" });
    host.ended = true;
    await screen.findByText(expiredNotice, undefined, { timeout: 20_000 });
    await userEvent.click(await signIn());
    expect((await screen.findAllByText(shown)).length).toBeGreaterThan(0);
  });
});
