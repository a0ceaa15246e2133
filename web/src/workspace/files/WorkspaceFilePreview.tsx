// The preview panel of one file version; state of another scope counts as idle.
import { Eye, EyeOff, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { MediaElement } from "../../chat/MediaElement";
import { pickText } from "../../i18n/locale";
import { previewKindOf } from "../files";
import type { PreviewData } from "./preview";

export const previewTimeoutMs = 30_000;

export interface WorkspaceFilePreviewProps {
  scopeKey: string;
  name: string;
  contentType: string;
  locale: string;
  load: (signal: AbortSignal) => Promise<PreviewData>;
}

type PreviewState =
  | { scope: string; phase: "idle" }
  | { scope: string; phase: "loading" }
  | { scope: string; phase: "error" }
  | { scope: string; phase: "shown"; data: PreviewData };

export function WorkspaceFilePreview({ scopeKey, name, contentType, locale, load }: WorkspaceFilePreviewProps) {
  const t = (de: string, en: string, es: string) => pickText(locale, de, en, es);
  const kind = previewKindOf(contentType);
  const [state, setState] = useState<PreviewState>({ scope: scopeKey, phase: "idle" });
  const current: PreviewState = state.scope === scopeKey ? state : { scope: scopeKey, phase: "idle" };
  const controller = useRef<AbortController | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const scopeRef = useRef(scopeKey);
  scopeRef.current = scopeKey;

  const stop = () => {
    controller.current?.abort();
    controller.current = null;
    window.clearTimeout(timer.current);
    timer.current = undefined;
  };
  // A new scope, or the end of the panel, aborts a load in flight.
  useEffect(() => stop, [scopeKey]);

  const open = () => {
    stop();
    const own = new AbortController();
    controller.current = own;
    const scope = scopeKey;
    setState({ scope, phase: "loading" });
    timer.current = window.setTimeout(() => {
      if (controller.current !== own) return;
      own.abort();
      controller.current = null;
      if (scopeRef.current === scope) setState({ scope, phase: "error" });
    }, previewTimeoutMs);
    const settle = (next: PreviewState) => {
      if (own.signal.aborted || scopeRef.current !== scope) return;
      window.clearTimeout(timer.current);
      controller.current = null;
      setState(next);
    };
    load(own.signal).then(
      (data) => settle({ scope, phase: "shown", data }),
      () => settle({ scope, phase: "error" }),
    );
  };
  const close = () => {
    stop();
    setState({ scope: scopeKey, phase: "idle" });
  };

  const data = current.phase === "shown" ? current.data : null;
  return (
    <section className="ws-preview" aria-label={t("Dateivorschau", "File preview", "Vista previa del archivo")}>
      <div className="ws-preview-head">
        <h3>{t("Vorschau", "Preview", "Vista previa")}</h3>
        {kind && (current.phase === "idle" || current.phase === "error") && (
          <button type="button" className="ws-button" onClick={open}>
            <Eye size={14} aria-hidden /> {t("Vorschau öffnen", "Open preview", "Abrir vista previa")}
          </button>
        )}
        {(current.phase === "loading" || current.phase === "shown") && (
          <button type="button" className="ws-button" onClick={close}>
            <EyeOff size={14} aria-hidden /> {t("Vorschau schließen", "Close preview", "Cerrar vista previa")}
          </button>
        )}
      </div>
      {!kind && <p className="ws-muted">{t("Für dieses Format bitte die Datei herunterladen.", "Please download the file for this format.", "Descarga el archivo para este formato.")}</p>}
      {current.phase === "loading" && (
        <p className="ws-muted">
          <Loader2 size={14} className="ws-spin" aria-hidden /> {t("Vorschau wird geladen …", "Loading preview …", "Cargando vista previa …")}
        </p>
      )}
      {current.phase === "error" && (
        <p className="ws-error" role="alert">
          {t(
            "Die Vorschau konnte nicht geladen werden. Bitte erneut versuchen oder die Datei herunterladen.",
            "The preview could not be loaded. Please try again or download the file.",
            "No se pudo cargar la vista previa. Inténtalo de nuevo o descarga el archivo.",
          )}
        </p>
      )}
      {data && "text" in data && (
        <>
          <pre className="ws-preview-text" tabIndex={0} aria-label={name}>
            {data.text || t("Leere Datei", "Empty file", "Archivo vacío")}
          </pre>
          {data.truncated && (
            <p className="ws-muted">{t("Auszug: Die vollständige Datei ist über den Download verfügbar.", "Excerpt: the full file is available as a download.", "Extracto: el archivo completo está disponible como descarga.")}</p>
          )}
        </>
      )}
      {data && "url" in data && (
        <MediaElement
          kind={kind ?? "image"}
          url={data.url}
          alt={name}
          className="ws-preview-media"
          onError={() => {
            if (scopeRef.current === scopeKey) setState({ scope: scopeKey, phase: "error" });
          }}
        />
      )}
    </section>
  );
}
