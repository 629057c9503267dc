// End-to-end tests drive the real application on one shared display, bus and keyring:
// they run one file at a time.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    fileParallelism: false,
    // Support modules take hooks from the globals, so that benchmarks can load them too.
    globals: true,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
