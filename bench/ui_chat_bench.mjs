// Opens a long conversation in the built page and reports, for 100, 1,000 and 10,000 messages:
// the time from the click on the session to the first message row on screen, to the last
// message on screen at the bottom, the frames dropped while the list is scrolled up at a steady
// speed, and the page's DOM nodes. The floor beside it, in the same run: the same texts as bare
// <div> rows in a plain scrolled box (no Markdown, no view library), timed and scrolled alike.
// Run after `npm run build` in ui/:  node bench/ui_chat_bench.mjs [runs] [sizes...]
// The page runs on the e2e fake bridge, whose load_chat goes through JSON as the real one does.
// UI_DIST=DIR serves another build of the page (an older one, to compare) instead of ui/dist.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openApp } from '../ui/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [100, 1000, 10000];
const here = dirname(fileURLToPath(import.meta.url));
const kScrollPxPerSecond = 4000;
const kScrollSeconds = 3;
// The page's start-up work (fonts, the first lists) is left to end before anything is timed.
const kSettleMs = 500;

// Sections of this repository's own Markdown (headings, lists, tables, code), used as answers.
function sections() {
  const root = join(here, '..');
  const files = ['README.md', 'ui/README.md', 'bench/README.md',
    ...readdirSync(join(root, 'resources/help')).filter((f) => f.endsWith('.md')).map((f) => `resources/help/${f}`)];
  const out = [];
  for (const f of files) {
    const text = readFileSync(join(root, f), 'utf8');
    for (const part of text.split(/\n(?=#{1,3} )/)) if (part.trim().length > 40) out.push(part.slice(0, 2400));
  }
  return out;
}

// Runs in the page before its scripts: one conversation of `n` messages in the fake's data.
function seed([n, pieces]) {
  const chat = [];
  for (let i = 0; i < n; i++) {
    const piece = pieces[(i * 7) % pieces.length];
    let row;
    if (i === n - 1) row = { id: `m${i}`, author: 'assistant', text: `${piece}\n\n最後の答え ${n}`, model: 'glm-5.2' };
    else if (i % 10 === 9) row = { id: `t${i}`, author: 'tool', text: 'read_file' };
    else if (i % 3 === 0) row = { id: `m${i}`, author: 'user', text: piece.split('\n').find((l) => l.trim()).slice(0, 200) };
    else row = { id: `m${i}`, author: 'assistant', text: piece, model: 'glm-5.2' };
    chat.push(row);
  }
  window.__fake.db.conversations.push({ id: '01BENCH', title: `bench ${n}`, project_id: null, forked_from: null, archived_at: null, updated_at: '' });
  window.__fake.db.chats = { '01BENCH': chat };
  // The reply as the program hands it over, written before the clock starts: the real page only
  // parses it (the program writes it natively).
  window.__fake.db.chatReplies = { '01BENCH': JSON.stringify(chat) };
}

const seedScript = (n, pieces) => ({ content: `(${seed})(${JSON.stringify([n, pieces])});` });

// In the page: scrolls upwards by the same distance every frame (as a steady wheel does, so a
// slow frame is not followed by a longer jump); the frame intervals in ms.
async function scrollFrames([selector, pxPerSecond, seconds]) {
  const box = document.querySelector(selector);
  const frames = [];
  await new Promise((resolve) => {
    let last = null;
    const end = performance.now() + seconds * 1000;
    const step = (t) => {
      if (last !== null) {
        frames.push(t - last);
        box.scrollTop -= pxPerSecond / 60;
      }
      last = t;
      if (t < end && box.scrollTop > 0) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  return frames;
}

// At 60 Hz: an interval of about two frames dropped one, and so on.
function frameFigures(frames) {
  const kFrame = 1000 / 60;
  const dropped = frames.reduce((sum, dt) => sum + Math.max(0, Math.round(dt / kFrame) - 1), 0);
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { frames: frames.length, dropped, p50: at(0.5), p95: at(0.95) };
}

async function openConversation(browser, url, n, pieces) {
  const { page, errors } = await openApp(browser, url, seedScript(n, pieces));
  await page.getByText(`bench ${n}`).waitFor();
  await page.waitForTimeout(kSettleMs);
  const times = await page.evaluate(async (marker) => {
    const row = [...document.querySelectorAll('.session-row')].find((r) => r.textContent.includes('bench'));
    const start = performance.now();
    row.click();
    let first = null;
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const list = document.querySelector('.message-list');
      if (!list) continue;
      const box = list.getBoundingClientRect();
      const rows = [...list.querySelectorAll('.bubble, .tool-line')];
      const seen = rows.some((b) => { const r = b.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom && r.height > 0; });
      if (seen && first === null) first = performance.now() - start;
      const last = rows.filter((b) => b.textContent.includes(marker)).pop();
      if (last) {
        const r = last.getBoundingClientRect();
        const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 2;
        if (atBottom && r.bottom <= box.bottom + 1 && r.bottom > box.top) return { first, last: performance.now() - start };
      }
      if (performance.now() - start > 120000) return { first, last: NaN };
    }
  }, `最後の答え ${n}`);
  await page.waitForTimeout(300);
  const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  const frames = frameFigures(await page.evaluate(scrollFrames, ['.message-list', kScrollPxPerSecond, kScrollSeconds]));
  const nodesAfter = await page.evaluate(() => document.getElementsByTagName('*').length);
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  await page.context().close();
  return { ...times, nodes, nodesAfter, ...frames };
}

// The floor: the same texts as bare rows, put in at once, timed to their first paint.
async function bareRows(browser, url, n, pieces) {
  const { page } = await openApp(browser, url, seedScript(n, pieces));
  await page.getByText(`bench ${n}`).waitFor();
  await page.waitForTimeout(kSettleMs);
  const first = await page.evaluate(async () => {
    const chat = window.__fake.db.chats['01BENCH'];
    const box = document.createElement('div');
    box.className = 'bare-list';
    box.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:99;white-space:pre-wrap';
    const start = performance.now();
    const rows = JSON.parse(JSON.stringify(chat));
    for (const m of rows) {
      const d = document.createElement('div');
      d.textContent = m.text;
      box.appendChild(d);
    }
    document.body.appendChild(box);
    box.scrollTop = box.scrollHeight;
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - start;
  });
  await page.waitForTimeout(300);
  const frames = frameFigures(await page.evaluate(scrollFrames, ['.bare-list', kScrollPxPerSecond, kScrollSeconds]));
  await page.context().close();
  return { first, ...frames };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const span = (xs, digits = 0) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(digits)} / ${median(s).toFixed(digits)} / ${s[s.length - 1].toFixed(digits)}`;
};

// The page's files with the window's CSP, as the e2e harness serves them, from `dist`.
async function startServer(dist) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const csp = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
    "font-src 'self' data:; connect-src 'self'; frame-src 'none'; base-uri 'none'; form-action 'none'";
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`${dist}/index.html is missing: run npm run build in ui/`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': csp });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

const pieces = sections();
const dist = process.env.UI_DIST ?? join(here, '..', 'ui', 'dist');
const served = await startServer(dist);
const browser = await launch();
try {
  console.log(`page: ${dist}`);
  console.log(`runs: ${runs}; scrolled ${kScrollPxPerSecond / 60} px a frame for ${kScrollSeconds} s; min / median / max`);
  for (const n of sizes) {
    const page = [];
    const bare = [];
    // Alternated, so that the machine's load falls on both alike.
    for (let r = 0; r < runs; r++) {
      page.push(await openConversation(browser, served.url, n, pieces));
      bare.push(await bareRows(browser, served.url, n, pieces));
    }
    const pick = (list, key) => list.map((x) => x[key]);
    console.log(`\n${n} messages`);
    console.log(`  first screen (ms):        ${span(pick(page, 'first'))}`);
    console.log(`  last message (ms):        ${span(pick(page, 'last'))}`);
    console.log(`  bare rows painted (ms):   ${span(pick(bare, 'first'))}`);
    console.log(`  last message / bare rows: ${(median(pick(page, 'last')) / median(pick(bare, 'first'))).toFixed(2)}`);
    console.log(`  dropped frames scrolling: ${span(pick(page, 'dropped'))} of ${span(pick(page, 'frames'))} (frame p50 ${span(pick(page, 'p50'), 1)} ms, p95 ${span(pick(page, 'p95'), 1)} ms)`);
    console.log(`  bare rows, dropped:       ${span(pick(bare, 'dropped'))} of ${span(pick(bare, 'frames'))} (frame p50 ${span(pick(bare, 'p50'), 1)} ms, p95 ${span(pick(bare, 'p95'), 1)} ms)`);
    console.log(`  DOM nodes:                ${span(pick(page, 'nodes'))} (after scrolling ${span(pick(page, 'nodesAfter'))})`);
  }
} finally {
  await browser.close();
  served.server.close();
}
