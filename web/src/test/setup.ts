import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { removeFakeShell } from "./fakeShell";

// findBy and waitFor poll for their condition; the bound is generous so that a loaded machine only slows them.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  // Tests of the node environment (loopback servers) have no page.
  if (typeof window === "undefined") return;
  cleanup();
  removeFakeShell();
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-density");
  document.documentElement.removeAttribute("data-focus-mode");
});
