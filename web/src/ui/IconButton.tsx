import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  label: string;
  children: ReactNode;
  variant?: string;
  type?: "button" | "submit" | "reset";
  ref?: Ref<HTMLButtonElement>;
}

export function IconButton({ label, children, className = "", variant = "ghost", type = "button", ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      className={`icon-button icon-button--${variant} ${className}`.trim()}
      aria-label={label}
      title={label}
      {...rest}
    >
      {children}
    </button>
  );
}
