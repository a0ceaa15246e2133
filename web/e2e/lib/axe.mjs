// Accessibility audit with axe-core: every screenshot of a screen is also an audit of it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Moderate findings that still fail a screen; everything serious or critical fails it too.
const failingModerate = new Set([
  "label-content-name-mismatch",
  "landmark-one-main",
  "landmark-main-is-top-level",
  "landmark-no-duplicate-banner",
  "landmark-unique",
  "heading-order",
  "region",
]);

export async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      resultTypes: ["violations"],
      rules: { "label-content-name-mismatch": { enabled: true } },
    });
    // A contrast finding says its colours and ratio.
    const detail = (n) => {
      const data = n.any?.[0]?.data;
      return data && data.contrastRatio !== undefined ? ` (${data.fgColor} on ${data.bgColor}: ${data.contrastRatio})` : "";
    };
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.slice(0, 4).map((n) => n.target.join(" ") + detail(n)) }));
  });
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical" || failingModerate.has(v.id));
}

// Wraps page.screenshot so that each shown state is audited: the picture is taken first, then the audit
// throws with what it found. QUORIN_AXE=report prints findings without failing.
export function auditScreenshots(browser) {
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    const newPage = context.newPage.bind(context);
    context.newPage = async (...pageArgs) => {
      const page = await newPage(...pageArgs);
      const screenshot = page.screenshot.bind(page);
      page.screenshot = async (options = {}) => {
        const picture = await screenshot(options);
        const found = await axeViolations(page);
        if (found.length) {
          const text = `axe on ${options.path ?? page.url()}: ${JSON.stringify(found)}`;
          if (process.env.QUORIN_AXE === "report") console.log(`AXE  ${text}`);
          else throw new Error(text);
        }
        return picture;
      };
      return page;
    };
    return context;
  };
}
