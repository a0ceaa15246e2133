export interface AvatarProps {
  name: string;
  src?: string;
  size?: "small" | "medium" | "large";
  presence?: string;
}

export function Avatar({ name, src, size = "medium", presence }: AvatarProps) {
  return (
    // A group, not an image: the children of an image are hidden from assistive technology, the presence with them.
    <span className={`avatar avatar--${size}`} aria-label={name} role="group">
      {src ? <img src={src} alt="" /> : <span aria-hidden="true">{Array.from(name)[0] ?? ""}</span>}
      {presence !== undefined && (
        <span
          className={`presence presence--${presence}`}
          role="img"
          aria-label={presence === "online" ? "Online" : "Offline"}
        />
      )}
    </span>
  );
}
