// The project and session lists on page-server with the application's command handler: a
// project created with the folder dialog (answered through --dialog-answers, as is the export's
// question), opened as the list's filter, two sessions started in it against
// tests/fake_provider, one renamed, archived and exported to an archive database, then the
// project renamed and deleted together with its tasks. node lists.mjs PAGE_SERVER FAKE_PROVIDER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { appDirOf, openPage, screenshot, startFakeProvider, useLocalEndpoint, withPageServer } from './harness.mjs';

const [server, fakeProviderProgram] = process.argv.slice(2);
assert.ok(server && fakeProviderProgram, 'usage: node lists.mjs PAGE_SERVER FAKE_PROVIDER');

const workFolder = (data) => join(data, 'work');
const answer = (text) => ({ events: [{ text }, { finish_reason: 'stop' }] });

const provider = await startFakeProvider(fakeProviderProgram);
try {
  await withPageServer(server, {
    prepare: (data) => mkdirSync(workFolder(data)),
    dialogAnswers: (data) => [workFolder(data), 'はい'],
  }, async ({ browser, url, data }) => {
    const opened = await openPage(browser, url);
    const { page, errors, invoke } = opened;
    await useLocalEndpoint(opened, provider.baseUrl);
    const row = (name) => page.locator('.project-row').filter({ has: page.getByText(name, { exact: true }) });
    const [first] = await invoke('list_projects');

    await page.getByRole('tab', { name: 'Projects' }).click();
    await row(first.name).waitFor();
    await page.getByRole('button', { name: '新規プロジェクト' }).click();
    await page.getByPlaceholder('プロジェクト名').fill('Work');
    await page.locator('[data-tip="フォルダ選択"]').click();
    await page.waitForFunction((root) =>
      document.querySelector('input[placeholder="プロジェクトルート"]')?.value === root, workFolder(data));
    await page.locator('[data-tip="追加"]').click();
    await row('Work').waitFor();
    const created = (await invoke('list_projects')).find((p) => p.name === 'Work');
    assert.ok(created);
    assert.equal(realpathSync(created.root_path), realpathSync(workFolder(data)));
    // The new folder lies outside the work folders; the first project's does not.
    await row('Work').locator('[data-tip="プロジェクトフォルダが作業場所に含まれていません"]').waitFor();
    assert.equal(await row(first.name).locator('[data-tip="プロジェクトフォルダが作業場所に含まれていません"]').count(), 0);

    // Opening a project makes it the list's filter, shown in the banner; a new chat starts there.
    await row('Work').click();
    await page.locator('.project-banner').getByText('Work', { exact: true }).waitFor();
    await page.getByText('このプロジェクトにセッションがありません').waitFor();
    await page.getByText('📁 Work').waitFor();

    // Two sessions in it, each with an answer.
    const composer = page.locator('.composer textarea');
    const session = (title) => page.locator('.session-row').filter({ has: page.getByText(title, { exact: true }) });
    await provider.script({ replies: [answer('答え一'), answer('答え二')] });
    await composer.fill('一つ目');
    await composer.press('Enter');
    await page.locator('.bubble.assistant', { hasText: '答え一' }).waitFor();
    await page.getByRole('button', { name: '新規セッション' }).click();
    await page.getByText('📁 Work').waitFor();
    await composer.fill('二つ目');
    await composer.press('Enter');
    await page.locator('.bubble.assistant', { hasText: '答え二' }).waitFor();
    const listed = (archived) => invoke('list_conversations', { projectId: created.id, includeTasks: false, archived });
    assert.equal((await listed(false)).length, 2);

    // One renamed by double click, then archived from its menu.
    await session('一つ目').dblclick();
    await page.locator('.rename-field').fill('改名した');
    await page.locator('.rename-field').press('Enter');
    await session('改名した').waitFor();
    const renamed = (await listed(false)).find((c) => c.title === '改名した');
    assert.ok(renamed, JSON.stringify(await listed(false)));
    await session('改名した').locator('[data-tip="操作"]').click();
    await page.getByRole('button', { name: '📦 アーカイブ' }).click();
    await session('改名した').waitFor({ state: 'detached' });
    await session('二つ目').waitFor();
    assert.deepEqual((await listed(true)).map((c) => c.id), [renamed.id]);

    // The archive filter shows it; exporting moves it into an archive database beside zor.db.
    await page.getByLabel('アーカイブを見る（1）').check();
    await session('改名した').waitFor();
    await page.getByRole('button', { name: 'ファイルへ書き出す（1）' }).click();
    const result = page.locator('.export-result');
    await result.waitFor();
    const text = await result.textContent();
    const match = /^1 件を (\S+) へ書き出しました(、[\d.]+ (B|KB|MB|GB) 解放)?$/.exec(text);
    assert.ok(match, text);
    const vault = join(appDirOf(data), 'vault');
    assert.ok(existsSync(join(vault, 'zor.db')));
    assert.ok(existsSync(join(vault, match[1])), `${match[1]} not in ${readdirSync(vault).join(' ')}`);
    await page.getByText('このプロジェクトにセッションがありません').waitFor();
    assert.deepEqual(await listed(true), []);
    assert.equal(await page.getByRole('button', { name: 'ファイルへ書き出す（0）' }).isDisabled(), true);
    await screenshot(page, 'lists-archive');
    // With nothing archived the filter goes once it is off.
    await page.getByLabel('アーカイブを見る（0）').click();
    await session('二つ目').waitFor();
    await page.getByText(/アーカイブを見る/).waitFor({ state: 'detached' });
    await page.locator('[data-tip="プロジェクト一覧に戻る"]').click();

    // Renamed by double click.
    await row('Work').dblclick();
    await page.getByPlaceholder('プロジェクト名').fill('Work 2');
    await page.locator('[data-tip="保存"]').click();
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
    await row('Work 2').locator('[data-tip="操作"]').click();
    await page.getByRole('button', { name: '🗑 削除' }).click();
    await page.locator('.confirm-inline').getByLabel('タスクも削除').check();
    await page.locator('.confirm-inline').getByRole('button', { name: 'はい' }).click();
    await row('Work 2').waitFor({ state: 'detached' });
    assert.deepEqual((await invoke('list_projects')).map((p) => p.id), [first.id]);
    assert.deepEqual((await invoke('list_tasks', { projectId: null })).map((t) => t.title), ['in first']);

    assert.deepEqual(errors, []);
  });
  console.log('page-server lists test: ok');
} finally {
  await provider.stop();
}
