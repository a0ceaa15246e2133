// Fetches a URL for one key on demand (a preview, a download address); answers that come after the key
// changed, after a newer attempt or after the owner ended are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { displayText } from "../shell/shell";

interface ResolvedState {
  scope: object | null;
  url: string | null;
  loading: boolean;
  error: string;
}


export function useResolvedUrl(key: string, load: () => Promise<string>) {
  // One scope object per key value: a state belongs to the key it was made for.
  const scope = useMemo(() => ({ key }), [key]);
  const [state, setState] = useState<ResolvedState>({ scope: null, url: null, loading: false, error: "" });
  const generation = useRef(0);
  const mounted = useRef(true);
  const currentScope = useRef(scope);
  currentScope.current = scope;
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      generation.current += 1;
    };
  }, []);

  const resolveFor = useCallback(
    async (onUrl: (url: string) => void, onStale: () => void = () => undefined) => {
      const mine = ++generation.current;
      const attemptScope = currentScope.current;
      const current = () => mounted.current && currentScope.current === attemptScope && generation.current === mine;
      setState((previous) => ({
        scope: attemptScope,
        url: previous.scope === attemptScope ? previous.url : null,
        loading: true,
        error: "",
      }));
      try {
        const url = await loadRef.current();
        if (current()) onUrl(url);
        else onStale();
      } catch (error) {
        onStale();
        if (current()) setState((previous) => ({ ...previous, error: displayText(error) }));
      } finally {
        if (current()) setState((previous) => ({ ...previous, loading: false }));
      }
    },
    [],
  );

  const preview = useCallback(
    () =>
      resolveFor((url) => {
        setState({ scope: currentScope.current, url, loading: false, error: "" });
      }),
    [resolveFor],
  );

  const close = useCallback(() => {
    generation.current += 1;
    setState({ scope: currentScope.current, url: null, loading: false, error: "" });
  }, []);

  const own = state.scope === scope;
  return {
    previewUrl: own ? state.url : null,
    loading: own ? state.loading : false,
    error: own ? state.error : "",
    preview,
    close,
    resolveFor,
  };
}
