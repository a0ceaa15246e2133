// Pending invitations of the signed-in user, and the invitation of a followed link first.
import { MailOpen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useLocale } from "../i18n/locale";
import { displayText, randomRequestId } from "./ids";
import type { WorkspaceInvitation } from "./types";
import { useWorkspaces } from "./WorkspaceProvider";
import "./workspace.css";

export interface InvitationTarget {
  workspaceId: string;
  invitationId: string;
}

export interface WorkspaceInvitationInboxProps {
  target?: InvitationTarget | null;
  onHandled: () => void;
}

function isOpen(invitation: WorkspaceInvitation, now: number): boolean {
  if (invitation.acceptedAtUtc || invitation.revokedAtUtc) return false;
  const expires = Date.parse(invitation.expiresAtUtc);
  return !(Number.isFinite(expires) && expires <= now);
}

export function WorkspaceInvitationInbox({ target = null, onHandled }: WorkspaceInvitationInboxProps) {
  const { t } = useLocale();
  const { pendingInvitations, previewInvitation, acceptInvitation } = useWorkspaces();
  const [preview, setPreview] = useState<WorkspaceInvitation | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const requestIds = useRef(new Map<string, string>());
  const targetWorkspaceId = target?.workspaceId ?? "";
  const targetInvitationId = target?.invitationId ?? "";

  useEffect(() => {
    setPreview(null);
    setError("");
    if (!targetWorkspaceId || !targetInvitationId) return;
    let current = true;
    setBusy(true);
    previewInvitation(targetWorkspaceId, targetInvitationId).then(
      (answer) => {
        if (current) setPreview(answer && typeof answer === "object" ? answer : null);
      },
      (failure) => {
        if (current) setError(displayText(failure));
      },
    ).finally(() => {
      if (current) setBusy(false);
    });
    return () => {
      current = false;
    };
  }, [targetWorkspaceId, targetInvitationId, previewInvitation]);

  const list = preview
    ? [preview, ...pendingInvitations.filter((invitation) => invitation.invitationId !== preview.invitationId)]
    : pendingInvitations;
  const hasTarget = !!targetWorkspaceId && !!targetInvitationId;
  if (list.length === 0 && !hasTarget) return null;

  const accept = async (invitation: WorkspaceInvitation) => {
    setBusy(true);
    setError("");
    let id = requestIds.current.get(invitation.invitationId);
    if (!id) {
      id = randomRequestId();
      requestIds.current.set(invitation.invitationId, id);
    }
    try {
      await acceptInvitation(invitation, id);
      if (
        hasTarget &&
        invitation.invitationId === targetInvitationId &&
        invitation.workspaceId === targetWorkspaceId
      )
        onHandled();
    } catch (failure) {
      setError(displayText(failure));
    } finally {
      setBusy(false);
    }
  };

  const now = Date.now();
  return (
    <section
      className="workspace-invitations"
      aria-label={t("Workspace-Einladungen", "Workspace invitations", "Invitaciones a workspaces")}
      data-testid="workspace-invitations"
    >
      <header>
        <MailOpen size={16} aria-hidden="true" />
        <h2>{t("Workspace-Einladungen", "Workspace invitations", "Invitaciones a workspaces")}</h2>
        {hasTarget ? (
          <button type="button" className="secondary-button" onClick={onHandled} disabled={busy}>
            {t("Schließen", "Close", "Cerrar")}
          </button>
        ) : null}
      </header>
      {busy && list.length === 0 ? (
        <p role="status">{t("Einladung wird geladen …", "Loading invitation …", "Cargando invitación …")}</p>
      ) : null}
      {error ? (
        <p className="workspace-alert" role="alert">
          {error}
        </p>
      ) : null}
      <ul>
        {list.map((invitation) => (
          <li key={invitation.invitationId} data-invitation-id={invitation.invitationId}>
            <div>
              <strong>{invitation.workspaceName}</strong>
              <span>{(Array.isArray(invitation.teams) ? invitation.teams : []).map((team) => team.name).join(" · ")}</span>
            </div>
            <button
              type="button"
              className="primary-button"
              disabled={busy || !isOpen(invitation, now)}
              onClick={() => void accept(invitation)}
            >
              {busy
                ? t("Wird angenommen …", "Accepting …", "Aceptando …")
                : t("Einladung annehmen", "Accept invitation", "Aceptar invitación")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
