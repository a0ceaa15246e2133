import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, test, vi } from "vitest";
import { installFakeShell } from "../test/fakeShell";
import { quietShell, renderApp, signedInAnswer } from "../test/renderApp";

const failing = vi.hoisted(() => ({ chats: true }));

vi.mock("./sectionPanels", async (original) => ({
  ...(await original<typeof import("./sectionPanels")>()),
  MessengerScreen: () => {
    if (failing.chats) throw new TypeError("Cannot read properties of undefined (reading 'startsWith')");
    return <p>Chats bereit</p>;
  },
}));

afterEach(() => vi.restoreAllMocks());

test("a screen that throws shows its text in the frame; the dock, other screens and the retry work", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  installFakeShell({ ...quietShell, auth_status: signedInAnswer });
  renderApp();
  expect(await screen.findByRole("alert")).toHaveTextContent("Die Chats konnten nicht angezeigt werden.");
  expect(screen.getByRole("navigation", { name: "Hauptbereiche" })).toBeInTheDocument();

  await userEvent.click(screen.getByRole("button", { name: "Konto" }));
  expect(await screen.findByRole("heading", { name: "Mein Konto" })).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Chats" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("Die Chats konnten nicht angezeigt werden.");

  failing.chats = false;
  await userEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
  expect(await screen.findByText("Chats bereit")).toBeInTheDocument();
});
