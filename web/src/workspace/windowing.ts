// The windowed rendering of the workspace lists: a short list keeps every row in the document (nothing to
// gain from leaving rows out), a long one renders only the rows near the view.
import { useWindowedList, type WindowedList, type WindowedListOptions } from "../ui/useWindowedList";

/** Lists up to this many rows render whole. */
export const wholeListRows = 60;

export function useWorkspaceWindow(options: WindowedListOptions): WindowedList {
  const windowed = useWindowedList(options);
  if (options.keys.length > wholeListRows) return windowed;
  return { ...windowed, start: 0, end: options.keys.length, style: {} };
}
