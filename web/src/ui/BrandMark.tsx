export function BrandMark({ size = 40 }: { size?: number }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true">
      <rect x="2" y="2" width="36" height="36" rx="10" fill="var(--brand, #2f5d50)" />
      <circle cx="19" cy="19" r="9" fill="none" stroke="#fff" strokeWidth="3.5" />
      <path d="M24 24 L30 30" stroke="#fff" strokeWidth="3.5" strokeLinecap="round" />
    </svg>
  );
}
