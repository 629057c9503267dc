// The pages: one HTML entry per window, built into one folder that the core packs into its
// executable. The output folder comes from the build (KINBOLT_WEB_OUT), else ./dist.
import { resolve } from 'node:path';
import { readdirSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;
const pages = Object.fromEntries(
  readdirSync(root)
    .filter((f) => f.endsWith('.html'))
    .map((f) => [f.replace(/\.html$/, ''), resolve(root, f)]),
);

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.KINBOLT_WEB_OUT ?? resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'safari15',
    modulePreload: { polyfill: true },
    rollupOptions: { input: pages },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
