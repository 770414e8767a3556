import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";

export default defineConfig({
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    // Error reports name the failing operation by its function name.
    minify: "oxc",
    rolldownOptions: {
      output: {
        keepNames: true,
        minify: { compress: { keepNames: { function: true, class: true } }, mangle: { keepNames: true } },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
    // jsdom renders slowly on a loaded machine; the cases wait on state, never on time.
    testTimeout: 20000,
    // One file per core: the default keeps a core free, which on two cores runs the files one by one.
    maxWorkers: Math.max(2, availableParallelism()),
  },
});
