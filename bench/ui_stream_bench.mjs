// Streams a long answer into the built page as chat:token events and reports what each block
// of 1,000 tokens costs (event, store, Markdown and layout, until the page is idle again).
// Run after `npm run build` in ui/:  node bench/ui_stream_bench.mjs [tokens]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openApp, startServer, callsOf, emit } from '../ui/e2e/harness.mjs';

const total = Number(process.argv[2] ?? 20000);
const here = dirname(fileURLToPath(import.meta.url));

// Token-sized pieces of real Markdown: this repository's own documents, repeated as needed.
function tokens(n) {
  const text = ['README.md', 'ui/README.md', 'bench/README.md']
    .map((f) => readFileSync(join(here, '..', f), 'utf8'))
    .join('\n\n');
  const pieces = text.match(/\s*\S{1,4}|\s+/g);
  const out = [];
  while (out.length < n) out.push(...pieces);
  return out.slice(0, n);
}

const served = await startServer();
const browser = await launch();
try {
  const { page } = await openApp(browser, served.url);
  await page.locator('.composer textarea').fill('bench');
  await page.locator('.composer textarea').press('Enter');
  const [turn] = await callsOf(page, 'start_turn');
  await emit(page, 'session:accepted', { conv_id: turn.convId });
  const blockMs = await page.evaluate(
    async ([convId, list]) => {
      const times = [];
      // A message-channel turn yields without the timers' 4 ms clamp.
      const channel = new MessageChannel();
      const yieldToPage = () => new Promise((r) => { channel.port1.onmessage = () => r(); channel.port2.postMessage(0); });
      let start = performance.now();
      for (let i = 0; i < list.length; i++) {
        window.__fake.emit('chat:token', { conv_id: convId, delta: list[i] });
        // Let the view library render, then force layout, as a real frame would.
        await yieldToPage();
        void document.body.offsetHeight;
        if ((i + 1) % 1000 === 0) {
          const now = performance.now();
          times.push(now - start);
          start = now;
        }
      }
      return times;
    },
    [turn.convId, tokens(total)],
  );
  const first = blockMs[0];
  const last = blockMs[blockMs.length - 1];
  console.log(`tokens: ${total}`);
  console.log(`per 1,000 tokens (ms): ${blockMs.map((t) => t.toFixed(0)).join(' ')}`);
  console.log(`first 1,000: ${first.toFixed(0)} ms, last 1,000: ${last.toFixed(0)} ms, ratio ${(last / first).toFixed(2)}`);
} finally {
  await browser.close();
  served.server.close();
}
