// Keyboard checks of a message list: one tab stop for the whole list, the arrow keys between messages, and
// Control+End to the composer.

/** Presses Tab from `before` until the composer has focus; returns the stops on the way inside the list. */
async function tabStopsThrough(page, { before, list, item, composer }, limit = 120) {
  await page.locator(before).first().focus();
  const stops = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(
      ({ list, item, composer }) => {
        const el = document.activeElement;
        const owner = el?.closest(item);
        return {
          composer: !!el?.matches(composer),
          inList: !!el?.closest(list),
          // The message the stop belongs to (the message itself or one of its controls).
          owner: owner ? (owner.dataset.messageId ?? owner.dataset.windowKey) : null,
          message: owner === el,
        };
      },
      { list, item, composer },
    );
    if (at.composer) return stops;
    if (at.inList) stops.push(at);
  }
  throw new Error(`the composer was not reached in ${limit} Tab presses`);
}

const focusedMessage = (page) => page.evaluate(() => document.activeElement?.dataset?.messageId ?? document.activeElement?.dataset?.windowKey ?? null);

export async function checkMessageListKeys(page, assert, { before, list, item, composer }) {
  const stops = await tabStopsThrough(page, { before, list, item, composer });
  const keys = await page.locator(`${list} ${item}`).evaluateAll((els) => els.map((el) => el.dataset.messageId ?? el.dataset.windowKey));
  assert(keys.length >= 3, `messages rendered: ${keys.length}`);
  // One message is a stop (the newest, or the one that last had focus) with its own controls; no other
  // message's controls are.
  const messages = stops.filter((s) => s.message);
  assert(messages.length === 1 && keys.includes(messages[0].owner), `the list has one message stop: ${JSON.stringify(stops)}`);
  assert(stops.every((s) => s.owner === null || s.owner === messages[0].owner), `stops of other messages: ${JSON.stringify(stops)}`);
  assert(stops.length <= 12, `tab stops in the list: ${stops.length}`);
  await page.locator(`${list} ${item}`).last().focus();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  assert((await focusedMessage(page)) === keys[keys.length - 3], `two up: ${await focusedMessage(page)}`);
  await page.keyboard.press("ArrowDown");
  assert((await focusedMessage(page)) === keys[keys.length - 2], `one down: ${await focusedMessage(page)}`);
  await page.keyboard.press("Control+End");
  assert(await page.evaluate((composer) => !!document.activeElement?.matches(composer), composer), "Control+End reaches the composer");
}
