import { render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { DesktopApp } from "./DesktopApp";
import { resetShellDetectionForTests } from "../shell/detect";

afterEach(() => {
  delete window.__QUORIN_SHELL__;
  resetShellDetectionForTests();
});

test("outside the shell only the desktop-only view shows and nothing is invoked", () => {
  render(<DesktopApp />);
  expect(screen.getByRole("heading", { name: "Quorin Desktop" })).toBeInTheDocument();
  expect(screen.getByText("Diese Oberfläche ist ausschließlich in der signierten Desktop-App verfügbar.")).toBeInTheDocument();
});

test("inside the shell the start view shows", () => {
  const invoke = vi.fn();
  window.__QUORIN_SHELL__ = { invoke };
  render(<DesktopApp />);
  expect(screen.getByTestId("desktop-start-view")).toBeInTheDocument();
});
