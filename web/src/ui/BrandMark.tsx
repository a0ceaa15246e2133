export function BrandMark({
  size = 32,
  className = "",
  decorative = false,
}: {
  size?: number;
  className?: string;
  decorative?: boolean;
}) {
  return (
    <svg
      className={`brand-mark ${className}`.trim()}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role={decorative ? undefined : "img"}
      aria-label={decorative ? undefined : "Quorin"}
      aria-hidden={decorative ? true : undefined}
      fill="none"
      stroke="currentColor"
      strokeWidth={2.7}
      strokeLinejoin="round"
      strokeLinecap="round"
    >
      <rect x="3" y="3" width="26" height="26" rx="8" />
      <circle cx="15" cy="15" r="6.5" />
      <path d="M19.6 19.6 L24 24" />
    </svg>
  );
}
