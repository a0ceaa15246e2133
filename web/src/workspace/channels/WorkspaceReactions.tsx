// Emoji reactions of one channel or chat message: chips, a picker of quick reactions, polling while on
// screen, and one window event through which every view of the same message stays in step.
import { SmilePlus } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocale } from "../../i18n/locale";
import { displayText } from "../ids";
import { useWorkspaces } from "../WorkspaceProvider";
import { teamMemberName } from "./messageParts";
import { wakeWhileOnScreen, watchOnScreen } from "./reactionWatch";
import { quickReactions, reactionChips, type ReactionLike } from "./rules";
import "./channels.css";

export const reactionsChangedEvent = "quorin:workspace-message-reactions-changed";
export const unreadableReactionsText = "Reaktionen konnten nicht gelesen werden.";
const reactionsPollMs = 30_000;

export type ReactionScope = "channels" | "conversations";

export function reactionResourcePath(workspaceId: string, scope: ReactionScope, resourceId: string, messageId: string): string {
  return `/api/workspaces/v1/${encodeURIComponent(workspaceId)}/${scope}/${encodeURIComponent(resourceId)}/messages/${encodeURIComponent(messageId)}/reactions`;
}

export interface WorkspaceReactionsProps {
  message: { workspaceId: string; channelId: string; messageId: string };
  resourceId?: string;
  scope?: ReactionScope;
  allowAdd: boolean;
  allowRemove: boolean;
}

interface ReactionCommand {
  method: "PUT" | "DELETE";
  emoji: string;
  clientRequestId: string;
}

/** Starts afresh for every workspace, resource, message and current member. */
export function WorkspaceReactions(props: WorkspaceReactionsProps) {
  const { bootstrap } = useWorkspaces();
  const resourceId = props.resourceId ?? props.message.channelId;
  const key = [props.message.workspaceId, resourceId, props.message.messageId, bootstrap?.currentMembership.membershipId ?? ""].join("\n");
  return <ReactionsView key={key} {...props} resourceId={resourceId} />;
}

function ReactionsView({ message, resourceId, scope = "channels", allowAdd, allowRemove }: WorkspaceReactionsProps & { resourceId: string }) {
  const { t } = useLocale();
  const { bootstrap, workspaceRequest } = useWorkspaces();
  const me = bootstrap?.currentMembership.membershipId;
  const path = reactionResourcePath(message.workspaceId, scope, resourceId, message.messageId);
  const [reactions, setReactions] = useState<ReactionLike[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [visible, setVisible] = useState(() => typeof IntersectionObserver === "undefined");

  const root = useRef<HTMLDivElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const picker = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const loadSeq = useRef(0);
  const changing = useRef(false);
  const kept = useRef<ReactionCommand | null>(null);
  const requestRef = useRef(workspaceRequest);
  requestRef.current = workspaceRequest;

  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    if (changing.current) return;
    const mine = ++loadSeq.current;
    try {
      const answer = await requestRef.current("GET", path);
      if (!Array.isArray(answer)) throw new Error(unreadableReactionsText);
      if (!alive.current || mine !== loadSeq.current) return;
      setReactions(answer.filter((r): r is ReactionLike => !!r && typeof r.emoji === "string" && typeof r.membershipId === "string"));
      if (!kept.current) setError("");
    } catch (failure) {
      if (alive.current && mine === loadSeq.current) setError(displayText(failure));
    }
  }, [path]);

  // On screen: the shared intersection observer where there is one, else always.
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    return watchOnScreen(element, setVisible);
  }, []);

  useEffect(() => {
    if (!visible) return;
    if (document.visibilityState !== "hidden") void load();
    return wakeWhileOnScreen(path, reactionsChangedEvent, reactionsPollMs, () => void load());
  }, [visible, load, path]);

  const run = useCallback(
    async (command: ReactionCommand) => {
      if (!me || changing.current) return;
      changing.current = true;
      loadSeq.current += 1;
      setBusy(true);
      setError("");
      try {
        await requestRef.current(command.method, path, { emoji: command.emoji, clientRequestId: command.clientRequestId });
        kept.current = null;
        if (!alive.current) return;
        setReactions((list) => {
          const rest = list.filter((r) => !(r.membershipId === me && r.emoji === command.emoji));
          return command.method === "PUT"
            ? [...rest, { messageId: message.messageId, membershipId: me, emoji: command.emoji, createdAtUtc: new Date().toISOString() }]
            : rest;
        });
        setPickerOpen(false);
        requestAnimationFrame(() => addButton.current?.focus());
        window.dispatchEvent(new CustomEvent(reactionsChangedEvent, { detail: path }));
      } catch (failure) {
        kept.current = command;
        if (alive.current) setError(displayText(failure));
      } finally {
        changing.current = false;
        if (alive.current) {
          setBusy(false);
          void load();
        }
      }
    },
    [me, path, message.messageId, load],
  );

  const toggle = (emoji: string) => {
    if (!me || changing.current) return;
    const mine = reactions.some((r) => r.membershipId === me && r.emoji === emoji);
    if (mine ? !allowRemove : !allowAdd) return;
    void run({ method: mine ? "DELETE" : "PUT", emoji, clientRequestId: crypto.randomUUID() });
  };

  const retry = () => {
    if (kept.current) void run(kept.current);
    else {
      setError("");
      void load();
    }
  };

  useEffect(() => {
    if (pickerOpen) picker.current?.querySelector("button")?.focus();
  }, [pickerOpen]);

  const nameOf = (membershipId: string) => teamMemberName(bootstrap?.members, membershipId, t);

  return (
    <div className="workspace-reactions" ref={root} data-reactions-path={path}>
      {reactionChips(reactions, me).map((chip) => (
        <button
          key={chip.emoji}
          type="button"
          className="workspace-reaction-chip"
          aria-pressed={chip.mine}
          disabled={busy || (chip.mine ? !allowRemove : !allowAdd)}
          title={chip.members.map(nameOf).join(", ")}
          aria-label={`${chip.emoji} · ${chip.members.length} · ${chip.mine ? t("Eigene Reaktion entfernen", "Remove your reaction", "Quitar tu reacción") : t("Reagieren", "React", "Reaccionar")}`}
          onClick={() => toggle(chip.emoji)}
        >
          <span aria-hidden="true">{chip.emoji}</span> <span aria-hidden="true">{chip.members.length}</span>
        </button>
      ))}
      {allowAdd && (
        <button
          ref={addButton}
          type="button"
          className="workspace-reaction-add"
          aria-expanded={pickerOpen}
          aria-label={t("Reaktion auswählen", "Choose a reaction", "Elegir una reacción")}
          title={t("Reaktion auswählen", "Choose a reaction", "Elegir una reacción")}
          disabled={busy}
          onClick={() => setPickerOpen((open) => !open)}
        >
          <SmilePlus size={15} aria-hidden="true" />
        </button>
      )}
      {allowAdd && pickerOpen && (
        <div
          ref={picker}
          className="workspace-reaction-picker"
          role="group"
          aria-label={t("Reaktionen", "Reactions", "Reacciones")}
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.stopPropagation();
            setPickerOpen(false);
            addButton.current?.focus();
          }}
        >
          {quickReactions.map((emoji) => (
            <button
              key={emoji}
              type="button"
              disabled={busy}
              aria-label={`${t("Reagieren", "React", "Reaccionar")} ${emoji}`}
              onClick={() => toggle(emoji)}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
      {error && (
        <p className="workspace-inline-error" role="alert">
          {error}{" "}
          <button type="button" onClick={retry} disabled={busy}>
            {t("Erneut versuchen", "Try again", "Reintentar")}
          </button>
        </p>
      )}
    </div>
  );
}
