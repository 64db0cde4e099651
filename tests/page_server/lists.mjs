// The project list on page-server with the application's command handler: a project created
// with the folder dialog (answered through --dialog-answers), opened as the list's filter,
// renamed, and deleted together with its tasks. node lists.mjs PAGE_SERVER. Exits non-zero on
// the first failure.
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, screenshot, withPageServer } from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node lists.mjs PAGE_SERVER');

const workFolder = (data) => join(data, 'work');

await withPageServer(server, {
  prepare: (data) => mkdirSync(workFolder(data)),
  dialogAnswers: (data) => [workFolder(data)],
}, async ({ browser, url, data }) => {
  const { page, errors, invoke } = await openPage(browser, url);
  const row = (name) => page.locator('.project-row').filter({ has: page.getByText(name, { exact: true }) });
  const [first] = await invoke('list_projects');

  await page.getByRole('tab', { name: 'Projects' }).click();
  await row(first.name).waitFor();
  await page.getByRole('button', { name: '新規プロジェクト' }).click();
  await page.getByPlaceholder('プロジェクト名').fill('Work');
  await page.getByTitle('フォルダ選択').click();
  await page.waitForFunction((root) =>
    document.querySelector('input[placeholder="プロジェクトルート"]')?.value === root, workFolder(data));
  await page.getByTitle('追加').click();
  await row('Work').waitFor();
  const created = (await invoke('list_projects')).find((p) => p.name === 'Work');
  assert.ok(created);
  assert.equal(realpathSync(created.root_path), realpathSync(workFolder(data)));
  // The new folder lies outside the work folders; the first project's does not.
  await row('Work').getByTitle('プロジェクトフォルダが作業場所に含まれていません').waitFor();
  assert.equal(await row(first.name).getByTitle('プロジェクトフォルダが作業場所に含まれていません').count(), 0);

  // Opening a project makes it the list's filter, shown in the banner.
  await row('Work').click();
  await page.locator('.project-banner').getByText('Work', { exact: true }).waitFor();
  await page.getByTitle('プロジェクト一覧に戻る').click();

  // Renamed by double click.
  await row('Work').dblclick();
  await page.getByPlaceholder('プロジェクト名').fill('Work 2');
  await page.getByTitle('保存').click();
  await row('Work 2').waitFor();
  assert.deepEqual((await invoke('list_projects')).filter((p) => p.id === created.id).map((p) => p.name), ['Work 2']);
  await screenshot(page, 'lists-projects');

  // Deleted with its tasks; the other project's tasks stay.
  const task = (title, projectId) => invoke('create_task', {
    title, kind: 'prompt', payload: 'p', schedule: 'once', runAt: '2099-01-01T00:00:00Z', cron: '',
    projectId, cwd: null, fromConvId: null,
  });
  await task('in Work', created.id);
  await task('in first', first.id);
  await row('Work 2').getByTitle('操作').click();
  await page.getByRole('button', { name: '🗑 削除' }).click();
  await page.locator('.confirm-inline').getByLabel('タスクも削除').check();
  await page.locator('.confirm-inline').getByRole('button', { name: 'はい' }).click();
  await row('Work 2').waitFor({ state: 'detached' });
  assert.deepEqual((await invoke('list_projects')).map((p) => p.id), [first.id]);
  assert.deepEqual((await invoke('list_tasks', { projectId: null })).map((t) => t.title), ['in first']);

  assert.deepEqual(errors, []);
});
console.log('page-server lists test: ok');
