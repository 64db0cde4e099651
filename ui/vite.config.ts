import { defineConfig } from 'vite';

// The page is served from the shell's own scheme, so every asset path is relative and no
// script is inlined (the scheme's CSP allows scripts from 'self' only).
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ['tests/**/*.test.{ts,tsx}'],
    // Only ends a hung test: a screen's first render takes seconds on a loaded machine.
    testTimeout: 60_000,
  },
});
