import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { DesktopApp } from "./app/DesktopApp";
import "./app/app.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <DesktopApp />
    </StrictMode>,
  );
}
