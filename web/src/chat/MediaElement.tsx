// One media URL as a player or a picture; a URL from another person's message goes nowhere but `src`.
import type { ReactEventHandler, ReactNode } from "react";

export interface MediaElementProps {
  kind: string;
  url?: string | null;
  poster?: string;
  alt?: string;
  className?: string;
  loading?: "lazy" | "eager";
  onError?: ReactEventHandler<HTMLElement>;
  fallback?: ReactNode;
}

export function MediaElement({ kind, url, poster, alt, className, loading, onError, fallback = null }: MediaElementProps) {
  if (!url) return <>{fallback}</>;
  if (kind === "video")
    return (
      <video
        key={url}
        controls
        preload="metadata"
        src={url}
        poster={poster}
        aria-label={alt}
        className={className}
        onError={onError}
      />
    );
  if (kind === "audio")
    return <audio key={url} controls preload="metadata" src={url} aria-label={alt} className={className} onError={onError} />;
  return <img src={url} alt={alt} loading={loading} className={className} onError={onError} />;
}
