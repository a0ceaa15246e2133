import { useCallback, useEffect, useRef, useState, type ReactNode, type Ref, type RefObject } from "react";
import {
  Activity,
  Bell,
  Building2,
  CalendarDays,
  CalendarRange,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronUp,
  CircleHelp,
  ClipboardList,
  Ellipsis,
  Files,
  LibraryBig,
  Maximize2,
  MessageCircle,
  Minimize2,
  Moon,
  RadioTower,
  Rows3,
  Search,
  Settings,
  Sun,
  User,
  Users,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { languageNames, useLocale, type Locale } from "../i18n/locale";
import type { SyncStatusLabel } from "../api/syncStatus";
import type { Theme } from "./theme";
import { BrandMark } from "../ui/BrandMark";
import { nameWithVisibleText } from "../ui/accessibleName";
import { CommandPalette, type PaletteCommand } from "./CommandPalette";
import { applyDisplayPreferences, storeDisplayPreferences, type Density } from "./displayPreferences";
import "./frame.css";

/** The shell treats an element with this attribute as the window's drag region. */
export const dragRegionAttribute = "data-quorin-drag-region";

export interface DockItem {
  id: string;
  label: readonly [string, string, string];
  icon: LucideIcon;
}

export const personalDockItems: DockItem[] = [
  { id: "chats", label: ["Chats", "Chats", "Chats"], icon: MessageCircle },
  { id: "account", label: ["Konto", "Account", "Cuenta"], icon: User },
  { id: "channels", label: ["Channels", "Channels", "Canales"], icon: RadioTower },
  { id: "library", label: ["Bibliothek", "Library", "Biblioteca"], icon: LibraryBig },
  { id: "workspaces", label: ["Workspace", "Workspace", "Workspace"], icon: Building2 },
];

export const workspaceDockItems: DockItem[] = [
  { id: "chats", label: ["Chats", "Chats", "Chats"], icon: MessageCircle },
  { id: "channels", label: ["Channels", "Channels", "Canales"], icon: RadioTower },
  { id: "files", label: ["Dateien", "Files", "Archivos"], icon: Files },
  { id: "tasks", label: ["Aufgaben", "Tasks", "Tareas"], icon: ClipboardList },
  { id: "meetings", label: ["Meetings", "Meetings", "Reuniones"], icon: CalendarDays },
  { id: "calendar", label: ["Kalender", "Calendar", "Calendario"], icon: CalendarRange },
  { id: "teams", label: ["Teams", "Teams", "Equipos"], icon: Users },
  { id: "activity", label: ["Aktivität", "Activity", "Actividad"], icon: Activity },
  { id: "admin", label: ["Verwalten", "Manage", "Administrar"], icon: Settings },
];

export interface FrameWorkspace {
  workspaceId: string;
  name: string;
}

export interface AppFrameProps<W extends FrameWorkspace = FrameWorkspace> {
  section: string;
  onSectionChange: (section: string) => void;
  notificationCount?: number;
  onNotificationsClick: () => void;
  /** The bell, for the popover it opens. */
  notificationButtonRef?: Ref<HTMLButtonElement>;
  syncStatus: SyncStatusLabel;
  theme: Theme;
  onToggleTheme: () => void;
  releaseNotice?: ReactNode;
  workspaces: W[];
  workspaceCreationAllowed: boolean;
  activeWorkspace: W | null;
  workspacesLoading: boolean;
  onUsePersonal: () => void;
  onUseWorkspace: (workspace: W) => void;
  onCreateWorkspace: () => void;
  children?: ReactNode;
}

function readRootDensity(): Density {
  return document.documentElement.dataset.density === "compact" ? "compact" : "comfortable";
}

function readRootFocusMode(): boolean {
  return document.documentElement.dataset.focusMode === "true";
}

interface ScrollCues {
  axis: "vertical" | "horizontal";
  before: boolean;
  after: boolean;
}

const noCues: ScrollCues = { axis: "vertical", before: false, after: false };

/** Which ends of a scrolling list hide entries; the list scrolls down the side in a wide window, sideways in a narrow one. */
function measureScrollCues(el: HTMLElement): ScrollCues {
  const horizontal = el.scrollWidth > el.clientWidth + 1;
  if (horizontal) {
    return { axis: "horizontal", before: el.scrollLeft > 1, after: el.scrollLeft + el.clientWidth < el.scrollWidth - 1 };
  }
  return { axis: "vertical", before: el.scrollTop > 1, after: el.scrollTop + el.clientHeight < el.scrollHeight - 1 };
}

function useScrollCues(ref: RefObject<HTMLElement | null>, contentKey: string): [ScrollCues, (direction: 1 | -1) => void] {
  const [cues, setCues] = useState<ScrollCues>(noCues);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () =>
      setCues((old) => {
        const next = measureScrollCues(el);
        return old.axis === next.axis && old.before === next.before && old.after === next.after ? old : next;
      });
    update();
    el.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [ref, contentKey]);
  const scrollBy = useCallback(
    (direction: 1 | -1) => {
      const el = ref.current;
      if (!el) return;
      const horizontal = el.scrollWidth > el.clientWidth + 1;
      const step = Math.max(40, (horizontal ? el.clientWidth : el.clientHeight) * 0.75) * direction;
      el.scrollBy?.(horizontal ? { left: step, behavior: "smooth" } : { top: step, behavior: "smooth" });
    },
    [ref],
  );
  return [cues, scrollBy];
}

export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(count);
}

export function AppFrame<W extends FrameWorkspace>({
  section,
  onSectionChange,
  notificationCount = 0,
  onNotificationsClick,
  notificationButtonRef,
  syncStatus,
  theme,
  onToggleTheme,
  releaseNotice,
  workspaces,
  workspaceCreationAllowed,
  activeWorkspace,
  workspacesLoading,
  onUsePersonal,
  onUseWorkspace,
  onCreateWorkspace,
  children,
}: AppFrameProps<W>) {
  const { t, locale, setLocale } = useLocale();
  const [density, setDensity] = useState<Density>(readRootDensity);
  const [focusMode, setFocusMode] = useState<boolean>(readRootFocusMode);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const remembered = useRef<HTMLElement | null>(null);
  const mainRef = useRef<HTMLElement>(null);
  const dockRef = useRef<HTMLDivElement>(null);
  const utilityRef = useRef<HTMLDivElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  // In a narrow window the utility row folds into a menu behind the "more" button.
  const [utilityOpen, setUtilityOpen] = useState(false);

  const hasWorkspaceChoice = workspaces.length > 0 || workspaceCreationAllowed;
  const dockItems = activeWorkspace
    ? workspaceDockItems
    : personalDockItems.filter((item) => item.id !== "workspaces" || hasWorkspaceChoice);
  const dockLabels = dockItems.map((item) => t(...item.label)).join("\n");
  const [scrollCues, scrollDock] = useScrollCues(dockRef, dockLabels);

  useEffect(() => {
    const preferences = { density, focusMode };
    applyDisplayPreferences(preferences);
    storeDisplayPreferences(preferences);
  }, [density, focusMode]);

  useEffect(() => {
    const active = dockRef.current?.querySelector<HTMLElement>('.dock-item[data-active="true"]');
    active?.scrollIntoView?.({ behavior: "instant" as ScrollBehavior, block: "nearest", inline: "nearest" });
  }, [activeWorkspace, section]);

  const toggleDensity = useCallback(() => setDensity((d) => (d === "compact" ? "comfortable" : "compact")), []);
  const toggleFocus = useCallback(() => setFocusMode((f) => !f), []);

  useEffect(() => {
    if (!utilityOpen) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (utilityRef.current?.contains(target) || moreRef.current?.contains(target)) return;
      setUtilityOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setUtilityOpen(false);
      moreRef.current?.focus();
    };
    window.addEventListener("pointerdown", onPointer);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("keydown", onKey);
    };
  }, [utilityOpen]);

  /** A utility that leaves the current view also closes the folded utility menu. */
  const fromUtility = (action: () => void) => () => {
    setUtilityOpen(false);
    action();
  };

  const openPalette = useCallback(() => {
    const focused = document.activeElement;
    remembered.current = focused instanceof HTMLElement && focused !== document.body ? focused : mainRef.current;
    setPaletteOpen(true);
  }, []);

  const closePalette = useCallback(() => {
    setPaletteOpen(false);
    const target = remembered.current;
    requestAnimationFrame(() => {
      if (target && target.isConnected) {
        target.focus();
        if (document.activeElement === target) return;
      }
      mainRef.current?.focus();
    });
  }, []);

  const paletteOpenRef = useRef(paletteOpen);
  paletteOpenRef.current = paletteOpen;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === "k") {
        event.preventDefault();
        if (paletteOpenRef.current) closePalette();
        else openPalette();
      } else if (key === "f" && event.shiftKey) {
        event.preventDefault();
        toggleFocus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openPalette, closePalette, toggleFocus]);

  const label = (item: DockItem) => t(...item.label);

  const commands: PaletteCommand[] = [
    ...dockItems.map((item) => ({
      id: `navigate-${item.id}`,
      label: label(item),
      description: t("Bereich öffnen", "Open section", "Abrir sección"),
      keywords: item.id,
      icon: <item.icon size={18} />,
      action: () => onSectionChange(item.id),
    })),
    {
      id: "notifications",
      label: t("Benachrichtigungen", "Notifications", "Notificaciones"),
      description: t("Aktuelle Hinweise öffnen", "Open recent notices", "Abrir avisos recientes"),
      icon: <Bell size={18} />,
      action: onNotificationsClick,
    },
    {
      id: "toggle-theme",
      label: theme === "dark" ? t("Helles Design", "Light theme", "Tema claro") : t("Dunkles Design", "Dark theme", "Tema oscuro"),
      description: t("Darstellung wechseln", "Switch appearance", "Cambiar apariencia"),
      icon: theme === "dark" ? <Sun size={18} /> : <Moon size={18} />,
      action: onToggleTheme,
    },
    {
      id: "toggle-density",
      label:
        density === "compact"
          ? t("Komfortable Dichte", "Comfortable density", "Densidad cómoda")
          : t("Kompakte Dichte", "Compact density", "Densidad compacta"),
      description: t("Abstände und Zeilenhöhen anpassen", "Adjust spacing and row height", "Ajustar espacios y altura de filas"),
      icon: <Rows3 size={18} />,
      action: toggleDensity,
    },
    {
      id: "toggle-focus",
      label: focusMode
        ? t("Fokusmodus beenden", "Exit focus mode", "Salir del modo de enfoque")
        : t("Fokusmodus", "Focus mode", "Modo de enfoque"),
      description: t("Navigation und Seitenleisten ausblenden", "Hide navigation and sidebars", "Ocultar navegación y barras laterales"),
      icon: focusMode ? <Minimize2 size={18} /> : <Maximize2 size={18} />,
      action: toggleFocus,
    },
  ];

  const badge = badgeText(notificationCount);
  // The badge is part of the button's name, as it is of what it shows.
  const notificationsLabel = t("Benachrichtigungen", "Notifications", "Notificaciones");
  const exitFocusLabel = t("Fokusmodus beenden", "Exit focus mode", "Salir del modo de enfoque");
  const exitFocusText = t("Fokus beenden", "Exit focus", "Salir del enfoque");
  const themeToggleLabel = theme === "dark" ? t("Helles Design aktivieren", "Switch to light theme", "Activar tema claro") : t("Dunkles Design aktivieren", "Switch to dark theme", "Activar tema oscuro");
  const densityToggleLabel = density === "compact" ? t("Komfortable Dichte aktivieren", "Switch to comfortable density", "Activar densidad cómoda") : t("Kompakte Dichte aktivieren", "Switch to compact density", "Activar densidad compacta");
  const focusToggleLabel = focusMode ? exitFocusLabel : t("Fokusmodus aktivieren", "Enter focus mode", "Activar modo de enfoque");
  const dragRegion = { [dragRegionAttribute]: "" };

  return (
    <div className="app-frame" data-density={density} data-focus-mode={focusMode ? "true" : "false"}>
      <a className="skip-link" href="#quorin-main-content">
        {t("Zum Hauptinhalt", "Skip to main content", "Ir al contenido principal")}
      </a>
      <header className="app-titlebar" {...dragRegion}>
        <div className="app-titlebar__brand">
          <BrandMark size={22} decorative />
          <span>Quorin</span>
        </div>
        {hasWorkspaceChoice && (
          <div className="context-switcher">
            <label className="visually-hidden" htmlFor="quorin-context">
              {t("Quorin Kontext", "Quorin context", "Contexto de Quorin")}
            </label>
            <select
              id="quorin-context"
              title={activeWorkspace ? activeWorkspace.name : t("Privat", "Personal", "Personal")}
              disabled={workspacesLoading}
              value={activeWorkspace ? activeWorkspace.workspaceId : "personal"}
              onChange={(event) => {
                const value = event.target.value;
                const workspace = workspaces.find((w) => w.workspaceId === value);
                if (value === "create-workspace") onCreateWorkspace();
                else if (workspace) onUseWorkspace(workspace);
                else onUsePersonal();
              }}
            >
              <option value="personal">{t("Privat", "Personal", "Personal")}</option>
              {workspaces.map((w) => (
                <option key={w.workspaceId} value={w.workspaceId}>
                  {w.name}
                </option>
              ))}
              {workspaceCreationAllowed && (
                <option value="create-workspace">{t("Neuer Workspace …", "New workspace …", "Nuevo workspace …")}</option>
              )}
            </select>
          </div>
        )}
        <div
          className="app-titlebar__status"
          role="status"
          aria-live="polite"
          data-sync-tone={syncStatus.tone}
          title={syncStatus.label}
        >
          <span className="sync-dot" aria-hidden="true" />
          <span>{syncStatus.label}</span>
        </div>
      </header>
      <div className="app-content-stack">
        {releaseNotice}
        <div className="app-body">
          <nav
            className="product-dock"
            aria-label={t("Hauptbereiche", "Main sections", "Secciones principales")}
          >
            <BrandMark size={26} className="product-dock__mark" decorative />
            <div
              className="product-dock__scroller"
              data-scroll-axis={scrollCues.axis}
              data-scroll-before={scrollCues.before ? "true" : undefined}
              data-scroll-after={scrollCues.after ? "true" : undefined}
            >
              {scrollCues.before && (
                <span className="dock-scroll-cue dock-scroll-cue--before" aria-hidden="true" onClick={() => scrollDock(-1)}>
                  {scrollCues.axis === "horizontal" ? <ChevronLeft size={16} /> : <ChevronUp size={16} />}
                </span>
              )}
              <div className="product-dock__primary" ref={dockRef}>
                {dockItems.map((item) => (
                  <button
                    key={item.id}
                    type="button"
                    className="dock-item"
                    data-active={item.id === section ? "true" : undefined}
                    aria-current={item.id === section ? "page" : undefined}
                    title={label(item)}
                    onClick={() => onSectionChange(item.id)}
                  >
                    <item.icon size={22} aria-hidden="true" />
                    <span>{label(item)}</span>
                  </button>
                ))}
              </div>
              {scrollCues.after && (
                <span className="dock-scroll-cue dock-scroll-cue--after" aria-hidden="true" onClick={() => scrollDock(1)}>
                  {scrollCues.axis === "horizontal" ? <ChevronRight size={16} /> : <ChevronDown size={16} />}
                </span>
              )}
            </div>
            <button
              type="button"
              className="dock-more"
              ref={moreRef}
              aria-expanded={utilityOpen}
              aria-controls="quorin-dock-utility"
              title={t("Mehr", "More", "Más")}
              onClick={() => setUtilityOpen((open) => !open)}
            >
              <Ellipsis size={22} aria-hidden="true" />
              <span>{t("Mehr", "More", "Más")}</span>
            </button>
            <div
              className="product-dock__utility"
              id="quorin-dock-utility"
              ref={utilityRef}
              data-open={utilityOpen ? "true" : undefined}
            >
              <button
                type="button"
                className="dock-utility dock-palette"
                aria-label={t("Befehlspalette öffnen", "Open command palette", "Abrir paleta de comandos")}
                title={t("Befehlspalette (⌘/Strg K)", "Command palette (⌘/Ctrl K)", "Paleta de comandos (⌘/Ctrl K)")}
                aria-keyshortcuts="Control+K Meta+K"
                onClick={fromUtility(openPalette)}
              >
                <Search size={18} aria-hidden="true" />
              </button>
              <select
                className="dock-language"
                aria-label={t("Sprache", "Language", "Idioma")}
                title={t("Sprache", "Language", "Idioma")}
                value={locale}
                onChange={(event) => setLocale(event.target.value as Locale)}
              >
                {languageNames.map(([code, name]) => (
                  <option key={code} value={code}>
                    {name}
                  </option>
                ))}
              </select>
              <button
                type="button"
                ref={notificationButtonRef}
                className="dock-utility notification-dock-button"
                aria-label={badge ? `${notificationsLabel}: ${badge}` : notificationsLabel}
                title={notificationsLabel}
                onClick={fromUtility(onNotificationsClick)}
              >
                <Bell size={18} aria-hidden="true" />
                {badge && <span className="dock-badge">{badge}</span>}
              </button>
              <button
                type="button"
                className="dock-utility theme-toggle"
                aria-label={themeToggleLabel}
                title={themeToggleLabel}
                aria-pressed={theme === "dark"}
                onClick={onToggleTheme}
              >
                {theme === "dark" ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
              </button>
              <button
                type="button"
                className="dock-utility density-toggle"
                aria-label={densityToggleLabel}
                title={densityToggleLabel}
                aria-pressed={density === "compact"}
                onClick={toggleDensity}
              >
                <Rows3 size={18} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="dock-utility focus-mode-toggle"
                aria-label={focusToggleLabel}
                title={focusToggleLabel}
                aria-keyshortcuts="Control+Shift+F Meta+Shift+F"
                aria-pressed={focusMode}
                onClick={toggleFocus}
              >
                {focusMode ? <Minimize2 size={18} aria-hidden="true" /> : <Maximize2 size={18} aria-hidden="true" />}
              </button>
              <button
                type="button"
                className="dock-utility"
                aria-label={t("Einstellungen", "Settings", "Ajustes")}
                title={t("Einstellungen", "Settings", "Ajustes")}
                onClick={fromUtility(() => onSectionChange("account"))}
              >
                <Settings size={18} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="dock-utility"
                aria-label={t("Hilfe", "Help", "Ayuda")}
                title={t("Hilfe", "Help", "Ayuda")}
                data-active={section === "help" ? "true" : undefined}
                aria-current={section === "help" ? "page" : undefined}
                onClick={fromUtility(() => onSectionChange("help"))}
              >
                <CircleHelp size={18} aria-hidden="true" />
              </button>
            </div>
          </nav>
          <main id="quorin-main-content" className="app-main-content" tabIndex={-1} ref={mainRef}>
            {children}
          </main>
        </div>
      </div>
      <CommandPalette
        open={paletteOpen}
        title={t("Befehlspalette", "Command palette", "Paleta de comandos")}
        placeholder={t("Bereich oder Aktion suchen …", "Search a section or action …", "Buscar sección o acción …")}
        emptyLabel={t("Keine passende Aktion", "No matching action", "Ninguna acción coincide")}
        closeLabel={t("Befehlspalette schließen", "Close command palette", "Cerrar paleta de comandos")}
        commands={commands}
        onClose={closePalette}
      />
      <button
        type="button"
        className="focus-mode-exit"
        aria-label={nameWithVisibleText(exitFocusLabel, exitFocusText)}
        aria-keyshortcuts="Control+Shift+F Meta+Shift+F"
        onClick={() => setFocusMode(false)}
      >
        <Minimize2 size={16} aria-hidden="true" />
        {exitFocusText}
      </button>
    </div>
  );
}
