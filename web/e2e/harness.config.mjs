// Builds the frame harness of the browser tests into test-results/harness (never part of the program).
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const root = fileURLToPath(new URL("./harness", import.meta.url));

export default defineConfig({
  plugins: [react()],
  root,
  base: "/harness/",
  build: {
    outDir: fileURLToPath(new URL("../test-results/harness", import.meta.url)),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  logLevel: "warn",
});
