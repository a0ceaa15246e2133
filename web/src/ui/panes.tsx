import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { PanelBoundary } from "./PanelBoundary";
import { useLocale } from "../i18n/locale";

export function clampWidth(value: number, minimum: number, maximum: number): number {
  return Math.min(maximum, Math.max(minimum, Math.round(value)));
}

function readWidth(storageKey: string, fallback: number, minimum: number, maximum: number): number {
  try {
    const stored = window.localStorage.getItem(storageKey);
    const value = stored === null || stored.trim() === "" ? NaN : Number(stored);
    return Number.isFinite(value) && value > 0 ? clampWidth(value, minimum, maximum) : fallback;
  } catch {
    return fallback;
  }
}

export function useStoredWidth(storageKey: string, fallback: number, minimum: number, maximum: number) {
  const [width, setWidthState] = useState(() => readWidth(storageKey, fallback, minimum, maximum));
  const setWidth = useCallback(
    (next: number) => {
      const value = clampWidth(next, minimum, maximum);
      setWidthState(value);
      try {
        window.localStorage.setItem(storageKey, String(value));
      } catch {
        // Storage failures are ignored.
      }
    },
    [storageKey, minimum, maximum],
  );
  const reset = useCallback(() => setWidth(fallback), [setWidth, fallback]);
  return { width, setWidth, reset };
}

export interface PaneResizeHandleProps {
  className?: string;
  label: string;
  width: number;
  minimum: number;
  maximum: number;
  direction?: 1 | -1;
  onChange: (width: number) => void;
  onReset: () => void;
}

export function PaneResizeHandle({
  className = "",
  label,
  width,
  minimum,
  maximum,
  direction = 1,
  onChange,
  onReset,
}: PaneResizeHandleProps) {
  const drag = useRef<{ pointerId: number; startX: number; startWidth: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || drag.current.pointerId !== event.pointerId) return;
    const target = event.currentTarget;
    if (target.hasPointerCapture?.(event.pointerId)) target.releasePointerCapture(event.pointerId);
    drag.current = null;
    setDragging(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      onChange(width + (event.key === "ArrowRight" ? 16 : -16) * direction);
    } else if (event.key === "Home") {
      event.preventDefault();
      onReset();
    }
  };

  return (
    <div
      className={`pane-resize-handle ${className}`.trim()}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={minimum}
      aria-valuemax={maximum}
      aria-valuenow={width}
      tabIndex={0}
      data-dragging={dragging ? "true" : undefined}
      onPointerDown={(event) => {
        drag.current = { pointerId: event.pointerId, startX: event.clientX, startWidth: width };
        event.currentTarget.setPointerCapture?.(event.pointerId);
        setDragging(true);
        event.preventDefault();
      }}
      onPointerMove={(event) => {
        const current = drag.current;
        if (!current || current.pointerId !== event.pointerId) return;
        onChange(current.startWidth + (event.clientX - current.startX) * direction);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={onKeyDown}
      onDoubleClick={onReset}
    >
      <span className="pane-resize-handle__grip" />
    </div>
  );
}

export function useInspectorOpen(): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(max-width: 900px)");
    const onChange = (event: MediaQueryListEvent | MediaQueryList) => {
      if (event.matches) setOpen(false);
    };
    onChange(query);
    query.addEventListener?.("change", onChange);
    return () => query.removeEventListener?.("change", onChange);
  }, []);
  return [open, setOpen];
}

export interface SurfaceLayoutProps {
  layoutId: string;
  rail: ReactNode;
  main: ReactNode;
  inspector?: ReactNode;
  inspectorOpen?: boolean;
  /** What the inspector shows (a selection's id): a new one shows a failed inspector again. */
  inspectorKey?: string;
  /** Which pane a narrow window shows; without it a narrow window shows only the main pane. */
  narrowView?: "rail" | "main";
}

export function SurfaceLayout({ layoutId, rail, main, inspector, inspectorOpen = true, inspectorKey = "", narrowView }: SurfaceLayoutProps) {
  const { t } = useLocale();
  const railWidth = useStoredWidth(`quorin.layout.${layoutId}.rail`, 286, 220, 420);
  const inspectorWidth = useStoredWidth(`quorin.layout.${layoutId}.inspector`, 340, 300, 560);
  const showInspector = inspector !== undefined && inspector !== null && inspectorOpen;
  return (
    <div
      className="surface-grid"
      data-inspector={showInspector ? "true" : undefined}
      data-narrow-view={narrowView}
      style={
        {
          "--surface-rail-width": `${railWidth.width}px`,
          "--surface-inspector-width": `${inspectorWidth.width}px`,
        } as CSSProperties
      }
    >
      <aside className="secondary-rail" aria-label={t("Bereichsnavigation", "Section navigation", "Navegación de sección")}>
        {rail}
      </aside>
      <PaneResizeHandle
        className="pane-resize-handle--rail"
        label={t("Navigation anpassen", "Resize navigation", "Ajustar navegación")}
        width={railWidth.width}
        minimum={220}
        maximum={420}
        direction={1}
        onChange={railWidth.setWidth}
        onReset={railWidth.reset}
      />
      <section className="surface-main">{main}</section>
      {showInspector && (
        <>
          <PaneResizeHandle
            className="pane-resize-handle--inspector"
            label={t("Informationen anpassen", "Resize details", "Ajustar detalles")}
            width={inspectorWidth.width}
            minimum={300}
            maximum={560}
            direction={-1}
            onChange={inspectorWidth.setWidth}
            onReset={inspectorWidth.reset}
          />
          <aside className="context-inspector" aria-label={t("Details", "Details", "Detalles")}>
            <PanelBoundary panel="inspector" resetKey={`${layoutId}:${inspectorKey}`}>
              {inspector}
            </PanelBoundary>
          </aside>
        </>
      )}
    </div>
  );
}
