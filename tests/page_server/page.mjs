// The built page on page-server with the application's own command handler, in Debian's
// Chromium: node page.mjs PAGE_SERVER (lists, tasks, statistics, built-in tools, key state).
// Exits non-zero on the first failure.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { eventually, launchBrowser, newContext, watchChild } from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node page.mjs PAGE_SERVER');

const data = mkdtempSync(join(tmpdir(), 'page-server-page-'));
const child = watchChild(spawn(server, ['--data', data], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
}));
let browser;

try {
  const url = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`page-server exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  browser = await launchBrowser();
  const page = await (await newContext(browser, { viewport: { width: 1000, height: 680 } })).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => void d.accept());
  await page.goto(url);
  const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.tarn.invoke(n, a), [name, args]);

  // A new data folder has not finished its setup: the first-run wizard opens; put it off.
  await page.getByRole('button', { name: 'あとで' }).click();

  // The chat column with the key warning: the in-memory credential store holds no key.
  await page.getByText('APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。').waitFor();
  assert.equal(await invoke('api_key_registered'), false);

  // The project list shows the data folder's first project.
  const [project] = await invoke('list_projects');
  await page.getByRole('tab', { name: 'Projects' }).click();
  await page.getByText(project.name, { exact: true }).first().waitFor();

  // A daily task through the form, switched off, one unattended tool, then deleted.
  await page.getByRole('tab', { name: 'Tasks' }).click();
  await page.getByText('タスクがありません').waitFor();
  await page.getByRole('button', { name: '新規タスク' }).click();
  await page.getByPlaceholder('朝の確認').fill('朝');
  await page.locator('.task-form select').first().selectOption('daily');
  await page.locator('.task-form input[type=time]').fill('07:05');
  await page.getByPlaceholder('昨日の issue をまとめて').fill('まとめて');
  await page.getByRole('button', { name: '作成' }).click();
  await page.locator('.task-head').getByText('毎日 07:05').waitFor();
  const [task] = await invoke('list_tasks', { projectId: null });
  assert.deepEqual([task.title, task.cron, task.enabled], ['朝', '0 5 7 * * *', true]);
  await page.getByText('まだ実行されていません。').waitFor();
  await page.getByLabel('有効').uncheck();
  await page.locator('.task-row.disabled').waitFor();
  assert.equal((await invoke('list_tasks', { projectId: null }))[0].enabled, false);
  const builtin = await invoke('get_builtin_tools');
  const tool = builtin[0].name;
  await page.locator('.task-settings').getByLabel(tool, { exact: true }).check();
  await eventually(async () => ((await invoke('get_task_local_settings', { taskId: task.id })).overrides.tools ?? [])
    .some((t) => t.name === tool && t.skip_approval), 'the ticked tool in the task settings');
  // The task's own settings.local.json lists every built-in tool, only the ticked one unattended.
  const { path: taskLocal } = await invoke('get_task_local_settings', { taskId: task.id });
  const written = JSON.parse(readFileSync(taskLocal, 'utf8')).tools;
  assert.deepEqual(written.map((t) => t.name).sort(), builtin.map((t) => t.name).sort());
  assert.deepEqual(written.filter((t) => t.skip_approval).map((t) => t.name), [tool]);
  await page.getByRole('button', { name: 'このタスクを削除' }).click();
  await page.getByText('タスクがありません').waitFor();
  assert.deepEqual(await invoke('list_tasks', { projectId: null }), []);
  await page.getByRole('tab', { name: 'Sessions' }).click();

  // The settings screen: the real built-in tools and the empty statistics.
  await page.getByRole('button', { name: /⚙ 設定/ }).click();
  const category = (label) => page.locator('.settings-menu .category', { hasText: label }).click();
  await category('ツール・権限');
  await page.locator(`tr[data-tool="${tool}"]`).waitFor();
  assert.equal(await page.locator('tr[data-tool]').count(), builtin.length);
  await category('ツール統計');
  await page.getByText('ツール使用統計はまだありません。チャットでツールを使用すると蓄積されます。').waitFor();
  await category('ラウンド統計');
  await page.getByText('ラウンド数統計はまだありません。チャットで応答を生成すると蓄積されます。').waitFor();

  assert.deepEqual(errors, []);
  console.log('page-server page test: ok');
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  rmSync(data, { recursive: true, force: true });
}
