// Contrast of button labels as drawn: text colour over the button's background over whatever lies
// beneath, with the button's opacity applied, by the WCAG 2 formula.

// Runs in the page: one entry per matching element.
function measure([selector, ring]) {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return [0, 0, 0, 0];
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  // The opaque colour beneath an element: its ancestors' backgrounds composed from the page upwards.
  const beneath = (el) => {
    const layers = [];
    for (let node = el.parentElement; node; node = node.parentElement) layers.push(parse(getComputedStyle(node).backgroundColor));
    return layers.reverse().reduce((acc, layer) => over(layer, acc), [255, 255, 255, 1]);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  if (ring) {
    // The focus ring drawn around the element, against what lies beneath the element.
    return [...document.querySelectorAll(selector)].slice(0, 3).map((el) => {
      el.focus({ focusVisible: true, preventScroll: true });
      const style = getComputedStyle(el);
      const shown = el.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
      const [a, b] = [luminance(over(parse(style.outlineColor), beneath(el))), luminance(beneath(el))];
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      el.blur();
      return { label: shown ? "ring" : "", className: String(el.className), text: el.textContent.trim().slice(0, 20), ratio: Math.round(ratio * 100) / 100 };
    });
  }
  return [...document.querySelectorAll(selector)].map((el) => {
    const style = getComputedStyle(el);
    const below = beneath(el);
    const face = over(parse(style.backgroundColor), below);
    const text = over(parse(style.color), face);
    const opacity = Number(style.opacity);
    const mix = (c) => [0, 1, 2].map((i) => c[i] * opacity + below[i] * (1 - opacity)).concat(1);
    const [a, b] = [luminance(mix(text)), luminance(mix(face))];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    return { label: (el.textContent ?? "").trim(), className: el.className, disabled: el.disabled === true, ratio: Math.round(ratio * 100) / 100 };
  });
}

/** The contrast of every element matching the selector, as {label, className, disabled, ratio}. */
export function labelContrasts(page, selector) {
  return page.evaluate(measure, [selector, false]);
}

/**
 * The focus rings below 3:1 against the ground they are drawn on, for each named selector; an element
 * that shows no ring of 2 px or more when focused from the keyboard counts as a failure too.
 */
export async function poorFocusRings(page, selectors) {
  // A button on each of the theme's grounds, added to the running app, so every ground is measured.
  await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.id = "focus-ring-probe";
    probe.style.cssText = "position:fixed;left:0;bottom:0;z-index:9999;display:flex";
    for (const ground of ["--bg", "--surface", "--surface-2"]) {
      const box = document.createElement("div");
      box.style.cssText = `padding:8px;background:var(${ground})`;
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = ground;
      box.append(button);
      probe.append(box);
    }
    document.body.append(probe);
  });
  selectors = { ...selectors, "the theme's grounds": "#focus-ring-probe button" };
  const poor = [];
  for (const [name, selector] of Object.entries(selectors)) {
    const measured = await page.evaluate(measure, [selector, true]);
    if (measured.length === 0) poor.push({ name, missing: selector });
    for (const m of measured) if (m.label !== "ring" || !(m.ratio >= 3)) poor.push({ name, ...m });
  }
  await page.evaluate(() => document.getElementById("focus-ring-probe")?.remove());
  return poor;
}

// One button of each of the app's button styles, enabled and disabled, on the page background and
// on a card surface, and the areas' own buttons inside their area containers, added to the running
// app so that the whole bundled style sheet applies.
export function showButtonStyles(page) {
  return page.evaluate(() => {
    const styles = [
      "primary-button",
      "secondary-button",
      "secondary-button is-active",
      "secondary-button secondary-button--danger",
      "danger-button",
      "text-button",
      "ws-button",
      "ws-button ws-button--danger",
    ];
    // Each class enabled and disabled, named by its class.
    const addButtons = (parent, classes, prefix = "") => {
      for (const className of classes) {
        for (const disabled of [false, true]) {
          const button = document.createElement("button");
          button.type = "button";
          button.className = className;
          button.disabled = disabled;
          button.textContent = `${prefix}${className || "button"}${disabled ? " (aus)" : ""}`;
          parent.append(button);
        }
      }
    };
    const sample = document.createElement("div");
    sample.id = "button-style-sample";
    sample.style.cssText = "position:fixed;inset:0;z-index:9999;overflow:auto;background:var(--bg);padding:12px";
    for (const ground of ["var(--bg)", "var(--surface)"]) {
      const row = document.createElement("div");
      row.style.cssText = `display:flex;flex-wrap:wrap;gap:8px;padding:8px;background:${ground}`;
      addButtons(row, styles);
      sample.append(row);
    }
    // The areas' own bordered buttons, primary and plain, inside their containers.
    const areas = [
      ["conversations", ["", "primary"]],
      ["workspace-channel-pane", ["", "primary"]],
      ["workspace-thread", ["primary"]],
      ["workspace-meetings", ["", "quorin-meeting-primary"]],
      ["workspace-notification-inbox", [""]],
      ["workspace-tasks", ["workspace-task-primary"]],
      ["workspace-calendar", ["primary-button"]],
      ["channels-screen", ["channel-target", "channel-media-tile"]],
    ];
    const row = document.createElement("div");
    row.style.cssText = "display:flex;flex-wrap:wrap;gap:8px;padding:8px;background:var(--surface)";
    for (const [area, classes] of areas) {
      const box = document.createElement("div");
      box.className = area;
      box.style.cssText = "display:flex;gap:6px;height:auto;padding:6px;background:var(--surface)";
      addButtons(box, classes, `${area} `);
      row.append(box);
    }
    sample.append(row);
    document.body.append(sample);
  });
}

/**
 * The texts below 4.5:1 among the elements of each named selector ({name: selector}); a selector that
 * matches nothing counts as a failure too, so a check cannot pass by missing its state.
 */
export async function poorContrasts(page, selectors) {
  const poor = [];
  for (const [name, selector] of Object.entries(selectors)) {
    const measured = (await labelContrasts(page, selector)).filter((m) => m.label !== "");
    if (measured.length === 0) poor.push({ name, missing: selector });
    for (const m of measured) if (!(m.ratio >= 4.5)) poor.push({ name, ...m });
  }
  return poor;
}
