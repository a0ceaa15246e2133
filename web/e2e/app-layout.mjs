// Browser checks of the whole application on the app fixture at a wide and a narrow window: message
// lists open at their newest message and follow it, the bottom bar keeps its labels, and the narrow
// layout shows one pane at a time with a way back.
import { join } from "node:path";
import { poorContrasts } from "./lib/contrast.mjs";
import { readerScroll } from "./lib/reader.mjs";

const wide = { width: 1440, height: 900 };
const narrow = { width: 420, height: 640 };

// The scrolling message list: its distance to the end and whether an article lies fully inside it.
const listState = (page, selector, text) =>
  page.evaluate(
    ([sel, wanted]) => {
      const list = document.querySelector(sel);
      if (!list) return null;
      const box = list.getBoundingClientRect();
      const article = [...list.querySelectorAll("article")].find((a) => a.textContent.includes(wanted));
      const r = article?.getBoundingClientRect();
      return {
        gap: list.scrollHeight - list.scrollTop - list.clientHeight,
        overflows: list.scrollHeight > list.clientHeight + 1,
        scrollTop: list.scrollTop,
        height: box.height,
        inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
      };
    },
    [selector, text],
  );

// Elements of the selector whose boxes reach past the right edge of their container's box.
const outside = (page, container, selector) =>
  page.evaluate(
    ([c, sel]) =>
      [...document.querySelectorAll(c)].flatMap((box) => {
        const edge = box.getBoundingClientRect();
        return [...box.querySelectorAll(sel)]
          .map((el) => ({ text: (el.getAttribute("aria-label") ?? el.textContent).trim(), over: Math.round(el.getBoundingClientRect().right - edge.right) }))
          .filter((e) => e.over > 0);
      }),
    [container, selector],
  );

// Each row's avatar against its text: the avatar must sit left of the text, level with it.
const rowLayout = (page, row, text) =>
  page.evaluate(
    ([rowSel, textSel]) =>
      [...document.querySelectorAll(rowSel)].map((el) => {
        const a = el.querySelector(".avatar").getBoundingClientRect();
        const t = el.querySelector(textSel).getBoundingClientRect();
        return { row: el.textContent.trim().slice(0, 30), ok: a.right <= t.left + 0.5 && a.top < t.bottom && a.bottom > t.top };
      }),
    [row, text],
  );

// Bubbles of each direction against their list: incoming at the start edge, outgoing at the end edge.
const bubbleSides = (page, list, message) =>
  page.evaluate(
    ([listSel, messageSel]) => {
      const box = document.querySelector(listSel).getBoundingClientRect();
      const sides = (direction) =>
        [...document.querySelectorAll(`${listSel} ${messageSel}[data-direction="${direction}"]`)].map((el) => {
          const r = el.getBoundingClientRect();
          return { start: Math.round(r.left - box.left), end: Math.round(box.right - r.right) };
        });
      return { incoming: sides("incoming"), outgoing: sides("outgoing") };
    },
    [list, message],
  );

// In every language each entry of the main bar shows its icon and whole label and lies inside the bar
// once scrolled to; in the narrow bottom bar each entry is at least 78 px wide.
async function dockLabelsFit(page, assert, which) {
  for (const locale of ["en", "es", "de"]) {
    const more = page.locator(".dock-more");
    const folded = await more.isVisible();
    if (folded) await more.click();
    await page.locator(".dock-language").selectOption(locale);
    if (folded) await page.keyboard.press("Escape");
    const report = await page.evaluate(() => {
      const list = document.querySelector(".product-dock__primary");
      const narrow = getComputedStyle(list).flexDirection === "row";
      const entries = [...list.querySelectorAll(".dock-item")].map((item) => {
        item.scrollIntoView({ behavior: "instant", block: "nearest", inline: "nearest" });
        const bar = list.getBoundingClientRect();
        const label = item.querySelector("span");
        const box = item.getBoundingClientRect();
        const icon = item.querySelector("svg").getBoundingClientRect();
        const text = label.getBoundingClientRect();
        const shown = text.width > 0 && label.scrollWidth <= label.clientWidth + 0.5 && text.left >= box.left - 0.5 && text.right <= box.right + 0.5;
        const inside = box.left >= bar.left - 0.5 && box.right <= bar.right + 0.5 && icon.left >= box.left && icon.right <= box.right;
        const wide = !narrow || box.width >= 78 - 0.5;
        return { text: label.textContent, width: Math.round(box.width), ok: shown && inside && wide };
      });
      list.scrollLeft = 0;
      list.scrollTop = 0;
      const more = document.querySelector(".dock-more");
      const moreCut = narrow && more.querySelector("span").scrollWidth > more.querySelector("span").clientWidth + 0.5;
      return { narrow, bad: entries.filter((e) => !e.ok), moreCut };
    });
    assert(report.bad.length === 0 && !report.moreCut, `${which} bar (${locale}): ${JSON.stringify(report)}`);
  }
}

// Each entry of the narrow bar, brought into view as the frame does for the active one, and the bar
// scrolled to its end: no label lies under a shown scroll cue.
async function dockLabelsClearOfCues(page, assert, which) {
  const count = await page.locator(".product-dock__primary .dock-item").count();
  const covered = [];
  for (let index = -1; index < count; index += 1) {
    await page.evaluate((i) => {
      const list = document.querySelector(".product-dock__primary");
      if (i < 0) list.scrollLeft = list.scrollWidth;
      else list.querySelectorAll(".dock-item")[i].scrollIntoView({ behavior: "instant", block: "nearest", inline: "nearest" });
    }, index);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    covered.push(...(await page.evaluate((i) => {
      const list = document.querySelector(".product-dock__primary");
      const items = [...list.querySelectorAll(".dock-item")];
      const cues = [...document.querySelectorAll(".dock-scroll-cue")].map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0);
      const checked = i < 0 ? [items.at(-1)] : [items[i]];
      return checked.flatMap((item) => {
        const label = item.querySelector("span").getBoundingClientRect();
        const under = cues.some((c) => c.left < label.right - 0.5 && c.right > label.left + 0.5);
        return under ? [{ label: item.textContent, at: i < 0 ? "end" : "in view", scrollLeft: list.scrollLeft }] : [];
      });
    }, index)));
  }
  await page.evaluate(() => { document.querySelector(".product-dock__primary").scrollLeft = 0; });
  assert(covered.length === 0, `${which} bar: labels under a scroll cue: ${JSON.stringify(covered)}`);
}

export async function appLayoutChecks({ openPage, check, assert, results }) {
  const open = (size, theme = "light") => openPage({ shell: { signedIn: true }, fixture: "app", theme, size });
  const openChannel = async (page) => {
    await page.getByLabel("Quorin Kontext").selectOption("ws-1");
    await page.locator('section.workspace-shell[data-workspace-area="chats"]').waitFor();
    await page.locator(".dock-item", { hasText: "Channels" }).click();
    await page.getByRole("button", { name: /allgemein/ }).first().click();
    await page.locator(".workspace-message-list article", { hasText: "(30)" }).waitFor();
  };
  const channelList = ".workspace-message-list";
  // Other areas of the shell ask for things this fixture does not serve.
  const unexpected = (problems) => problems.filter((p) => !p.includes("404"));

  for (const size of [wide, narrow]) {
    const tag = `${size.width}x${size.height}`;
    await check(`app ${tag}: a channel opens at its newest message, follows a sent one, stays put when scrolled up`, async () => {
      const { context, page, problems } = await open(size);
      await openChannel(page);
      if (size === wide) await dockLabelsFit(page, assert, "wide workspace");
      const composer = await outside(page, ".workspace-composer-form", "button");
      assert(composer.length === 0, `composer buttons past the composer: ${JSON.stringify(composer)}`);
      await page.waitForFunction((sel) => {
        const list = document.querySelector(sel);
        return list && list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
      }, channelList, { timeout: 5_000 }).catch(() => undefined);
      const opened = await listState(page, channelList, "(30)");
      assert(opened.overflows, `the fixture overflows the list: ${JSON.stringify(opened)}`);
      assert(opened.gap <= 1 && opened.inView, `opens at the newest message: ${JSON.stringify(opened)}`);

      const field = page.getByRole("textbox", { name: "Nachricht an #allgemein" });
      await field.fill("Schaltpläne liegen im Ordner.");
      await field.press("Enter");
      await page.locator(`${channelList} article`, { hasText: "Schaltpläne liegen im Ordner." }).waitFor();
      await page.waitForFunction(() => window.fixture.posts().length === 1);
      const afterSend = await listState(page, channelList, "Schaltpläne liegen im Ordner.");
      assert(afterSend.inView && afterSend.gap <= 1, `the sent message is in view: ${JSON.stringify(afterSend)}`);

      await readerScroll(page.locator(channelList), 0);
      await page.evaluate(() => window.fixture.receive("Ben meldet sich aus dem Umspannwerk."));
      await page.locator(`${channelList} article`, { hasText: "Ben meldet sich aus dem Umspannwerk." }).waitFor();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      const scrolledUp = await listState(page, channelList, "(1)");
      assert(scrolledUp.scrollTop <= 1 && scrolledUp.inView, `a new message leaves a reader far up in place: ${JSON.stringify(scrolledUp)}`);
      // Each team heading keeps its invite and "+" buttons inside the list, beside a long marker.
      await page.locator(".dock-item", { hasText: "Teams" }).click();
      const toDirectory = page.getByRole("button", { name: "Zurück zu Teams und Kanälen" });
      if (size === narrow && (await toDirectory.isVisible())) await toDirectory.click();
      await page.locator(".workspace-directory-team-heading", { hasText: "Produktentwicklung" }).waitFor();
      await page.screenshot({ path: join(results, `app-teams-${size.width}x${size.height}.png`) });
      const headings = await outside(page, ".workspace-channel-directory-side", ".workspace-directory-team-heading > button");
      assert(headings.length === 0, `team heading buttons past the list: ${JSON.stringify(headings)}`);
      const heading = await page.evaluate(() => {
        const side = document.querySelector(".workspace-channel-directory-side");
        const long = [...document.querySelectorAll(".workspace-directory-team-heading")].find((h) => h.textContent.includes("Produktentwicklung"));
        const cut = (el) => getComputedStyle(el).textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth;
        if (!long) return { headings: [...document.querySelectorAll(".workspace-directory-team-heading")].map((h) => h.textContent) };
        return {
          sideways: side.scrollWidth > side.clientWidth,
          nameEllipsis: getComputedStyle(long.querySelector(".workspace-directory-name")).textOverflow === "ellipsis",
          markerCut: cut(long.querySelector(".workspace-directory-team")),
          buttons: long.querySelectorAll(":scope > button").length,
        };
      });
      assert(!heading.sideways && heading.nameEllipsis && heading.markerCut && heading.buttons === 3, `a long team heading: ${JSON.stringify(heading)}`);
      assert(unexpected(problems).length === 0, `console: ${unexpected(problems).join("; ")}`);
      await context.close();
    });
  }

  for (const size of [wide, narrow]) {
    for (const theme of ["light", "dark"]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`app ${tag}: conversation rows put the avatar beside the text, bubbles keep to their sides`, async () => {
        const { context, page, problems } = await open(size, theme);
        const sides = async (list, message, which) => {
          const found = await bubbleSides(page, list, message);
          const near = 32;
          const ok = found.incoming.length > 0 && found.outgoing.length > 0 &&
            found.incoming.every((b) => b.start <= near && b.end > near) && found.outgoing.every((b) => b.end <= near && b.start > near);
          assert(ok, `${which} bubbles: ${JSON.stringify(found)}`);
        };
        await page.getByRole("button", { name: /Bea Krüger/ }).waitFor();
        const personal = await rowLayout(page, ".conversation-row", ".conversation-row__text");
        assert(personal.length > 0 && personal.every((r) => r.ok), `personal rows: ${JSON.stringify(personal)}`);
        await page.getByRole("button", { name: /Bea Krüger/ }).click();
        await page.getByRole("textbox", { name: "Nachricht" }).fill("Bis morgen!");
        await page.getByRole("button", { name: "Nachricht senden" }).click();
        await page.locator('.message-list .message[data-direction="outgoing"]').first().waitFor();
        await sides(".message-list", ".message", "personal");

        await page.getByLabel("Quorin Kontext").selectOption("ws-1");
        await page.locator('section.workspace-shell[data-workspace-area="chats"]').waitFor();
        await page.getByRole("button", { name: /Ben Ortiz/ }).first().waitFor();
        const workspace = await rowLayout(page, ".conversations-row", ".conversations-row-text");
        assert(workspace.length >= 2 && workspace.every((r) => r.ok), `workspace rows: ${JSON.stringify(workspace)}`);
        await page.screenshot({ path: join(results, `app-ws-chats-${tag}.png`) });
        await page.getByRole("button", { name: /Ben Ortiz/ }).first().click();
        await page.locator(".conversation-message", { hasText: "Danke!" }).waitFor();
        await sides(".conversation-messages", ".conversation-message", "workspace");
        await page.screenshot({ path: join(results, `app-ws-chat-${tag}.png`) });
        assert(unexpected(problems).length === 0, `console: ${unexpected(problems).join("; ")}`);
        await context.close();
      });
    }
  }

  await check("app 1440x900: the personal messenger opens a conversation at its newest message and follows a sent one", async () => {
    const { context, page, problems } = await open(wide);
    await page.getByRole("button", { name: /Bea Krüger/ }).waitFor();
    await dockLabelsFit(page, assert, "wide personal");
    await page.getByRole("button", { name: /Bea Krüger/ }).click();
    await page.locator(".message-list article", { hasText: "Text 40" }).waitFor();
    const opened = await listState(page, ".message-list", "Text 40");
    assert(opened.overflows && opened.gap <= 1 && opened.inView, `opens at the newest message: ${JSON.stringify(opened)}`);
    await page.getByRole("textbox", { name: "Nachricht" }).fill("Bis morgen!");
    await page.getByRole("button", { name: "Nachricht senden" }).click();
    await page.locator(".message-list article", { hasText: "Bis morgen!" }).waitFor();
    const sentState = await listState(page, ".message-list", "Bis morgen!");
    assert(sentState.inView, `the sent message is in view: ${JSON.stringify(sentState)}`);
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  for (const theme of ["light", "dark"]) {
    await check(`app ${theme}-1440x900: selected states, quiet texts and disabled send buttons read at 4.5:1`, async () => {
      const { context, page, problems } = await open(wide, theme);
      await page.getByRole("button", { name: /Bea Krüger/ }).click();
      await page.locator(".message-list article", { hasText: "Text 40" }).waitFor();
      await page.getByRole("textbox", { name: "Nachricht" }).fill("Bis morgen!");
      await page.getByRole("button", { name: "Nachricht senden" }).click();
      await page.locator('.message[data-direction="outgoing"] .message__time').first().waitFor();
      // A message clicked with the mouse shows no focus frame.
      await page.locator(".message", { hasText: "Text 39" }).click();
      const frame = await page.locator(".message", { hasText: "Text 39" }).evaluate((el) => [document.activeElement === el, getComputedStyle(el).outlineStyle]);
      assert(frame[1] === "none", `a clicked message is framed: ${frame}`);
      const personal = await poorContrasts(page, {
        "active dock entry": '.dock-item[data-active="true"] span',
        "filter chip": '.filter-chip[aria-pressed="true"]',
        "list time": ".conversation-row__top small",
        "avatar initial": ".avatar:not(:has(img))",
        "incoming time": '.message[data-direction="incoming"] .message__time',
        "outgoing time": '.message[data-direction="outgoing"] .message__time',
        "day label": ".message-list__divider",
        "list group": ".conversation-list__group h2",
      });
      await page.screenshot({ path: join(results, `app-chats-${theme}-1440x900.png`) });
      await openChannel(page);
      const workspace = await poorContrasts(page, {
        "open channel": '.workspace-directory-channel[aria-current="page"]',
        "default team marker": ".workspace-directory-team",
        "chosen channel view": '.workspace-channel-views button[aria-pressed="true"]',
        "disabled Senden": ".workspace-composer button.primary:disabled",
        "message time": ".workspace-message-list time",
      });
      await page.screenshot({ path: join(results, `app-channel-${theme}-1440x900.png`) });
      const poor = [...personal, ...workspace];
      if (theme === "light") {
        // Compact density tightens the workspace lists' rows and paddings, not only the dock.
        const sizesOf = () =>
          page.evaluate(() => ({
            row: document.querySelector(".workspace-directory-channel").getBoundingClientRect().height,
            header: document.querySelector(".workspace-header").getBoundingClientRect().height,
          }));
        const comfortable = await sizesOf();
        await page.getByRole("button", { name: "Kompakte Dichte aktivieren" }).click();
        const compact = await sizesOf();
        assert(compact.row < comfortable.row && compact.header < comfortable.header, `compact density: ${JSON.stringify({ comfortable, compact })}`);
        await page.getByRole("button", { name: "Komfortable Dichte aktivieren" }).click();
        // Focus mode gives the channel the whole window; its exit button covers nothing.
        await page.keyboard.press("Control+Shift+F");
        await page.locator(".focus-mode-exit").waitFor();
        const focus = await page.evaluate(() => {
          const box = (sel) => document.querySelector(sel)?.getBoundingClientRect();
          const exit = box(".focus-mode-exit");
          const covered = [".workspace-role", ".workspace-channel-header"].flatMap((sel) => {
            const r = box(sel);
            return r && r.left < exit.right && r.right > exit.left && r.top < exit.bottom && r.bottom > exit.top ? [sel] : [];
          });
          const side = document.querySelector(".workspace-channel-directory-side");
          return { main: box(".workspace-channel-main").width, window: innerWidth, side: side ? getComputedStyle(side).display : "none", covered };
        });
        await page.screenshot({ path: join(results, "app-channel-focus-light-1440x900.png") });
        assert(focus.side === "none" && focus.main >= focus.window - 1 && focus.covered.length === 0, `focus mode: ${JSON.stringify(focus)}`);
        await page.getByRole("button", { name: "Fokusmodus beenden" }).last().click();
      }
      assert(poor.length === 0, `low contrast: ${JSON.stringify(poor)}`);
      assert(unexpected(problems).length === 0, `console: ${unexpected(problems).join("; ")}`);
      await context.close();
    });
  }

  for (const theme of ["light", "dark"]) {
    const tag = `${theme}-${narrow.width}x${narrow.height}`;
    await check(`app ${tag}: bottom bar labels fit, one pane at a time with a way back, the messages take the height`, async () => {
      const { context, page, problems } = await open(narrow, theme);
      // In every language each entry of the bar shows its icon and whole label.
      const labelsFit = (which) => dockLabelsFit(page, assert, which);
      // The personal messenger: the list first, a conversation in its place, and back.
      await page.locator(".dock-item").first().waitFor();
      await labelsFit("personal");
      await dockLabelsClearOfCues(page, assert, "personal");
      await page.getByRole("button", { name: /Bea Krüger/ }).waitFor();
      await page.screenshot({ path: join(results, `app-chats-list-${tag}.png`) });
      await page.getByRole("button", { name: /Bea Krüger/ }).click();
      await page.locator(".message-list article", { hasText: "Text 40" }).waitFor();
      assert(!(await page.getByRole("button", { name: /Cem Arslan/ }).isVisible()), "the list gives way to the conversation");
      const personal = await listState(page, ".message-list", "Text 40");
      assert(personal.gap <= 1 && personal.inView, `the conversation opens at its newest message: ${JSON.stringify(personal)}`);
      await page.screenshot({ path: join(results, `app-chats-conversation-${tag}.png`) });
      await page.getByRole("button", { name: "Informationen einblenden" }).click();
      await page.locator(".conversation-inspector__actions").waitFor();
      const actions = await page.locator(".conversation-inspector__actions .secondary-button").evaluateAll((buttons) =>
        buttons.map((b) => { const r = b.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.width)]; }));
      assert(new Set(actions.map((a) => a.join())).size === 1, `the inspector's buttons share one column: ${JSON.stringify(actions)}`);
      await page.screenshot({ path: join(results, `app-chats-inspector-${tag}.png`) });
      await page.getByRole("button", { name: "Informationen schließen" }).click();
      await page.getByRole("button", { name: "Zurück zu Unterhaltungen" }).click();
      await page.getByRole("button", { name: /Cem Arslan/ }).waitFor();

      // A workspace channel.
      await openChannel(page);
      await labelsFit("workspace");
      await dockLabelsClearOfCues(page, assert, "workspace");
      const share = await page.evaluate((sel) => document.querySelector(sel).getBoundingClientRect().height / window.innerHeight, channelList);
      assert(share >= 0.45, `the message list takes ${Math.round(share * 100)} % of the window height`);
      await page.screenshot({ path: join(results, `app-channel-${tag}.png`) });
      const back = page.getByRole("button", { name: "Zurück zu Teams und Kanälen" });
      const backBox = await back.boundingBox();
      assert(backBox && backBox.width >= 24 && backBox.height >= 24, `the back control is large enough: ${JSON.stringify(backBox)}`);
      await back.click();
      await page.getByRole("button", { name: /allgemein/ }).first().waitFor();
      assert(!(await page.locator(channelList).isVisible()), "the directory replaces the channel");
      assert(unexpected(problems).length === 0, `console: ${unexpected(problems).join("; ")}`);
      await context.close();
    });
  }
}
