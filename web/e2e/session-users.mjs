// Browser checks of the whole program across users: a batch of one user sends nothing once another
// signed in, and an expired session leads to the sign-in card and back.
import { join } from "node:path";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const picked = ["strand.jpg", "berg.jpg"].map((fileName, i) => ({
  uploadToken: `tok-${i}`,
  fileName,
  contentType: "image/jpeg",
  sizeBytes: 2048,
  sha256: String(i).repeat(64),
}));
const libraryRoutes = {
  "GET /api/mobile/library": { items: [], folders: [], connectors: [] },
  "POST /api/mobile/library/items/upload-plan": { url: "https://storage.quorin.app/put", method: "PUT", headers: {}, item: { itemId: "n1" } },
  "POST /api/mobile/library/items/n1/confirm": { itemId: "n1", name: "strand.jpg", mediaType: "image", status: "approved", sizeBytes: 2048 },
};
const expiredNotice = "Deine Sitzung ist abgelaufen. Melde dich erneut an, um weiterzumachen.";

export async function sessionUserChecks({ openPage, check, assert, results, sizes }) {
  await check("sign-out during a two-file upload, another user signs in: nothing of the first user's batch goes out", async () => {
    const { context, page } = await openPage({
      shell: {
        signedIn: true,
        users: [{ userId: "u2", pseudo: "bruno" }],
        hold: ["quorin_upload_file"],
        answers: { quorin_pick_media_files: picked, quorin_upload_file: null, quorin_discard_upload_token: null },
        apiRoutes: libraryRoutes,
      },
    });
    await page.getByRole("button", { name: "Bibliothek" }).first().click();
    await page.getByText("Keine passenden Medien").first().waitFor();
    await page.getByRole("button", { name: "Medien hochladen" }).first().click();
    await page.waitForFunction(() => window.__fakeShellLog.some((c) => c.command === "quorin_upload_file"));

    await page.getByRole("button", { name: "Konto" }).first().click();
    await page.getByRole("button", { name: "Abmelden" }).first().click();
    await page.getByRole("button", { name: "Im Browser anmelden" }).click();
    await page.locator(".app-frame").waitFor();
    await page.evaluate(() => window.__fakeRelease("quorin_upload_file"));
    await pause(1500);

    const log = await page.evaluate(() => window.__fakeShellLog);
    const batch = log.filter((c) => c.command === "quorin_upload_file" || (c.path || "").startsWith("POST /api/mobile/library/items"));
    assert(batch.every((c) => c.user === "u1"), `sent as another user: ${JSON.stringify(batch)}`);
    assert(batch.length === 2, `the plan and the bytes of the first file only: ${JSON.stringify(batch)}`);
    const discarded = log.filter((c) => c.command === "quorin_discard_upload_token").length;
    assert(discarded >= 1, "the second file's token is let go");
    await context.close();
  });

  await check("an expired session leads to the sign-in card and back to where the user was", async () => {
    const { context, page, problems } = await openPage({ shell: { signedIn: true, apiRoutes: libraryRoutes } });
    await page.getByRole("button", { name: "Bibliothek" }).first().click();
    await page.getByText("Keine passenden Medien").first().waitFor();
    await page.evaluate(() => window.__fakeExpire());
    // A poller of the frame is the first to hear the host's answer.
    await page.getByText(expiredNotice).waitFor({ timeout: 15_000 });
    const statusReads = (await page.evaluate(() => window.__fakeShellLog)).filter((c) => c.command === "auth_status").length;
    assert(statusReads === 2, `the sign-in state is read once more: ${statusReads}`);
    const before = (await page.evaluate(() => window.__fakeShellLog)).filter((c) => c.path).length;
    await pause(6000);
    const after = (await page.evaluate(() => window.__fakeShellLog)).filter((c) => c.path).length;
    assert(after === before, `no poller calls the ended session: ${after - before} requests`);
    await page.screenshot({ path: join(results, "session-expired-light-1440.png") });

    await page.getByRole("button", { name: "Im Browser anmelden" }).click();
    await page.locator(".app-frame").waitFor();
    assert((await page.getByText(expiredNotice).count()) === 0, "the notice goes with the sign-in");
    await page.getByText("Keine passenden Medien").first().waitFor();
    const current = await page.locator("[aria-current='page']").first().textContent();
    assert(/Bibliothek/.test(current ?? ""), `back in the library: ${current}`);
    const failures = problems.filter((p) => !p.startsWith("Failed to load resource") && !p.includes("Quorin feature failed"));
    assert(failures.length === 0, `console: ${failures.join("; ")}`);
    await context.close();
  });

  await check("the sign-in card's expiry notice in both themes, wide and narrow", async () => {
    for (const theme of ["light", "dark"])
      for (const size of [sizes[0], sizes[sizes.length - 1]]) {
        const { context, page } = await openPage({ shell: { signedIn: true, apiRoutes: libraryRoutes }, theme, size });
        await page.locator(".app-frame").waitFor();
        await page.evaluate(() => window.__fakeExpire());
        await page.getByText(expiredNotice).waitFor({ timeout: 15_000 });
        const box = await page.locator(".desktop-login__notice").boundingBox();
        assert(box && box.x >= 0 && box.x + box.width <= size.width, `the notice fits at ${size.width}px`);
        await page.screenshot({ path: join(results, `session-expired-${theme}-${size.width}.png`) });
        await context.close();
      }
  });
}
