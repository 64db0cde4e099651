// What the page checks share: page-server over a fresh data folder, Debian's Chromium (driven by
// playwright-core, no browser download), the page opened with the first-run wizard put off, the
// files the application writes, and the fake provider as a loopback endpoint.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// Where the checks keep their screenshots.
export const outDir = process.env.PAGE_SERVER_OUT ?? join(dirname(fileURLToPath(import.meta.url)), 'out');

// The application's own folder inside a data folder (LOCALAPPDATA).
export const appDirOf = (data) => join(data, 'ai.tarnagent.desktop');
export const settingsPathOf = (data) => join(appDirOf(data), 'vault', 'settings.json');

// Reads a JSON file the application wrote, the way a user's script would.
export function readJsonFile(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

// First line of a child's standard output, or the child's exit as an error.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

// page-server over a new data folder. `prepare(data)` runs before the server starts (to lay down
// files); `dialogAnswers` (or a function of the data folder giving it) is the list of texts and
// nulls the shell's dialogs answer in order; `args` are more of its options.
export async function startPageServer(server, { prepare, dialogAnswers, args: more = [] } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'page-server-page-'));
  const args = ['--data', data, ...more];
  if (dialogAnswers) {
    const file = join(data, 'dialog-answers.json');
    const answers = typeof dialogAnswers === 'function' ? dialogAnswers(data) : dialogAnswers;
    writeFileSync(file, JSON.stringify(answers));
    args.push('--dialog-answers', file);
  }
  if (prepare) prepare(data);
  const child = watchChild(spawn(server, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  }));
  try {
    const url = await firstLine(child, 'page-server');
    return {
      url,
      data,
      async stop() {
        await stopChild(child);
        rmSync(data, { recursive: true, force: true });
      },
    };
  } catch (e) {
    rmSync(data, { recursive: true, force: true });
    throw e;
  }
}

// One time limit for the whole check (CHECK_TIME_LIMIT_S, which CTest sets below the entry's
// time-out): the steps wait for their state with no limit of their own, so a busy machine makes a
// check slower but not failed. When the limit passes the browsers are closed, and the step that
// was waiting fails with what it waited for; a check still running a while later ends.
const checkLimitMs = Number(process.env.CHECK_TIME_LIMIT_S ?? 600) * 1000;
const browsers = new Set();
const children = new Set();
let expired = false;
setTimeout(() => {
  expired = true;
  console.error(`the check did not end within its limit of ${checkLimitMs / 1000} s`);
  for (const browser of browsers) void browser.close().catch(() => {});
  setTimeout(() => {
    for (const child of children) child.kill('SIGKILL');
    process.exit(1);
  }, 20000).unref();
}, checkLimitMs).unref();

// Ends with the check, by its limit if need be.
export function watchChild(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browsers.add(browser);
  browser.once('disconnected', () => browsers.delete(browser));
  if (expired) await browser.close();
  return browser;
}

// A context whose steps wait without a limit of their own (the check's limit holds them).
export async function newContext(browser, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  return context;
}

// The page in a fresh context. `errors` collects uncaught page errors; the names of every
// command the page calls are kept in `calls`; `screens()` names the screens drawn so far. With `wizard: 'later'` the first-run wizard a new
// data folder opens is put off.
export async function openPage(browser, url, { wizard = 'later' } = {}) {
  const context = await newContext(browser, { viewport: { width: 1000, height: 680 } });
  const page = await context.newPage();
  const errors = [];
  const calls = [];
  // Every screen that was ever drawn, in order, however briefly: window.__screens.
  await context.addInitScript(() => {
    const seen = [];
    window.__screens = seen;
    const note = (node) => {
      if (!(node instanceof Element)) return;
      for (const name of ['app-shell', 'setup-wizard', 'settings-screen']) {
        if (!seen.includes(name) && (node.classList.contains(name) || node.querySelector(`.${name}`))) seen.push(name);
      }
    };
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(note)))
      .observe(document, { childList: true, subtree: true });
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => void d.accept());
  page.on('request', (r) => {
    if (!r.url().includes('/__tarn/call')) return;
    try {
      calls.push(JSON.parse(r.postData() ?? '{}').name);
    } catch {
      calls.push('?');
    }
  });
  await page.goto(url);
  if (wizard === 'later') await page.getByRole('button', { name: 'あとで' }).click();
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.tarn.invoke(n, a), [name, args]);
  const screens = () => page.evaluate(() => window.__screens);
  return { page, errors, calls, invoke, screens };
}

// Until `probe()` (which may be async) answers something truthy, polled from here: a page's
// waitForFunction takes the promise of an async predicate as truthy at once, so it cannot wait
// on a command's reply. Only the check's limit ends the wait.
export async function eventually(probe, what) {
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (expired) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function screenshot(page, name) {
  mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: join(outDir, `${name}.png`), fullPage: true });
}

// tests/fake_provider on loopback: `baseUrl` is its OpenAI-compatible root; `script` replaces
// what it answers; `release` opens the next `gate` of the stream being sent.
export async function startFakeProvider(program) {
  const child = watchChild(spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] }));
  const port = Number(await firstLine(child, 'fake_provider'));
  const root = `http://127.0.0.1:${port}`;
  return {
    baseUrl: `${root}/v1`,
    async script(script) {
      const r = await fetch(`${root}/__script`, { method: 'POST', body: JSON.stringify(script) });
      if (!r.ok) throw new Error(`fake_provider script: ${r.status} ${await r.text()}`);
    },
    async release() {
      const r = await fetch(`${root}/__release`, { method: 'POST' });
      if (!r.ok) throw new Error(`fake_provider release: ${r.status}`);
    },
    async requests() {
      return (await fetch(`${root}/__requests`)).json();
    },
    stop: () => stopChild(child),
  };
}

// Points the application at a loopback endpoint without a key (the fake provider), marks the
// setup done and reloads the page so it reads the settings afresh. Answers the settings before.
export async function useLocalEndpoint({ page, invoke }, baseUrl, model = 'fake-small') {
  const settings = await invoke('get_settings');
  await invoke('save_settings', {
    settings: { ...settings, setup_completed: true, provider: 'local_llm', base_url: baseUrl, requires_auth: false, model },
  });
  await page.reload();
  await page.getByRole('button', { name: /⚙ 設定/ }).waitFor();
  return settings;
}

// A node MCP server (`script`) the application starts as `bash relay` (a loopback relay written
// under `folder`), each start handed a server already loaded: under load, node takes
// longer to load a server than the application's fixed initialize limit, and that limit is the
// application's behaviour, not the server's. `ready(n)` waits until n loaded servers stand by.
export async function startWarmMcpServers(script, folder) {
  const spares = [];
  const all = new Set();
  const spawnSpare = () => {
    const child = watchChild(spawn(process.execPath, [script], { stdio: ['pipe', 'pipe', 'pipe'] }));
    all.add(child);
    child.once('exit', () => all.delete(child));
    // The server names itself on standard error once its modules are loaded.
    const loaded = new Promise((resolve) => {
      child.stderr.once('data', (chunk) => {
        process.stderr.write(chunk);
        child.stderr.pipe(process.stderr);
        resolve();
      });
      child.once('exit', resolve);
    });
    spares.push({ child, loaded });
  };
  const listener = createServer((socket) => {
    if (spares.length === 0) spawnSpare();
    const { child } = spares.shift();
    spawnSpare();
    socket.pipe(child.stdin).on('error', () => {});
    child.stdout.pipe(socket);
    socket.on('error', () => {});
    socket.once('close', () => child.kill());
    child.once('exit', () => socket.destroy());
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const relay = join(folder, 'mcp-relay.sh');
  writeFileSync(relay, `exec 3<>/dev/tcp/127.0.0.1/${listener.address().port} || exit 1\n` +
    'cat <&3 &\ncat >&3\nkill $! 2>/dev/null\n');
  return {
    relay,
    async ready(n) {
      while (spares.length < n) spawnSpare();
      await Promise.all(spares.slice(0, n).map((s) => s.loaded));
    },
    async stop() {
      listener.close();
      await Promise.all([...all].map(stopChild));
    },
  };
}

// Runs `body` with a started page-server and browser, ending both afterwards.
export async function withPageServer(server, options, body) {
  const served = await startPageServer(server, options);
  let browser;
  try {
    browser = await launchBrowser();
    await body({ ...served, browser });
  } finally {
    if (browser) await browser.close();
    await served.stop();
  }
}
