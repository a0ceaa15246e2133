// Browser checks of the workspace chats area on the ws-chats fixture: a message held back by a failing
// API survives a reload and keeps its request id, a refused one waits for "Erneut versuchen", and
// screenshots of the rail, the conversation and the new-chat dialog in both themes and two sizes.
import { join } from "node:path";

export async function chatsAreaChecks({ openPage, check, assert, results }) {
  const open = ({ theme = "light", size = { width: 1440, height: 900 } } = {}) =>
    openPage({ shell: { signedIn: true }, fixture: "ws-chats", theme, size });
  const posts = (page, text) =>
    page
      .evaluate(() => sessionStorage.getItem("wsChatsState"))
      .then((json) => JSON.parse(json).requests.filter((r) => r.method === "POST" && r.path.endsWith("/messages") && r.body.text === text));
  const setFailure = (page, status) =>
    page.evaluate((value) => (value ? sessionStorage.setItem("wsChatsFail", value) : sessionStorage.removeItem("wsChatsFail")), status);
  const openBen = async (page) => {
    await page.getByRole("button", { name: /Ben Ortiz/ }).first().click();
    await page.getByText("Dann gehen wir sie morgen durch.").waitFor();
  };
  const write = async (page, text) => {
    const field = page.getByRole("textbox", { name: "Nachricht schreiben" });
    await field.fill(text);
    await field.press("Enter");
  };

  await check("chats: a message held back by a failing API survives a reload and keeps its request id", async () => {
    const { context, page, problems } = await open();
    await openBen(page);
    await setFailure(page, "503");
    await write(page, "Ich bringe die Protokolle mit.");
    await page.getByText("Lokal gespeichert. Wird automatisch gesendet.").waitFor();
    await page.screenshot({ path: join(results, "ws-chats-pending.png") });
    const failed = await posts(page, "Ich bringe die Protokolle mit.");
    assert(failed.length >= 1, "the post was tried");
    await page.reload({ waitUntil: "load" });
    await openBen(page);
    await page.getByText("Lokal gespeichert. Wird automatisch gesendet.").waitFor();
    await setFailure(page, null);
    await page.locator(".conversation-bubble", { hasText: "Ich bringe die Protokolle mit." }).waitFor({ timeout: 30_000 });
    await page.getByText("Lokal gespeichert. Wird automatisch gesendet.").waitFor({ state: "detached" });
    const all = await posts(page, "Ich bringe die Protokolle mit.");
    assert(all.length > failed.length, `delivered after the reload: ${JSON.stringify(all)}`);
    assert(all.every((r) => r.body.clientRequestId === all[0].body.clientRequestId), "every attempt keeps the id");
    assert(all.every((r) => r.body.expectedMembershipId === "m-1"), "sender membership");
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  await check("chats: a refused message waits as refused until 'Erneut versuchen'", async () => {
    const { context, page, problems } = await open();
    await openBen(page);
    await setFailure(page, "422");
    await write(page, "Bitte freigeben.");
    const refused = page.getByText("Senden abgelehnt. Bitte prüfen.");
    await refused.waitFor();
    await page.screenshot({ path: join(results, "ws-chats-refused.png") });
    await setFailure(page, null);
    await page.getByRole("button", { name: "Erneut versuchen" }).click();
    await page.locator(".conversation-bubble", { hasText: "Bitte freigeben." }).waitFor();
    await refused.waitFor({ state: "detached" });
    const all = await posts(page, "Bitte freigeben.");
    assert(all.every((r) => r.body.clientRequestId === all[0].body.clientRequestId), "the retry keeps the id");
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  for (const theme of ["light", "dark"]) {
    for (const size of [{ width: 1440, height: 900 }, { width: 420, height: 640 }]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`chats screenshots ${tag}`, async () => {
        const { context, page, problems } = await open({ theme, size });
        await page.getByRole("button", { name: /Wartung Umspannwerk/ }).waitFor();
        await page.getByLabel("3 ungelesen").waitFor();
        await page.screenshot({ path: join(results, `ws-chats-rail-${tag}.png`) });
        await openBen(page);
        await page.getByText("schreibt …").waitFor();
        // The conversation opens at its newest message.
        await page.waitForFunction(() => {
          const list = document.querySelector(".conversation-messages");
          return list && list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
        }, null, { timeout: 5_000 });
        const view = await page.locator(".conversation-view").boundingBox();
        assert(view && view.x >= 0 && view.x + view.width <= size.width + 1, "the conversation fits the window");
        await page.screenshot({ path: join(results, `ws-chats-view-${tag}.png`) });
        if (size.width < 600) await page.getByRole("button", { name: "Zurück zu Unterhaltungen" }).click();
        await page.getByRole("button", { name: "Neue Unterhaltung" }).click();
        const dialog = page.getByRole("dialog", { name: "Neue Unterhaltung" });
        await dialog.getByLabel("Gruppenchat").check();
        await dialog.getByLabel("Gruppenname").fill("Netzplanung");
        await dialog.getByLabel("Cleo Brandt").check();
        await dialog.getByLabel("Eva Lind").check();
        await page.screenshot({ path: join(results, `ws-chats-dialog-${tag}.png`) });
        await dialog.getByRole("button", { name: "Chat starten" }).click();
        await page.getByRole("heading", { name: "Netzplanung" }).waitFor();
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
  }
}
