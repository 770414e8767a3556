export function Logo({ className = "logo" }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 64 64" aria-hidden="true">
      <circle cx="32" cy="32" r="22" fill="none" stroke="currentColor" strokeWidth="11" />
      <circle cx="32" cy="10" r="7" fill="#e39a12" />
    </svg>
  );
}
