// The fake bridge (fake-tarn.ts) as one plain script: type-checked with the page (tsc), bundled
// here with the page's modules it takes (the settings the page starts with), so it repeats none
// of them. The parse fails here, not in the page, should the bundle ever not be a plain script.
// The e2e harness injects it into Chromium; as a program (node fake-bundle.mjs OUT) it writes it
// to OUT for bench/window_start_bench's floor page.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Script } from 'node:vm';
import { build } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const fakeFile = join(here, 'fake-tarn.ts');

export async function bundleFake() {
  const bundled = await build({
    configFile: false,
    root: join(here, '..'),
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry: fakeFile, formats: ['iife'], name: 'fakeTarn' } },
  });
  const code = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;
  new Script(code, { filename: fakeFile });
  return code;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.length !== 3) {
    console.error('usage: node fake-bundle.mjs OUT');
    process.exit(2);
  }
  writeFileSync(process.argv[2], await bundleFake());
}
