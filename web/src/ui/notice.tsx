import { useCallback, useMemo, useState } from "react";
import "./notice.css";

/** A screen's one-line notice: a success is calm, a failure takes the danger style, progress is neutral. */
export type NoticeTone = "success" | "error" | "info";

export interface ScreenNotice {
  text: string;
  tone: NoticeTone;
}

const empty: ScreenNotice = { text: "", tone: "info" };

export function useScreenNotice() {
  const [notice, setNotice] = useState<ScreenNotice>(empty);
  const show = useCallback((tone: NoticeTone) => (text: string) => setNotice({ text, tone }), []);
  const actions = useMemo(
    () => ({ succeed: show("success"), fail: show("error"), inform: show("info"), clear: () => setNotice(empty) }),
    [show],
  );
  return { notice, ...actions };
}

export function NoticeLine({ notice, className }: { notice: ScreenNotice; className: string }) {
  if (!notice.text) return null;
  return (
    <p className={`${className} screen-notice`} role="status" data-tone={notice.tone}>
      {notice.text}
    </p>
  );
}
