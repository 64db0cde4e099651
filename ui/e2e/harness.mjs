// Serves the built page (ui/dist) on loopback and opens it in Debian's Chromium with the fake
// bridge injected. Screenshots go to UI_E2E_OUT (default ui/e2e-out).
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { bundleFake } from './fake-bundle.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
export const outDir = process.env.UI_E2E_OUT ?? join(here, '..', 'e2e-out');
const fakeScript = await bundleFake();

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
};

// The same policy the window shell sends, so an inline script in the page would not run.
const kCsp =
  "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// `root` serves another build of the page (an older one, for a benchmark to compare).
export async function startServer(root = dist) {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`${root}/index.html is missing: run npm run build`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': kCsp,
    });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A fresh page on the served app; `setup` (a function run in the page before its scripts)
// can change the fake's data or handlers. Its steps wait for their state with no limit of their
// own (CTest's time-out for the file is the one limit), so a busy machine makes a test slower
// but not failed.
export async function openApp(browser, url, setup) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 680 } });
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The page asks through the program's own dialog (shell.message); a box of the web view's
  // would be titled with the page's address.
  page.on('dialog', (d) => {
    errors.push(`dialog: ${d.message()}`);
    void d.dismiss();
  });
  await page.addInitScript(fakeScript);
  if (setup) await page.addInitScript(setup);
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'session_status'));
  return { page, context, errors };
}

export async function screenshot(page, name) {
  mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: join(outDir, `${name}.png`) });
}

export const callsOf = (page, name) => page.evaluate((n) => window.__fake.callsOf(n), name);
// The questions the page asked in the program's dialog, each answered yes.
export const questions = async (page) => (await callsOf(page, 'shell.message')).map((m) => [m.title, m.message]);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
