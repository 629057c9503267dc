// The pages: one HTML entry per window, built into one folder that the core packs into its
// executable. The output folder comes from the build (KINBOLT_WEB_OUT), else ./dist.
//
// Shared code is split into chunks by role, so that a page loads exactly the shared scripts it
// uses and every one of them is preloaded with the page: each file of src/shared is a chunk of
// its own name, the command bindings travel with the page-error forwarding, and the UI library
// travels with the platform marking.
import { resolve, basename, sep } from 'node:path';
import { readdirSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;
const pages = Object.fromEntries(
  readdirSync(root)
    .filter((f) => f.endsWith('.html'))
    .map((f) => [f.replace(/\.html$/, ''), resolve(root, f)]),
);

const SHARED_DIR = resolve(root, 'src', 'shared') + sep;
const CHUNK_OF_FILE: Record<string, string> = { ipc: 'pageErrors' };

export function chunkOf(id: string): string | undefined {
  if (id.includes(`${sep}node_modules${sep}preact${sep}`)) return 'platform';
  if (!id.startsWith(SHARED_DIR) || !/\.tsx?$/.test(id)) return undefined;
  const name = basename(id).replace(/\.tsx?$/, '');
  return CHUNK_OF_FILE[name] ?? name;
}

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.KINBOLT_WEB_OUT ?? resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'safari15',
    modulePreload: { polyfill: true },
    rollupOptions: {
      input: pages,
      output: { manualChunks: chunkOf },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'happy-dom',
  },
});
