// The page's update flow on page-server against a loopback manifest server: archives made by tar
// and signed by minisign, the configuration's endpoints and key given by --app-config, updates
// installed into a folder of the test's (--install-dir). The page checks at start, shows the
// update, installs it with progress; a refused signature is an error and changes nothing; a
// verified one replaces the folder and restarts the application, after which the page reloads.
// node updater.mjs PAGE_SERVER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser, openPage, screenshot, watchChild } from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node updater.mjs PAGE_SERVER');

const work = mkdtempSync(join(tmpdir(), 'page-server-updater-'));
const sh = (cmd) => execFileSync('sh', ['-c', cmd], { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });
sh('minisign -G -W -p k.pub -s k.key >/dev/null');
mkdirSync(join(work, 'payload', 'resources'), { recursive: true });
writeFileSync(join(work, 'payload', 'tarn-agent'), 'new program');
writeFileSync(join(work, 'payload', 'resources', 'x'), 'new resource');
sh('tar -czf app.tar.gz -C payload . && minisign -S -s k.key -m app.tar.gz -t t >/dev/null');
const archive = readFileSync(join(work, 'app.tar.gz'));
const signature = readFileSync(join(work, 'app.tar.gz.minisig')).toString('base64');
const install = join(work, 'install', 'app');
mkdirSync(install, { recursive: true });
writeFileSync(join(install, 'tarn-agent'), 'old program');
const installed = () => readFileSync(join(install, 'tarn-agent'), 'utf8');

// The manifest server: what it publishes and serves changes as the checks go.
let version = '0.16.0';
let served = archive;
const manifestServer = createServer((req, res) => {
  if (req.url === '/latest.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({
      version, notes: '**fixes** for the updater', pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${root}/app.tar.gz`, signature } },
    }));
  } else if (req.url === '/app.tar.gz') {
    res.setHeader('Content-Type', 'application/gzip');
    res.setHeader('Content-Length', String(served.length));
    res.end(served);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((resolve) => manifestServer.listen(0, '127.0.0.1', resolve));
const root = `http://127.0.0.1:${manifestServer.address().port}`;

const appConfig = join(work, 'app-config.json');
writeFileSync(appConfig, JSON.stringify({
  version: '0.15.0',
  plugins: { updater: { endpoints: [`${root}/latest.json`], pubkey: readFileSync(join(work, 'k.pub')).toString('base64') } },
}));

// page-server prints its URL once served, and again after each restart.
const data = join(work, 'data');
mkdirSync(data);
const child = watchChild(spawn(server, ['--data', data, '--app-config', appConfig, '--install-dir', install], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
}));
const urls = [];
const waiting = [];
createInterface({ input: child.stdout }).on('line', (line) => {
  urls.push(line);
  while (waiting.length) waiting.shift()();
});
const nthUrl = (n) => new Promise((resolve, reject) => {
  const check = () => (urls.length > n ? resolve(urls[n]) : waiting.push(check));
  child.once('exit', (code) => reject(new Error(`page-server exited with ${code}`)));
  check();
});

let browser;
try {
  const url = await nthUrl(0);
  browser = await launchBrowser();
  const { page, errors, calls } = await openPage(browser, url);
  // Every progress event the page gets, as the page's own listener gets it; kept here, as the
  // page may reload once the application restarts.
  let progress = [];
  await page.exposeFunction('recordUpdateProgress', (e) => progress.push(e));
  await page.evaluate(() => window.tarn.listen('shell:update-progress', (e) => window.recordUpdateProgress(e)).then(() => true));

  // The check at start found 0.16.0: the badge, the notice call, and the about panel's texts.
  await page.locator('.update-badge').first().waitFor();
  await page.getByRole('button', { name: /⚙ 設定/ }).click();
  const info = page.locator('.settings-menu .group-title', { hasText: '情報' });
  if ((await info.getAttribute('aria-expanded')) === 'false') await info.click();
  await page.locator('.settings-menu .category', { hasText: 'このアプリについて' }).click();
  const section = page.locator('.update-section');
  await section.getByText('新しいバージョン v0.16.0 があります。').waitFor();
  await section.locator('strong', { hasText: 'fixes' }).waitFor();
  assert.ok(calls.includes('notify_update_available'), calls.join(','));

  // A flipped byte: the download runs, the signature is refused, the folder stays.
  served = Buffer.from(archive);
  served[served.length >> 1] ^= 1;
  await section.getByRole('button', { name: 'アップデートする' }).click();
  await section.getByText(/^更新を確認できませんでした: the update's signature was refused: /).waitFor();
  assert.equal(installed(), 'old program');
  assert.equal(urls.length, 1, 'no restart after a refused update');

  // Checked again and installed: Started with the length, chunks adding up to it, Finished; the
  // folder holds the new version and the application restarts.
  served = archive;
  assert.ok(progress.length >= 3, JSON.stringify(progress));
  progress = [];
  await section.getByRole('button', { name: '更新を確認' }).click();
  await section.getByText('新しいバージョン v0.16.0 があります。').waitFor();
  await section.getByRole('button', { name: 'アップデートする' }).click();
  const again = await nthUrl(1);
  assert.equal(again, url, 'the restarted application is served at the same address');
  assert.equal(installed(), 'new program');
  assert.equal(readFileSync(join(install, 'resources', 'x'), 'utf8'), 'new resource');
  assert.deepEqual(progress[0], { event: 'Started', contentLength: archive.length });
  assert.equal(progress.at(-1)?.event, 'Finished', JSON.stringify(progress));
  const chunks = progress.slice(1, -1);
  assert.ok(chunks.every((e) => e.event === 'Progress'), JSON.stringify(progress));
  assert.equal(chunks.reduce((n, e) => n + e.chunkLength, 0), archive.length);
  await screenshot(page, 'updater-installed');

  // The reloaded page checks the restarted application: nothing newer now.
  version = '0.15.0';
  await page.reload();
  await page.getByRole('button', { name: 'あとで' }).click();
  await page.getByRole('button', { name: /⚙ 設定/ }).click();
  const infoAgain = page.locator('.settings-menu .group-title', { hasText: '情報' });
  if ((await infoAgain.getAttribute('aria-expanded')) === 'false') await infoAgain.click();
  await page.locator('.settings-menu .category', { hasText: 'このアプリについて' }).click();
  await page.locator('.update-section').getByText('お使いのバージョンは最新です。').waitFor();
  assert.deepEqual(errors, []);
  console.log('page_server updater: ok');
} finally {
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  manifestServer.close();
  rmSync(work, { recursive: true, force: true });
}
