import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Search, X } from "lucide-react";

export interface PaletteCommand {
  id: string;
  label: string;
  description: string;
  keywords?: string;
  icon?: ReactNode;
  action: () => void;
}

export interface CommandPaletteProps {
  open: boolean;
  title: string;
  placeholder: string;
  emptyLabel: string;
  closeLabel: string;
  commands: PaletteCommand[];
  onClose: () => void;
}

export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  const needle = query.trim().toLocaleLowerCase();
  if (!needle) return commands;
  return commands.filter((c) =>
    `${c.label} ${c.description} ${c.keywords ?? ""}`.toLocaleLowerCase().includes(needle),
  );
}

export function CommandPalette({ open, title, placeholder, emptyLabel, closeLabel, commands, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const listed = useMemo(() => filterCommands(commands, query), [commands, query]);

  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => input.current?.focus());
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey);
    };
  }, [open, onClose]);

  useEffect(() => {
    if (!open) setQuery("");
  }, [open]);

  if (!open) return null;

  const choose = (command: PaletteCommand) => {
    command.action();
    onClose();
  };

  const trapTab = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || !dialog.current) return;
    const focusable = Array.from(
      dialog.current.querySelectorAll<HTMLElement>("input:not([disabled]), button:not([disabled])"),
    );
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    }
  };

  return (
    <div
      className="command-palette-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        className="command-palette"
        role="dialog"
        aria-modal="true"
        aria-labelledby="command-palette-title"
        onKeyDown={trapTab}
      >
        <h2 id="command-palette-title" className="visually-hidden">
          {title}
        </h2>
        <div className="command-palette__search">
          <Search size={18} aria-hidden="true" />
          <label className="visually-hidden" htmlFor="command-palette-input">
            {placeholder}
          </label>
          <input
            id="command-palette-input"
            ref={input}
            type="search"
            autoComplete="off"
            placeholder={placeholder}
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                if (listed[0]) choose(listed[0]);
              }
            }}
          />
          <kbd>Esc</kbd>
          <button type="button" className="icon-button icon-button--ghost" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        {listed.length > 0 ? (
          <div className="command-palette__results">
            {listed.map((command, index) => (
              <button
                key={command.id}
                type="button"
                className="command-palette__item"
                data-highlighted={index === 0 ? "true" : undefined}
                onClick={() => choose(command)}
              >
                <span className="command-palette__icon" aria-hidden="true">
                  {command.icon}
                </span>
                <span className="command-palette__text">
                  <strong>{command.label}</strong>
                  <span>{command.description}</span>
                </span>
              </button>
            ))}
          </div>
        ) : (
          <p className="command-palette__empty">{emptyLabel}</p>
        )}
      </div>
    </div>
  );
}
