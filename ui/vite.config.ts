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
    // No test here is about time: the limits only end a hang, far above a test's work on a busy
    // machine (Vitest's own 5 s and 10 s come near a DOM test's time when the CPUs are shared).
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
