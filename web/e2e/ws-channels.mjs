// Browser checks of the workspace channel pane on the ws-channels fixture: offline send and recovery,
// a thread, two reaction views of one message, and screenshots in both themes and two sizes.
import { join } from "node:path";
import { poorContrasts } from "./lib/contrast.mjs";
import { colouredEmojiPixels } from "./lib/emoji.mjs";
import { checkMessageListKeys } from "./lib/keyboard.mjs";

export async function channelPaneChecks({ openPage, check, assert, results }) {
  const open = ({ theme = "light", size = { width: 1440, height: 900 }, harness = {} } = {}) =>
    openPage({ shell: { signedIn: true }, fixture: "ws-channels", globals: { __wsHarness: harness }, theme, size });
  const posts = (page) =>
    page.evaluate(() => JSON.stringify(window.__wsRequests.filter((r) => r.method === "POST" && r.path.endsWith("/messages")))).then(JSON.parse);

  await check("channel pane: an offline message waits and is delivered when the connection returns", async () => {
    const { context, page, problems } = await open();
    await page.getByRole("button", { name: /allgemein/ }).first().click();
    await page.getByText("Wer übernimmt die Abstimmung").waitFor();
    await context.setOffline(true);
    const field = page.getByRole("textbox", { name: "Nachricht an #allgemein" });
    await field.fill("Ich übernehme das.");
    await field.press("Enter");
    await page.getByText("Wartet auf Verbindung").waitFor();
    assert((await field.inputValue()) === "", "the draft is emptied once the row is stored");
    await page.screenshot({ path: join(results, "ws-channel-offline.png") });
    await context.setOffline(false);
    await page.getByText("Wartet auf Verbindung").waitFor({ state: "detached", timeout: 15_000 });
    const sent = await posts(page);
    const delivered = sent.filter((r) => r.body.text === "Ich übernehme das.");
    assert(delivered.length >= 1, `delivered: ${JSON.stringify(sent)}`);
    assert(delivered.every((r) => r.body.clientRequestId === delivered[0].body.clientRequestId), "every attempt keeps the id");
    assert(delivered[0].body.expectedMembershipId === "m-1", "sender membership");
    await page.locator("article", { hasText: "Ich übernehme das." }).waitFor();
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  await check("channel pane: a thread shows its replies and takes a new one", async () => {
    const { context, page, problems } = await open();
    await page.getByRole("button", { name: /allgemein/ }).first().click();
    await page.locator("article", { hasText: "Checkliste in den Thread" }).getByRole("button", { name: "Thread öffnen" }).click();
    await page.getByText("Passt, ich ergänze die Kontakte.").waitFor();
    await page.getByRole("textbox", { name: "Im Thread antworten" }).fill("Kontakte sind drin.");
    await page.getByRole("button", { name: "Antwort senden" }).click();
    await page.locator(".workspace-thread-replies article", { hasText: "Kontakte sind drin." }).waitFor();
    const reply = (await posts(page)).find((r) => r.body.text === "Kontakte sind drin.");
    assert(reply?.body.parentMessageId === "msg-2", `reply: ${JSON.stringify(reply)}`);
    await page.getByRole("textbox", { name: "Im Thread antworten" }).press("Escape");
    await page.getByRole("button", { name: "Thread öffnen", expanded: false }).first().waitFor();
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  await check("channel pane: Enter on a channel moves focus to it; the timeline and a thread are one tab stop each", async () => {
    const { context, page, problems } = await open();
    await page.getByRole("button", { name: /allgemein/ }).first().focus();
    await page.keyboard.press("Enter");
    await page.getByText("Wer übernimmt die Abstimmung").waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === "H2" && document.activeElement.textContent.includes("allgemein"));
    const composer = "[data-quorin-chat-composer] textarea";
    await checkMessageListKeys(page, assert, { before: '[aria-label="Channel-Ansicht"] button[aria-pressed="true"]', list: "ol.workspace-message-list", item: "article[data-message-id]", composer });
    await page.locator("article", { hasText: "Die Wartung am Umspannwerk" }).getByRole("button", { name: "Thread öffnen" }).click();
    await page.getByText("Wartungsschritt 14 ist abgestimmt.").waitFor();
    await checkMessageListKeys(page, assert, { before: '[aria-label="Thread"] article', list: "ol.workspace-thread-replies", item: "article[data-message-id]", composer: 'textarea[aria-label="Im Thread antworten"]' });
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  await check("channel pane: a long thread opens at its newest reply and keeps a sent one in view", async () => {
    const { context, page, problems } = await open({ size: { width: 420, height: 640 } });
    await page.getByRole("button", { name: /allgemein/ }).first().click();
    await page.locator("article", { hasText: "Die Wartung am Umspannwerk" }).getByRole("button", { name: "Thread öffnen" }).click();
    await page.getByText("Wartungsschritt 14 ist abgestimmt.").waitFor();
    const inView = (text) =>
      page.locator(".workspace-thread").evaluate((el, wanted) => {
        const reply = [...el.querySelectorAll("article")].find((a) => a.textContent.includes(wanted));
        const box = el.getBoundingClientRect();
        const r = reply?.getBoundingClientRect();
        return { overflows: el.scrollHeight > el.clientHeight, gap: el.scrollHeight - el.scrollTop - el.clientHeight, inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 };
      }, text);
    await page.waitForFunction(() => {
      const el = document.querySelector(".workspace-thread");
      return el.scrollHeight - el.scrollTop - el.clientHeight <= 1;
    }, null, { timeout: 5_000 }).catch(() => undefined);
    const opened = await inView("Wartungsschritt 14");
    assert(opened.overflows && opened.gap <= 1 && opened.inView, `opens at the newest reply: ${JSON.stringify(opened)}`);
    await page.getByRole("textbox", { name: "Im Thread antworten" }).fill("Schritt 15 folgt morgen.");
    await page.getByRole("button", { name: "Antwort senden" }).click();
    await page.locator(".workspace-thread-replies article", { hasText: "Schritt 15 folgt morgen." }).waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector(".workspace-thread");
      return el.scrollHeight - el.scrollTop - el.clientHeight <= 1;
    }, null, { timeout: 5_000 }).catch(() => undefined);
    const sent = await inView("Schritt 15 folgt morgen.");
    assert(sent.inView, `the sent reply is in view: ${JSON.stringify(sent)}`);
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  for (const theme of ["light", "dark"]) {
    await check(`reactions (${theme}): two views of one message align after a change`, async () => {
      const { context, page, problems } = await open({ theme, harness: { mode: "reactions" } });
      const a = page.getByTestId("view-a");
      const b = page.getByTestId("view-b");
      await b.getByRole("button", { name: "👍 · 2 · Reagieren" }).waitFor();
      await a.getByRole("button", { name: "Reaktion auswählen" }).click();
      await a.getByRole("button", { name: "Reagieren 🙏" }).click();
      await b.getByRole("button", { name: "🙏 · 1 · Eigene Reaktion entfernen" }).waitFor();
      await b.getByRole("button", { name: "👍 · 2 · Reagieren" }).click();
      await a.getByRole("button", { name: "👍 · 3 · Eigene Reaktion entfernen" }).waitFor();
      // The emoji is drawn in colour with the reaction's own font, not as an empty box (the colour emoji
      // font is a run dependency that scripts/setup installs).
      const coloured = await a.getByRole("button", { name: "👍 · 3 · Eigene Reaktion entfernen" }).evaluate(colouredEmojiPixels);
      assert(Object.values(coloured).every((n) => n > 50), `coloured pixels of the emoji in the reaction's font: ${JSON.stringify(coloured)}`);
      const own = await poorContrasts(page, { "own reaction": '.workspace-reaction-chip[aria-pressed="true"]' });
      assert(own.length === 0, `low contrast: ${JSON.stringify(own)}`);
      await page.screenshot({ path: join(results, `ws-channel-reactions-${theme}.png`) });
      assert(problems.length === 0, `console: ${problems.join("; ")}`);
      await context.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    for (const size of [{ width: 1440, height: 900 }, { width: 420, height: 640 }]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`channel pane screenshots ${tag}`, async () => {
        const { context, page, problems } = await open({ theme, size });
        await page.getByRole("button", { name: /allgemein/ }).first().click();
        await page.getByText("Wer übernimmt die Abstimmung").waitFor();
        const pane = await page.locator(".workspace-channel-main").boundingBox();
        assert(pane && pane.x >= 0 && pane.x + pane.width <= size.width + 1, "the channel fits the window");
        await page.screenshot({ path: join(results, `ws-channel-pane-${tag}.png`) });
        await page.locator("article", { hasText: "Checkliste in den Thread" }).getByRole("button", { name: "Thread öffnen" }).click();
        await page.getByText("Passt, ich ergänze die Kontakte.").waitFor();
        // Wide: the thread opens beside the timeline and its composer; narrow: the thread takes the view.
        const layout = await page.evaluate(() => {
          const box = (selector) => {
            const el = document.querySelector(selector);
            const r = el?.getBoundingClientRect();
            return r && r.width > 0 && r.height > 0 ? { left: r.left, right: r.right } : null;
          };
          return { thread: box(".workspace-thread"), timeline: box(".workspace-message-list"), composer: box(".workspace-composer") };
        });
        assert(layout.thread, `the thread shows: ${JSON.stringify(layout)}`);
        if (size.width >= 1440) {
          assert(layout.timeline && layout.composer && layout.timeline.right <= layout.thread.left + 1, `thread beside the timeline: ${JSON.stringify(layout)}`);
        } else {
          assert(!layout.timeline && !layout.composer, `a narrow pane shows the thread alone: ${JSON.stringify(layout)}`);
        }
        await page.screenshot({ path: join(results, `ws-channel-thread-${tag}.png`) });
        await page.getByRole("button", { name: "Thread schließen" }).click();
        await page.getByRole("button", { name: "Kanal verwalten" }).click();
        await page.getByRole("switch", { name: "Ankündigungskanal" }).check();
        await page.getByRole("dialog", { name: "Kanal verwalten" }).getByText("Cleo Brandt").waitFor();
        await page.screenshot({ path: join(results, `ws-channel-settings-${tag}.png`) });
        await page.getByRole("button", { name: "Abbrechen" }).click();
        if (size.width < 600) await page.getByRole("button", { name: "Zurück zu Teams und Kanälen" }).click();
        await page.getByRole("button", { name: "Kanal erstellen", exact: true }).click();
        await page.getByRole("checkbox", { name: "Ankündigungskanal" }).check();
        await page.getByRole("dialog", { name: "Kanal erstellen" }).getByText("Cleo Brandt").waitFor();
        await page.screenshot({ path: join(results, `ws-channel-create-${tag}.png`) });
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
  }
}
