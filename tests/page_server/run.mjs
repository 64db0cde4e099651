// page-server through a real browser: node run.mjs PAGE_SERVER. Starts page-server with the test
// commands in a fresh data folder, checks the token guard, the CSP and unencoded replies over plain HTTP, then in
// Debian's Chromium (driven by playwright-core, no browser download) calls echo and receives an
// event, then restarts the application from the page and finds its data again after a reload.
// Exits non-zero on the first failure.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { launchBrowser, newContext, watchChild } from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node run.mjs PAGE_SERVER');

const data = mkdtempSync(join(tmpdir(), 'page-server-test-'));
const child = watchChild(spawn(server, ['--test-commands', '--data', data], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
}));
let browser;

try {
  // page-server prints its URL when it serves, and again after each restart.
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    waiting?.();
  });
  const exited = new Promise((_, reject) =>
    child.once('exit', (code) => reject(new Error(`page-server exited with ${code}`))));
  const nthLine = async (n) => {
    while (lines.length < n) await Promise.race([new Promise((r) => (waiting = r)), exited]);
    return lines[n - 1];
  };
  const url = await nthLine(1);
  const base = new URL(url).origin;

  // Without the token nothing is served; with it the page comes with its CSP.
  for (const path of ['/', '/index.html', '/__tarn/bridge.js', '/__tarn/events']) {
    assert.equal((await fetch(base + path)).status, 403, path);
  }
  const wrong = await fetch(base + '/__tarn/call', {
    method: 'POST', body: '{"name":"echo"}', headers: { Origin: base },
  });
  assert.equal(wrong.status, 403);
  const index = await fetch(url);
  assert.equal(index.status, 200);
  assert.match(index.headers.get('content-security-policy'), /^default-src 'none'; script-src 'self';/);
  assert.match(await index.text(), /<script src="\/__tarn\/bridge.js"><\/script>/);

  // Large replies and files go out unencoded even to a client that accepts brotli and gzip: on
  // loopback compressing only costs time (brotli at the library's level took seconds for a few MB).
  const cookie = index.headers.get('set-cookie').split(';')[0];
  const big = 'チャット履歴 '.repeat(300_000);
  const reply = await fetch(base + '/__tarn/call', {
    method: 'POST',
    body: JSON.stringify({ name: 'echo', args: { text: big } }),
    headers: { Origin: base, Cookie: cookie, 'Accept-Encoding': 'br, gzip, deflate' },
  });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get('content-encoding'), null);
  assert.equal(JSON.parse(await reply.text()).ok.text, big);
  const script = (await (await fetch(url)).text()).match(/assets\/index-[^"]+\.js/)[0];
  const file = await fetch(`${base}/${script}`, { headers: { Cookie: cookie, 'Accept-Encoding': 'br, gzip' } });
  assert.equal(file.status, 200);
  assert.equal(file.headers.get('content-encoding'), null);

  browser = await launchBrowser();
  const page = await (await newContext(browser)).newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.tarn === 'object');

  const echoed = await page.evaluate(() =>
    window.tarn.invoke('echo', { text: '日本語 "q" </script>', n: [1, null] }));
  assert.deepEqual(echoed, { text: '日本語 "q" </script>', n: [1, null] });
  const rejected = await page.evaluate(() =>
    window.tarn.invoke('nope', {}).then(() => 'resolved', (e) => e));
  assert.equal(rejected, 'Command nope not found');
  assert.equal(await page.evaluate(() => window.tarn.shell.version()), '0.15.0');

  const received = await page.evaluate(async () => {
    const got = new Promise((resolve) => {
      window.tarn.listen('test:event', resolve).then(() =>
        window.tarn.invoke('emit_event', { event: 'test:event', payload: { line: 'ログ ✓' } }));
    });
    return await got;
  });
  assert.deepEqual(received, { line: 'ログ ✓' });

  // A restart builds the application again over the same data folder, on the same address.
  const task = await page.evaluate(() => window.tarn.invoke('create_task', {
    title: '再起動の前', kind: 'prompt', payload: 'hello', schedule: 'once',
    runAt: '2099-01-01T00:00:00Z', cron: '', projectId: null, cwd: null, fromConvId: null,
  }));
  assert.equal(await page.evaluate(() => window.tarn.shell.restart()), null);
  assert.equal(await nthLine(2), url);
  await page.reload();
  await page.waitForFunction(() => typeof window.tarn === 'object');
  const tasks = await page.evaluate(() => window.tarn.invoke('list_tasks', { projectId: null }));
  assert.deepEqual(tasks.map((t) => [t.id, t.title]), [[task.id, '再起動の前']]);
  const again = await page.evaluate(async () => {
    const got = new Promise((resolve) => {
      window.tarn.listen('test:event', resolve).then(() =>
        window.tarn.invoke('emit_event', { event: 'test:event', payload: 2 }));
    });
    return await got;
  });
  assert.equal(again, 2);
  console.log('page-server browser test: ok');
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  rmSync(data, { recursive: true, force: true });
}
