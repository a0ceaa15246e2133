// A button of the administration area whose change runs through the area's action runner.
import type { ReactNode } from "react";
import type { RunAdminAction } from "./runAdminAction";

export function RunButton({
  run,
  busy,
  action,
  success,
  danger = false,
  children,
}: {
  run: RunAdminAction;
  busy: boolean;
  action: () => Promise<boolean | void>;
  success: string;
  danger?: boolean;
  children: ReactNode;
}) {
  return (
    <button type="button" className={danger ? "ws-button ws-button--danger" : "ws-button"} disabled={busy} onClick={() => void run(action, success)}>
      {children}
    </button>
  );
}
