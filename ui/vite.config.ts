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
  },
});
