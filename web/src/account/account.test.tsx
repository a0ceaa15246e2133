import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { autostartStorageKey } from "../shell/runtime";
import { LocaleProvider } from "../i18n/locale";
import { DesktopAuthProvider } from "../signin/DesktopAuthProvider";
import { installFakeShell, Rejection, type Answer, type FakeShell } from "../test/fakeShell";
import { quietShell, signedInAnswer } from "../test/renderApp";
import { AccountScreen } from "./AccountScreen";
import { ProducerPairingDialog } from "./ProducerPairingDialog";
import { challengeMinutes } from "./SecurityPage";

const account = {
  userId: "u1",
  pseudo: "anna",
  email: "anna@example.org",
  avatarUrl: "",
  primaryPhoneNumber: "+49 30 1234",
  requiresProfileCompletion: false,
  newsletterEnabled: true,
  missingYouEnabled: false,
  notificationPhoneNumber: "+49 170 1",
  passwordNeedsToBeChanged: false,
  linkedAuthMethods: [{ provider: "email", value: "anna@example.org", label: "anna@example.org", primary: true }],
};

type Route = (body: any) => unknown;

/** The mobile API behind quorin_api_request, by "METHOD path". */
function api(routes: Record<string, Route | object | null>) {
  return (args: Record<string, unknown> | undefined) => {
    const request = args!.request as { method: string; path: string; body?: unknown };
    const key = `${request.method} ${request.path}`;
    if (!(key in routes)) return new Rejection(`no route ${key}`);
    const route = routes[key];
    return typeof route === "function" ? (route as Route)(request.body) : route;
  };
}

function requests(shell: FakeShell) {
  return shell.callsOf("quorin_api_request").map((c) => {
    const r = c.args!.request as { method: string; path: string };
    return `${r.method} ${r.path}`;
  });
}

function renderAccount(table: Record<string, Answer>, session: object = signedInAnswer) {
  const shell = installFakeShell({ ...quietShell, auth_status: session, auth_logout: null, ...table });
  render(
    <LocaleProvider>
      <DesktopAuthProvider>
        <AccountScreen />
      </DesktopAuthProvider>
    </LocaleProvider>,
  );
  return shell;
}


async function openPage(name: string) {
  const buttons = await screen.findAllByRole("button", { name });
  await userEvent.click(buttons[0]);
}

describe("account screen", () => {
  test("loads profile and summary; pages with and without a messaging profile", async () => {
    renderAccount({ quorin_api_request: api({ "GET /api/mobile/account": account }) });
    expect(await screen.findByDisplayValue("+49 30 1234")).toBeInTheDocument();
    expect(screen.getByDisplayValue("@anna")).toBeInTheDocument();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Profil", "Sicherheit", "Benachrichtigungen", "Konto löschen"]);
    expect(screen.getByText("Alle Änderungen gespeichert")).toBeInTheDocument();
  });

  test("with a delegation the messaging profile is the second page", async () => {
    const withDelegation = {
      ...signedInAnswer,
      delegations: [{ producerId: "p1", producerPseudo: "Studio Nord", status: "active", delegationEnabled: true, permissions: { canReadMessages: true } }],
    };
    renderAccount({ quorin_api_request: api({ "GET /api/mobile/account": account }) }, withDelegation);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(5));
    expect(screen.getAllByRole("option")[1]).toHaveTextContent("Nachrichtenprofil");
    await openPage("Nachrichtenprofil");
    const page = screen.getByRole("region", { name: "Nachrichtenprofil" });
    expect(within(page).getByText("Studio Nord", { selector: "strong" })).toBeInTheDocument();
    expect(within(page).getByText("anna@example.org")).toBeInTheDocument();
  });

  test("saving the profile sends the changed name and marks it saved", async () => {
    let pseudo = "anna";
    const shell = renderAccount({
      quorin_api_request: api({
        "GET /api/mobile/account": () => ({ ...account, pseudo }),
        "PATCH /api/mobile/account/pseudo": (body) => {
          pseudo = body.pseudo;
          return {};
        },
      }),
    });
    const field = await screen.findByDisplayValue("@anna");
    const save = screen.getByRole("button", { name: "Änderungen speichern" });
    expect(save).toBeDisabled();
    await userEvent.clear(field);
    await userEvent.type(field, "@bert");
    expect(screen.getByText("Nicht gespeicherte Änderungen")).toBeInTheDocument();
    await userEvent.click(save);
    expect(await screen.findByText("Profil gespeichert.")).toBeInTheDocument();
    expect(requests(shell)).toContain("PATCH /api/mobile/account/pseudo");
    expect(pseudo).toBe("bert");
  });

  test("a picture dialog without a choice only clears the lines; a failing avatar update deletes the upload", async () => {
    const shell = renderAccount({
      quorin_api_request: api({
        "GET /api/mobile/account": account,
        "PATCH /api/mobile/account/avatar": () => new Rejection("Bild abgelehnt"),
        "DELETE /api/mobile/messenger/uploads/images/m9": {},
      }),
      quorin_pick_messenger_image: null,
      quorin_upload_messenger_image: { success: true, media: { mediaId: "m9" } },
    });
    await screen.findByDisplayValue("@anna");
    await userEvent.click(screen.getByRole("button", { name: "Bild auswählen" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Bild auswählen" })).toBeEnabled());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shell.callsOf("quorin_upload_messenger_image")).toHaveLength(0);

    shell.answers.set("quorin_pick_messenger_image", { uploadToken: "tok1", fileName: "a.png" });
    await userEvent.click(screen.getByRole("button", { name: "Bild auswählen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Bild abgelehnt");
    expect(requests(shell)).toContain("DELETE /api/mobile/messenger/uploads/images/m9");
  });
});

describe("security page", () => {
  test("password rules, a failed change empties both fields, the only method cannot be removed", async () => {
    renderAccount({
      quorin_api_request: api({
        "GET /api/mobile/account": account,
        "PATCH /api/mobile/account/password": () => new Rejection("Passwort zu schwach"),
      }),
    });
    await openPage("Sicherheit");
    expect(await screen.findByRole("button", { name: "Entfernen" })).toBeDisabled();
    const [first, second] = [screen.getByLabelText("Neues Passwort"), screen.getByLabelText("Passwort wiederholen")];
    const button = screen.getByRole("button", { name: "Passwort speichern" });
    await userEvent.type(first, "1234567");
    await userEvent.type(second, "1234567");
    expect(button).toBeDisabled();
    await userEvent.type(first, "8");
    expect(screen.getByText("Die Passwörter stimmen nicht überein.")).toBeInTheDocument();
    await userEvent.type(second, "8");
    expect(button).toBeEnabled();
    await userEvent.click(button);
    expect(await screen.findByRole("alert")).toHaveTextContent("Passwort zu schwach");
    expect(first).toHaveValue("");
    expect(second).toHaveValue("");
  });

  test("a method without a label is named by its address, else its provider, in its row and in the removal question", async () => {
    const methods = [
      { provider: "email", value: "anna@example.org", label: "", primary: true },
      { provider: "sso", value: "", primary: false },
    ];
    const shell = renderAccount({
      quorin_api_request: api({ "GET /api/mobile/account": { ...account, linkedAuthMethods: methods }, "DELETE /api/mobile/account/methods": {} }),
    });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await openPage("Sicherheit");
    await screen.findAllByText("sso");
    const rows = [...document.querySelectorAll<HTMLElement>(".account-methods li")];
    expect(rows.map((row) => row.querySelector("strong")?.textContent)).toEqual(["anna@example.org", "sso"]);
    await userEvent.click(within(rows[0]).getByRole("button", { name: "Entfernen" }));
    expect(confirm).toHaveBeenLastCalledWith("Login-Methode „anna@example.org“ wirklich entfernen?");
    expect(requests(shell)).not.toContain("DELETE /api/mobile/account/methods");
    await userEvent.click(within(rows[1]).getByRole("button", { name: "Entfernen" }));
    expect(confirm).toHaveBeenLastCalledWith("Login-Methode „sso“ wirklich entfernen?");
    await waitFor(() => expect(requests(shell)).toContain("DELETE /api/mobile/account/methods"));
  });

  test("linked methods that are no records or name no provider are left out", async () => {
    const methods = [null, "email", { value: "ohne Anbieter" }, ...account.linkedAuthMethods, { provider: "phone", value: "+49 170 3", label: "Telefon 3" }];
    renderAccount({ quorin_api_request: api({ "GET /api/mobile/account": { ...account, linkedAuthMethods: methods } }) });
    await openPage("Sicherheit");
    await screen.findByText("Telefon 3");
    const rows = [...document.querySelectorAll(".account-methods li strong")].map((strong) => strong.textContent);
    expect(rows).toEqual(["anna@example.org", "Telefon 3"]);
  });

  test("deletion blockers that are no text are left out", async () => {
    renderAccount({
      quorin_api_request: api({ "GET /api/mobile/account": account }),
      quorin_account_deletion_status: { operationId: "op1", status: "pending", message: "", completionBlockers: [null, { code: 1 }, "Offene Auszahlung"] },
    });
    await openPage("Konto löschen");
    expect(await screen.findByText("Offene Auszahlung")).toBeInTheDocument();
    expect(document.querySelectorAll(".account-deletion-status li")).toHaveLength(1);
  });

  test.each([
    [20, 1],
    [150, 3],
    [undefined, 1],
  ])("a challenge of %s seconds shows %i minutes", (seconds, minutes) => {
    expect(challengeMinutes(seconds)).toBe(minutes);
  });

  test("linking a phone: code request, its hint, verification", async () => {
    const shell = renderAccount({
      quorin_api_request: api({
        "GET /api/mobile/account": account,
        "POST /api/mobile/account/methods/phone/start": { destination: "+49 170 2", expiresInSeconds: 150 },
        "POST /api/mobile/account/methods/phone/verify": { message: "Telefon verknüpft." },
      }),
    });
    await openPage("Sicherheit");
    await userEvent.click(await screen.findByRole("button", { name: "Telefon" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Neue Telefonnummer" }), " +49 170 2 ");
    await userEvent.click(screen.getByRole("button", { name: "Code anfordern" }));
    expect(await screen.findByText("Code für +49 170 2; gültig für ungefähr 3 Minuten.")).toBeInTheDocument();
    expect(screen.getByText("Bestätigungscode wurde gesendet.")).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText(/^Bestätigungscode/), "123456");
    await userEvent.click(screen.getByRole("button", { name: "Code bestätigen" }));
    expect(await screen.findByText("Login-Methode wurde verknüpft.")).toBeInTheDocument();
    expect(screen.getByText("Telefon verknüpft.")).toBeInTheDocument();
    const verify = shell.callsOf("quorin_api_request").map((c) => c.args!.request as { path: string; body?: unknown }).find((r) => r.path.endsWith("/phone/verify"));
    expect(verify!.body).toEqual({ phoneNumber: "+49 170 2", code: "123456" });
  });
});

describe("deletion page", () => {
  test("the confirmation word must match exactly; a request signs out", async () => {
    const shell = renderAccount({
      quorin_api_request: api({ "GET /api/mobile/account": account }),
      quorin_account_deletion_status: { operationId: "op1", status: "", message: "Vorgang läuft" },
      quorin_delete_account: { operationId: "op2", status: "pending", message: "Angenommen", completionBlockers: [] },
    });
    await openPage("Konto löschen");
    expect(await screen.findByText("Löschstatus: angenommen")).toBeInTheDocument();
    expect(screen.getByText("Vorgangsreferenz: op1")).toBeInTheDocument();
    expect(document.querySelector(".account-deletion-status ul")).toBeNull();
    const field = screen.getByLabelText("Zur Bestätigung LÖSCHEN eingeben");
    const button = screen.getByRole("button", { name: "Kontolöschung anfragen" });
    for (const word of ["LÖSCHEN ", "löschen"]) {
      await userEvent.clear(field);
      await userEvent.type(field, word);
      expect(button).toBeDisabled();
    }
    await userEvent.clear(field);
    await userEvent.type(field, "LÖSCHEN");
    await userEvent.click(button);
    await waitFor(() => expect(shell.callsOf("auth_logout")).toHaveLength(1));
    expect(shell.callsOf("quorin_delete_account")).toHaveLength(1);
  });

  test("a failed request keeps the user signed in and shows its text", async () => {
    const shell = renderAccount({
      quorin_api_request: api({ "GET /api/mobile/account": account }),
      quorin_delete_account: new Rejection("Löschbeleg konnte nicht gespeichert werden."),
    });
    await openPage("Konto löschen");
    await userEvent.type(await screen.findByLabelText("Zur Bestätigung LÖSCHEN eingeben"), "LÖSCHEN");
    await userEvent.click(screen.getByRole("button", { name: "Kontolöschung anfragen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Löschbeleg konnte nicht gespeichert werden.");
    expect(shell.callsOf("auth_logout")).toHaveLength(0);
  });
});

describe("notification settings", () => {
  const base = {
    quorin_get_native_push_preferences: { messagePreviewEnabled: false },
    quorin_notification_permission: "granted",
    quorin_notification_test: null,
  };

  test("first run switches autostart on; previews end as the server stored them; e-mail preferences save", async () => {
    let enabled = false;
    const shell = renderAccount({
      ...base,
      "plugin:autostart|is_enabled": () => enabled,
      "plugin:autostart|enable": () => {
        enabled = true;
        return null;
      },
      quorin_update_native_push_preferences: { messagePreviewEnabled: false },
      quorin_api_request: api({ "GET /api/mobile/account": account, "PATCH /api/mobile/account/preferences": {} }),
    });
    await openPage("Benachrichtigungen");
    const autostart = await screen.findByRole("switch", { name: "Quorin bei der Anmeldung automatisch starten" });
    await waitFor(() => expect(autostart).toBeChecked());
    expect(localStorage.getItem(autostartStorageKey)).toBe("enabled");

    const preview = screen.getByRole("switch", { name: "Nachrichtentext in Mitteilungen anzeigen" });
    await waitFor(() => expect(preview).toBeEnabled());
    await userEvent.click(preview);
    expect(await screen.findByText("Nachrichtenvorschauen sind auf diesem Gerät deaktiviert.")).toBeInTheDocument();
    expect(preview).not.toBeChecked();
    expect(shell.callsOf("quorin_update_native_push_preferences")[0].args).toEqual({ request: { messagePreviewEnabled: true } });

    await userEvent.click(screen.getByRole("switch", { name: "„Wir vermissen dich“-Hinweise" }));
    await userEvent.click(screen.getByRole("button", { name: "Präferenzen speichern" }));
    expect(await screen.findByText("Änderung gespeichert.")).toBeInTheDocument();
    const patch = shell.callsOf("quorin_api_request").map((c) => c.args!.request as { path: string; body?: unknown }).find((r) => r.path.endsWith("/preferences"));
    expect(patch!.body).toEqual({ newsletterEnabled: true, missingYouEnabled: true });

    await userEvent.click(screen.getByRole("button", { name: "Test-Mitteilung anzeigen" }));
    expect(await screen.findByText(/Test-Mitteilung an das System übergeben/)).toBeInTheDocument();
    expect(shell.callsOf("quorin_notification_test")[0].args).toEqual({ title: "Quorin Test", body: "Dies ist deine Test-Mitteilung." });
  });

  test("switching autostart off when the system keeps it returns the switch and names the failure", async () => {
    localStorage.setItem(autostartStorageKey, "enabled");
    renderAccount({ ...base, "plugin:autostart|disable": null, quorin_api_request: api({ "GET /api/mobile/account": account }) });
    await openPage("Benachrichtigungen");
    const autostart = await screen.findByRole("switch", { name: "Quorin bei der Anmeldung automatisch starten" });
    await waitFor(() => expect(autostart).toBeEnabled());
    await userEvent.click(autostart);
    expect(await screen.findByText("Der Autostart konnte nicht geändert werden: Der Autostart wurde vom Betriebssystem nicht deaktiviert.")).toBeInTheDocument();
    expect(autostart).toBeChecked();
  });

  test("an unknown permission answer shows the read error; two quick refreshes read once; buttons wait for the summary", async () => {
    let release: () => void = () => undefined;
    const shell = renderAccount({
      ...base,
      quorin_notification_permission: () => new Promise((resolve) => (release = () => resolve("maybe"))),
      quorin_api_request: api({ "GET /api/mobile/account": () => new Promise(() => undefined) }),
    });
    await openPage("Benachrichtigungen");
    expect(screen.getByRole("button", { name: "Präferenzen speichern" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Nummer speichern" })).toBeDisabled();
    await waitFor(() => expect(shell.callsOf("quorin_notification_permission")).toHaveLength(1));
    act(() => window.dispatchEvent(new Event("focus")));
    act(() => window.dispatchEvent(new Event("focus")));
    expect(shell.callsOf("quorin_notification_permission")).toHaveLength(1);
    await act(async () => release());
    expect(await screen.findByText("Der Mitteilungsstatus konnte nicht gelesen werden. Bitte erneut prüfen.")).toBeInTheDocument();
  });
});

test.each([
  ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Hinweise werden vom Desktop angezeigt."],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Hinweise werden durch macOS oder Windows angezeigt."],
])("the notification settings name the system that shows the notices (%s)", async (agent, text) => {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
  renderAccount({
    quorin_get_native_push_preferences: { messagePreviewEnabled: false },
    quorin_notification_permission: "granted",
    quorin_api_request: api({ "GET /api/mobile/account": account }),
  });
  await openPage("Benachrichtigungen");
  expect(await screen.findByText(new RegExp(`^${text}`))).toBeInTheDocument();
  vi.restoreAllMocks();
});

describe("producer pairing", () => {
  function renderDialog(redeem: Answer) {
    const onClose = vi.fn();
    const shell = installFakeShell({
      ...quietShell,
      auth_status: signedInAnswer,
      quorin_api_request: api({ "POST /api/mobile/producer-delegations/pairing-challenges/p_1/c-2/redeem": redeem as object }),
    });
    render(
      <LocaleProvider>
        <DesktopAuthProvider>
          <ProducerPairingDialog producerId="p_1" challengeId="c-2" onClose={onClose} />
        </DesktopAuthProvider>
      </LocaleProvider>,
    );
    return { shell, onClose };
  }

  test.each([
    [{ success: false }, "Das Nachrichtenprofil konnte nicht verknüpft werden."],
    [{ message: "Abgelaufen" }, "Abgelaufen"],
    [{ success: false, message: "Schon verknüpft" }, "Schon verknüpft"],
  ])("a refused redeem %j shows %s and stays open", async (answer, text) => {
    const { onClose } = renderDialog(() => answer);
    await userEvent.click(screen.getByRole("button", { name: "Nachrichtenprofil verknüpfen" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(onClose).not.toHaveBeenCalled();
  });

  test("while the redeem runs nothing closes; success re-reads the session and closes", async () => {
    let resolve: (v: unknown) => void = () => undefined;
    const { shell, onClose } = renderDialog(() => new Promise((r) => (resolve = r)));
    expect(screen.getByRole("dialog", { name: "Nachrichtenprofil verknüpfen" })).toBeInTheDocument();
    await waitFor(() => expect(shell.callsOf("auth_status").length).toBeGreaterThan(0));
    const reads = shell.callsOf("auth_status").length;
    await userEvent.click(screen.getByRole("button", { name: "Nachrichtenprofil verknüpfen" }));
    expect(screen.getByRole("button", { name: "Wird verknüpft …" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Abbrechen" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Dialog schließen" })).toBeDisabled();
    await act(async () => resolve({ success: true }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(shell.callsOf("auth_status").length).toBe(reads + 1);
    const redeem = shell.callsOf("quorin_api_request")[0].args!.request;
    expect(redeem).toEqual({ method: "POST", path: "/api/mobile/producer-delegations/pairing-challenges/p_1/c-2/redeem", body: {} });
  });
});

