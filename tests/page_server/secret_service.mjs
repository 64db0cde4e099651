// page-server's credential store against the desktop's Secret Service:
//   node secret_service.mjs PAGE_SERVER unlocked|locked|absent
// run by run_secret_service.sh inside a private session bus. unlocked: the keyring holds the key
// "opencode"; with --secret-service the application sees that key and clearing it removes it from
// the keyring; without the option the in-memory store knows nothing of it. locked: the keyring
// holds the key but is locked, and no display can show its prompt (each is dismissed at once);
// the wizard and the key tabs say it is locked, looking at them raises no prompt, the unlock button
// and a save raise one each, and the failed save says the keyring is locked. absent: nothing on the
// bus provides the Secret Service; the key boxes and a failed save say so.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { eventually, launchBrowser, openPage, startPageServer } from './harness.mjs';

const [server, mode] = process.argv.slice(2);
assert.ok(server && ['unlocked', 'locked', 'absent'].includes(mode),
  'usage: node secret_service.mjs PAGE_SERVER unlocked|locked|absent');

async function withServer(args, body) {
  const data = mkdtempSync(join(tmpdir(), 'page-server-secrets-'));
  const child = spawn(server, [...args, '--data', data], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  try {
    const url = await new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error(`page-server exited with ${code}`)));
      createInterface({ input: child.stdout }).once('line', resolve);
    });
    const origin = new URL(url).origin;
    const cookie = (await fetch(url)).headers.get('set-cookie').split(';')[0];
    const call = async (name, args = {}) => {
      const res = await fetch(`${origin}/__tarn/call`, {
        method: 'POST', body: JSON.stringify({ name, args }), headers: { Cookie: cookie, Origin: origin },
      });
      assert.equal(res.status, 200);
      return JSON.parse(await res.text());
    };
    await body(call);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    rmSync(data, { recursive: true, force: true });
  }
}

// The unlock prompts the keyring was asked to show so far: the Prompt calls in the bus monitor's
// log (PROMPT_LOG), read once a marker sent after them has reached it. The marker is sent again
// on every look: one sent before the monitor listens is never seen.
let markers = 0;
async function promptsSoFar() {
  const marker = `prompt-count-marker-${++markers}`;
  const log = await eventually(() => {
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', marker]);
    const text = readFileSync(process.env.PROMPT_LOG, 'utf8');
    return text.includes(marker) && text;
  }, 'the bus monitor');
  return log.split('\n').filter((l) => l.includes('interface=org.freedesktop.Secret.Prompt; member=Prompt')).length;
}

// The key box's state line without its unlock button.
const stateLine = (page, text) => page.locator('.key-state', { hasText: `状態: ${text}` });

async function openKeyTabs(page, state) {
  await page.getByRole('button', { name: /⚙ 設定/ }).click();
  await page.locator('.settings-menu .category', { hasText: 'AI・モデル' }).click();
  for (const tab of [/OpenCode Zen/, /General/, /OpenCode Go/, /General/, /OpenCode Zen/]) {
    await page.getByRole('tab', { name: tab }).click();
    if (String(tab) !== String(/General/)) await stateLine(page, state).waitFor();
  }
}

async function saveKey(page, failure) {
  await page.getByPlaceholder('API キーを入力').fill('sk-new');
  await page.getByRole('button', { name: 'キーを登録' }).click();
  await page.locator('.test-result', { hasText: failure }).waitFor();
}

async function withBrowserPage(body) {
  const served = await startPageServer(server, { args: ['--secret-service'] });
  const browser = await launchBrowser();
  try {
    await body(await openPage(browser, served.url, { wizard: 'shown' }));
  } finally {
    await browser.close();
    await served.stop();
  }
}

if (mode === 'unlocked') {
  await withServer([], async (call) => {
    assert.deepEqual(await call('api_key_registered'), { ok: false });
  });
  await withServer(['--secret-service'], async (call) => {
    assert.deepEqual(await call('api_key_registered'), { ok: true });
    assert.deepEqual(await call('api_key_stored'), { ok: 'stored' });
    assert.deepEqual(await call('clear_api_key'), { ok: null });
    assert.deepEqual(await call('api_key_registered'), { ok: false });
    assert.deepEqual(await call('api_key_stored'), { ok: 'absent' });
  });
} else if (mode === 'locked') {
  await withBrowserPage(async ({ page, errors }) => {
    // The first-run wizard's key box, then the key tabs, visited back and forth: no prompt.
    await stateLine(page, 'キーリングがロックされています').waitFor();
    await page.getByRole('button', { name: 'あとで' }).click();
    await openKeyTabs(page, 'キーリングがロックされています');
    assert.equal(await promptsSoFar(), 0, 'looking at the key boxes raised the unlock prompt');

    await page.getByRole('button', { name: 'ロックを解除' }).click();
    await page.getByText('キーリングのロックは解除されませんでした。').waitFor();
    assert.equal(await promptsSoFar(), 1, 'the unlock button did not raise the prompt once');

    await saveKey(page, '保存できませんでした: キーリングがロックされています。');
    assert.equal(await promptsSoFar(), 2, 'the save did not raise the prompt once');
    await stateLine(page, 'キーリングがロックされています').waitFor();
    assert.deepEqual(errors, []);
  });
} else {
  await withBrowserPage(async ({ page, errors }) => {
    await stateLine(page, 'キーリング（Secret Service）が見つかりません').waitFor();
    await page.getByRole('button', { name: 'あとで' }).click();
    await openKeyTabs(page, 'キーリング（Secret Service）が見つかりません');
    await saveKey(page, '保存できませんでした: キーリング（Secret Service）が見つかりません。');
    assert.deepEqual(errors, []);
  });
}
console.log(`page-server secret service test (${mode}): ok`);
