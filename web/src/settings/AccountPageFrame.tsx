// The header and scrolling body shared by the account pages, and their notice and error lines.
import type { ReactNode } from "react";

export function AccountPageFrame({ title, subtitle, icon, children }: { title: string; subtitle: string; icon: ReactNode; children: ReactNode }) {
  return (
    <section className="account-page" aria-label={title}>
      <header className="account-page__header">
        <span className="account-page__icon" aria-hidden="true">
          {icon}
        </span>
        <div>
          <h1>{title}</h1>
          <p>{subtitle}</p>
        </div>
      </header>
      <div className="account-page__body">{children}</div>
    </section>
  );
}

export function AccountNoticeLines({ notice, error }: { notice: string; error: string }) {
  return (
    <>
      {notice ? (
        <p className="account-line account-line--notice" role="status">
          {notice}
        </p>
      ) : null}
      {error ? (
        <p className="account-line account-line--error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}
