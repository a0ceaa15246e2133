import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { AppFrame, type AppFrameProps } from "./AppFrame";
import { applyStoredDisplayPreferences, densityStorageKey, focusModeStorageKey } from "./displayPreferences";
import { SurfaceLayout } from "../ui/panes";
import { LocaleProvider } from "../i18n/locale";

function frame(overrides: Partial<AppFrameProps> = {}) {
  const props: AppFrameProps = {
    section: "chats",
    onSectionChange: vi.fn(),
    onNotificationsClick: vi.fn(),
    syncStatus: { label: "Noch nicht synchronisiert", tone: "idle" },
    theme: "light",
    onToggleTheme: vi.fn(),
    workspaces: [],
    workspaceCreationAllowed: false,
    activeWorkspace: null,
    workspacesLoading: false,
    onUsePersonal: vi.fn(),
    onUseWorkspace: vi.fn(),
    onCreateWorkspace: vi.fn(),
    ...overrides,
  };
  render(
    <LocaleProvider>
      <AppFrame {...props}>
        <button>Inhalt</button>
      </AppFrame>
    </LocaleProvider>,
  );
  return props;
}

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("dock", () => {
  test("a personal user without workspaces sees four entries and no context switcher", () => {
    frame({ notificationCount: 100 });
    const dock = screen.getByRole("navigation", { name: "Hauptbereiche" });
    expect(dock.querySelectorAll(".dock-item")).toHaveLength(4);
    expect(screen.queryByLabelText("Quorin Kontext")).toBeNull();
    expect(within(dock).getByText("99+")).toBeInTheDocument();
    expect(document.querySelector(".app-titlebar")).toHaveAttribute("data-quorin-drag-region");
  });

  test("the context switcher reports choices and the workspace dock shows for an active workspace", async () => {
    const ws = { workspaceId: "ws_1", name: "Team Nord" };
    const props = frame({ workspaces: [ws], workspaceCreationAllowed: true, activeWorkspace: ws, section: "files" });
    expect(document.querySelectorAll(".dock-item")).toHaveLength(9);
    const select = screen.getByLabelText("Quorin Kontext");
    await userEvent.selectOptions(select, "create-workspace");
    expect(props.onCreateWorkspace).toHaveBeenCalled();
    await userEvent.selectOptions(select, "personal");
    expect(props.onUsePersonal).toHaveBeenCalled();
    expect((select as HTMLSelectElement).value).toBe("ws_1");
    expect(screen.getByRole("button", { name: "Dateien" })).toHaveAttribute("aria-current", "page");
  });
});

describe("dock in a small window", () => {
  function setMetrics(el: Element, metrics: Record<string, number>) {
    for (const [key, value] of Object.entries(metrics)) Object.defineProperty(el, key, { value, configurable: true });
  }

  test("a dock that scrolls shows which ends hide entries and scrolls on a click of the cue", () => {
    const ws = { workspaceId: "ws_1", name: "Team Nord" };
    frame({ workspaces: [ws], activeWorkspace: ws });
    const list = document.querySelector(".product-dock__primary") as HTMLElement;
    const scroller = list.parentElement as HTMLElement;
    expect(scroller.querySelector(".dock-scroll-cue")).toBeNull();
    const scrollBy = vi.fn();
    list.scrollBy = scrollBy;
    setMetrics(list, { scrollHeight: 572, clientHeight: 420, scrollTop: 0, scrollWidth: 72, clientWidth: 72 });
    act(() => window.dispatchEvent(new Event("resize")));
    expect(scroller).toHaveAttribute("data-scroll-after", "true");
    expect(scroller).not.toHaveAttribute("data-scroll-before");
    fireEvent.click(scroller.querySelector(".dock-scroll-cue--after") as Element);
    expect(scrollBy).toHaveBeenCalledWith({ top: 315, behavior: "smooth" });
    setMetrics(list, { scrollTop: 152 });
    fireEvent.scroll(list);
    expect(scroller).toHaveAttribute("data-scroll-before", "true");
    expect(scroller).not.toHaveAttribute("data-scroll-after");
    // The narrow bottom bar scrolls sideways.
    setMetrics(list, { scrollHeight: 54, clientHeight: 54, scrollTop: 0, scrollWidth: 702, clientWidth: 340, scrollLeft: 0 });
    act(() => window.dispatchEvent(new Event("resize")));
    expect(scroller).toHaveAttribute("data-scroll-axis", "horizontal");
    expect(scroller).toHaveAttribute("data-scroll-after", "true");
  });

  test("the folded utility menu opens from the more entry and closes on Escape, outside presses and navigation", async () => {
    const props = frame();
    const more = screen.getByRole("button", { name: "Mehr" });
    const utility = document.getElementById(more.getAttribute("aria-controls") as string) as HTMLElement;
    expect(utility).toHaveClass("product-dock__utility");
    await userEvent.click(more);
    expect(more).toHaveAttribute("aria-expanded", "true");
    expect(utility).toHaveAttribute("data-open", "true");
    await userEvent.selectOptions(within(utility).getByLabelText("Sprache"), "en");
    expect(utility).toHaveAttribute("data-open", "true");
    await userEvent.keyboard("{Escape}");
    expect(utility).not.toHaveAttribute("data-open");
    expect(more).toHaveFocus();
    await userEvent.click(more);
    await userEvent.click(screen.getByRole("button", { name: "Inhalt" }));
    expect(utility).not.toHaveAttribute("data-open");
    await userEvent.click(more);
    await userEvent.click(within(utility).getByRole("button", { name: "Settings" }));
    expect(props.onSectionChange).toHaveBeenCalledWith("account");
    expect(utility).not.toHaveAttribute("data-open");
  });
});

describe("command palette", () => {
  test("Ctrl+K opens, typing a section id finds it, Enter runs the first and focus returns", async () => {
    localStorage.setItem("quorin.desktop.locale", "en");
    const props = frame();
    const content = screen.getByRole("button", { name: "Inhalt" });
    content.focus();
    fireEvent.keyDown(window, { key: "K", ctrlKey: true });
    const dialog = screen.getByRole("dialog", { name: "Command palette" });
    await nextFrame();
    const input = within(dialog).getByRole("searchbox");
    expect(input).toHaveFocus();
    await userEvent.type(input, "library");
    const results = dialog.querySelectorAll(".command-palette__item");
    expect(results).toHaveLength(1);
    expect(results[0]).toHaveTextContent("Library");
    await userEvent.keyboard("{ArrowDown}{Enter}");
    expect(props.onSectionChange).toHaveBeenCalledWith("library");
    expect(screen.queryByRole("dialog")).toBeNull();
    await nextFrame();
    expect(content).toHaveFocus();
  });

  test("Ctrl+K toggles closed, Escape closes, no match shows the empty text and Enter does nothing", async () => {
    const props = frame();
    fireEvent.keyDown(window, { key: "k", metaKey: true });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(screen.queryByRole("dialog")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Befehlspalette öffnen" }));
    await userEvent.type(screen.getByRole("searchbox"), "zzz{Enter}");
    expect(screen.getByText("Keine passende Aktion")).toBeInTheDocument();
    expect(props.onSectionChange).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true, altKey: true });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

test("focus mode and density are stored and restored at the next start", async () => {
  frame();
  fireEvent.keyDown(window, { key: "F", ctrlKey: true, shiftKey: true });
  await userEvent.click(screen.getByRole("button", { name: "Kompakte Dichte aktivieren" }));
  expect(localStorage.getItem(focusModeStorageKey)).toBe("true");
  expect(localStorage.getItem(densityStorageKey)).toBe("compact");
  expect(document.querySelector(".app-frame")).toHaveAttribute("data-focus-mode", "true");
  expect(document.documentElement.dataset.density).toBe("compact");
  await userEvent.click(screen.getByRole("button", { name: "Fokusmodus beenden, Fokus beenden" }));
  expect(localStorage.getItem(focusModeStorageKey)).toBe("false");

  document.documentElement.removeAttribute("data-density");
  localStorage.setItem(focusModeStorageKey, "true");
  expect(applyStoredDisplayPreferences()).toEqual({ density: "compact", focusMode: true });
  expect(document.documentElement.dataset.focusMode).toBe("true");
  localStorage.setItem(densityStorageKey, "COMPACT");
  expect(applyStoredDisplayPreferences().density).toBe("comfortable");
});

describe("surface layout", () => {
  function layout(layoutId: string) {
    return render(<SurfaceLayout layoutId={layoutId} rail={<p>Liste</p>} main={<p>Haupt</p>} inspector={<p>Info</p>} />);
  }

  test.each([
    ["1000", 420],
    ["abc", 286],
    ["0", 286],
    ["-5", 286],
    ["250.6", 251],
  ])("stored rail %s shows as %d", (stored, width) => {
    localStorage.setItem("quorin.layout.chats.rail", stored);
    layout("chats");
    expect(screen.getByRole("separator", { name: "Navigation anpassen" })).toHaveAttribute("aria-valuenow", String(width));
  });

  test("arrow keys move each handle towards its pane, widths are kept per layout, Home resets and stores", () => {
    const { unmount } = layout("library");
    const rail = screen.getByRole("separator", { name: "Navigation anpassen" });
    const inspector = screen.getByRole("separator", { name: "Informationen anpassen" });
    fireEvent.keyDown(rail, { key: "ArrowRight" });
    fireEvent.keyDown(inspector, { key: "ArrowRight" });
    expect(localStorage.getItem("quorin.layout.library.rail")).toBe("302");
    expect(localStorage.getItem("quorin.layout.library.inspector")).toBe("324");
    expect(document.querySelector(".surface-grid")).toHaveStyle({ "--surface-rail-width": "302px" });
    unmount();
    layout("account");
    expect(screen.getByRole("separator", { name: "Navigation anpassen" })).toHaveAttribute("aria-valuenow", "286");
    fireEvent.keyDown(screen.getByRole("separator", { name: "Navigation anpassen" }), { key: "Home" });
    expect(localStorage.getItem("quorin.layout.account.rail")).toBe("286");
  });

  test("pointer drag follows only the pointer that started it", () => {
    layout("channels");
    const rail = screen.getByRole("separator", { name: "Navigation anpassen" });
    fireEvent.pointerDown(rail, { pointerId: 1, clientX: 100 });
    expect(rail).toHaveAttribute("data-dragging", "true");
    fireEvent.pointerMove(rail, { pointerId: 2, clientX: 400 });
    fireEvent.pointerMove(rail, { pointerId: 1, clientX: 150 });
    fireEvent.pointerUp(rail, { pointerId: 1 });
    expect(rail).toHaveAttribute("aria-valuenow", "336");
    expect(rail).not.toHaveAttribute("data-dragging");
  });
});
