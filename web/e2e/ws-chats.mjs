// Browser checks of the workspace chats area on the ws-chats fixture: a message held back by a failing
// API survives a reload and keeps its request id, a refused one waits for "Erneut versuchen", and
// screenshots of the rail, the conversation and the new-chat dialog in both themes and two sizes; a
// conversation of 5,000 messages keeps the scroll anchor's rules while it renders only rows near the view.
import { join } from "node:path";
import { checkMessageListKeys } from "./lib/keyboard.mjs";
import { readerScroll } from "./lib/reader.mjs";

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

  await check("chats: the conversation is one tab stop, the arrows move between messages, Control+End reaches the composer", async () => {
    const { context, page, problems } = await open();
    await openBen(page);
    await checkMessageListKeys(page, assert, {
      before: 'section[aria-label="Ben Ortiz"] header button',
      list: 'ol[aria-label="Nachrichten"]',
      item: "li[data-window-key]",
      composer: "[data-quorin-chat-composer] textarea",
    });
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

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

  await check("chats: two messages written offline arrive in order after the first one's send fails once", async () => {
    const { context, page, problems } = await open();
    await openBen(page);
    await context.setOffline(true);
    await write(page, "Erstens: Schlüssel holen.");
    await write(page, "Zweitens: Tor aufschließen.");
    await page.getByText("Lokal gespeichert. Wird automatisch gesendet.").nth(1).waitFor();
    await page.evaluate(() => sessionStorage.setItem("wsChatsFailOnce", "503"));
    await context.setOffline(false);
    await page.locator(".conversation-bubble", { hasText: "Zweitens: Tor aufschließen." }).waitFor({ timeout: 30_000 });
    await page.getByText("Lokal gespeichert. Wird automatisch gesendet.").waitFor({ state: "detached" });
    const { requests, accepted } = await page.evaluate(() => JSON.parse(sessionStorage.getItem("wsChatsState")));
    const tried = requests.filter((r) => r.method === "POST" && r.path.endsWith("/messages")).map((r) => r.body.text);
    assert(
      JSON.stringify(tried) === JSON.stringify(["Erstens: Schlüssel holen.", "Erstens: Schlüssel holen.", "Zweitens: Tor aufschließen."]),
      `the second waits for the first: ${JSON.stringify(tried)}`,
    );
    const arrived = accepted.map((m) => m.text);
    assert(JSON.stringify(arrived) === JSON.stringify(["Erstens: Schlüssel holen.", "Zweitens: Tor aufschließen."]), `arrival order: ${JSON.stringify(arrived)}`);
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

  await check("chats: 5,000 messages page in with the first visible message kept, follow the end and render only near the view", async () => {
    const { context, page, problems } = await open();
    await page.evaluate(() => sessionStorage.setItem("wsChatsLong", "5000"));
    await page.reload({ waitUntil: "load" });
    await page.getByRole("button", { name: /Langzeitarchiv/ }).first().click();
    const list = page.locator(".conversation-messages");
    await list.locator('[data-message-id="l-05000"]').waitFor();
    // The first visible message, or the given one, with its offset from the list's top.
    const metrics = (id = null) =>
      page.evaluate((id) => {
        const element = document.querySelector(".conversation-messages");
        const top = element.getBoundingClientRect().top;
        const all = [...element.querySelectorAll("[data-message-id]")];
        const first = id ? all.find((m) => m.getAttribute("data-message-id") === id) : all.find((m) => m.getBoundingClientRect().bottom > top);
        return {
          distance: element.scrollHeight - element.scrollTop - element.clientHeight,
          rendered: element.querySelectorAll("[data-message-id]").length,
          first: first?.getAttribute("data-message-id") ?? null,
          offset: first ? first.getBoundingClientRect().top - top : null,
          reads: window.wsChatsLong.newestReads,
        };
      }, id);
    const settled = async (id = null) => {
      // Two frames: the window and the anchor settle within the frame after a change.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return metrics(id);
    };
    await page.waitForFunction(() => {
      const element = document.querySelector(".conversation-messages");
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 1;
    });
    const older = page.getByRole("button", { name: "Ältere Nachrichten laden" });
    for (let pageNumber = 2; pageNumber <= 50; pageNumber += 1) {
      await readerScroll(list, 0);
      const before = await settled();
      await older.click();
      // The page lands above the reader: the list scrolls down by its height to keep the view.
      await page.waitForFunction(() => document.querySelector(".conversation-messages").scrollTop > 0);
      const after = await settled(before.first);
      assert(after.first === before.first, `page ${pageNumber}: ${before.first} is no longer rendered`);
      assert(Math.abs(after.offset - before.offset) <= 2, `page ${pageNumber}: offset ${before.offset} → ${after.offset}`);
      assert(after.rendered < 200, `page ${pageNumber}: ${after.rendered} rows rendered`);
    }
    await older.waitFor({ state: "detached" });
    await readerScroll(list, 0);
    await page.waitForFunction(() => document.querySelector('.conversation-messages [data-message-id="l-00001"]'));

    // Within 80 px of the end the list follows a new message from someone else.
    await readerScroll(list, { fromEnd: 0 });
    await page.waitForFunction(() => {
      const element = document.querySelector(".conversation-messages");
      return element.querySelector('[data-message-id="l-05000"]') && element.scrollHeight - element.scrollTop - element.clientHeight <= 1;
    });
    await readerScroll(list, { fromEnd: 79 });
    await page.evaluate(() => window.wsChatsLong.push("Neu, während ich fast unten bin."));
    await list.locator(".conversation-bubble", { hasText: "Neu, während ich fast unten bin." }).waitFor({ timeout: 10_000 });
    await page.waitForFunction(() => {
      const element = document.querySelector(".conversation-messages");
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 1;
    });

    // Further up, the first visible message stays where it was while a message arrives.
    await readerScroll(list, { fromEnd: 2_000 });
    const reading = await settled();
    await page.evaluate(() => window.wsChatsLong.push("Neu, während ich weiter oben lese."));
    await page.waitForFunction((reads) => window.wsChatsLong.newestReads > reads + 1, reading.reads, { timeout: 15_000 });
    const kept = await settled(reading.first);
    assert(kept.first === reading.first && Math.abs(kept.offset - reading.offset) <= 2, `kept ${JSON.stringify(reading)} → ${JSON.stringify(kept)}`);
    assert(kept.distance > 1_000, `stayed up: ${kept.distance}`);

    // Sending asks the list for its end again.
    await write(page, "Meine Antwort ganz unten.");
    await list.locator(".conversation-bubble", { hasText: "Meine Antwort ganz unten." }).waitFor({ timeout: 15_000 });
    await page.waitForFunction(() => {
      const element = document.querySelector(".conversation-messages");
      return element.scrollHeight - element.scrollTop - element.clientHeight <= 1;
    });
    const end = await settled();
    assert(end.rendered < 200, `${end.rendered} rows rendered at the end`);
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await page.evaluate(() => sessionStorage.removeItem("wsChatsLong"));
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
        const view = await page.locator(".conversations-view").boundingBox();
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
