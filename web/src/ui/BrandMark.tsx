export function BrandMark({ size = 32, className = "" }: { size?: number; className?: string }) {
  return (
    <svg
      className={`brand-mark ${className}`.trim()}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role="img"
      aria-label="Quorin"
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
