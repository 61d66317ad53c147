// The page-level check of the built bundle (e2e/): Node, not jsdom; the
// pages run in Debian's Chromium.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // One file at a time: each may build the bundle, and the browser is heavy.
    fileParallelism: false,
  },
});
