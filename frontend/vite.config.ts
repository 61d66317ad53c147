/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// One bundle for every window. The shared parts are split into named chunks so
// that the page preloads them: the component library's core with the state
// container, the component library's page binding, our shell interface and the
// hosted backend's client.
function chunkOf(id: string): string | undefined {
  if (id.includes("/src/shell/")) return "shell";
  if (!id.includes("/node_modules/")) return undefined;
  if (/\/node_modules\/@supabase\//.test(id)) return "backend-vendor";
  if (/\/node_modules\/react-dom\/(index|cjs\/react-dom\.production)/.test(id)) return "dom-vendor";
  if (/\/node_modules\/(react|zustand|scheduler|use-sync-external-store)\//.test(id)) return "state-vendor";
  return undefined;
}

// Packages with a page entry that needs the document take their worker entry
// in the Markdown worker, which has none.
const workerEntries: Plugin = {
  name: "worker-entries",
  enforce: "pre",
  resolveId(source, importer) {
    if (source !== "decode-named-character-reference") return null;
    return this.resolve(source, importer, { skipSelf: true }).then((page) => page && { ...page, id: page.id.replace(/index\.dom\.js$/, "index.js") });
  },
};

export default defineConfig({
  plugins: [react(), tailwindcss()],
  worker: { plugins: () => [workerEntries] },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      output: { manualChunks: chunkOf },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test-setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
