import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, launch, openApp, questions, screenshot, startServer } from './harness.mjs';

let browser;
let served;
before(async () => {
  served = await startServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const tab = (page, name) => page.getByRole('tab', { name });

describe('left column', () => {
  it('creates a project, starts two sessions in it, renames, archives and exports one', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.dialogAnswers.push('/home/me/work');
    });
    await tab(page, 'Projects').click();
    await page.getByText('プロジェクトがありません').waitFor();
    await page.getByRole('button', { name: '新規プロジェクト' }).click();
    await page.getByPlaceholder('プロジェクト名').fill('Work');
    await page.locator('[data-tip="フォルダ選択"]').click();
    await page.waitForFunction(
      () => document.querySelector('input[placeholder="プロジェクトルート"]').value === '/home/me/work',
    );
    await page.locator('[data-tip="追加"]').click();
    assert.deepEqual(await callsOf(page, 'create_project'), [{ name: 'Work', rootPath: '/home/me/work' }]);
    assert.deepEqual((await callsOf(page, 'shell.openDialog'))[0], { title: '作業フォルダを選択', directory: true });

    await page.locator('.project-row').getByText('Work').click();
    await page.locator('.project-banner').getByText('Work').waitFor();
    await page.getByText('このプロジェクトにセッションがありません').waitFor();
    await page.getByText('📁 Work').waitFor();
    const send = async (text) => {
      await page.locator('.composer textarea').fill(text);
      await page.locator('.composer textarea').press('Enter');
    };
    await send('first session');
    await page.getByRole('button', { name: '新規セッション' }).click();
    await send('second session');
    const created = await callsOf(page, 'create_conversation');
    assert.equal(created.length, 2);
    const projectId = created[0].projectId;
    assert.ok(projectId);
    assert.equal(created[1].projectId, projectId);
    assert.deepEqual(await page.locator('.session-title').allTextContents(), ['second session', 'first session']);

    // Rename by double click.
    await page.locator('.session-row').filter({ hasText: 'first session' }).dblclick();
    await page.locator('.rename-field').fill('renamed');
    await page.locator('.rename-field').press('Enter');
    await page.locator('.session-title').getByText('renamed').waitFor();
    const renames = await callsOf(page, 'rename_conversation');
    assert.equal(renames.length, 1);
    assert.equal(renames[0].title, 'renamed');

    // Archive through the row menu; the archive filter appears with its count.
    await page.locator('.session-row').filter({ hasText: 'renamed' }).locator('[data-tip="操作"]').click();
    await page.getByRole('button', { name: '📦 アーカイブ' }).click();
    await page.getByText('アーカイブを見る（1）').click();
    await page.locator('.session-title').getByText('renamed').waitFor();
    assert.equal(await page.locator('.session-title').count(), 1);
    await page.getByRole('button', { name: 'ファイルへ書き出す（1）' }).click();
    await page.getByText('1 件を zor-archive-2026.db へ書き出しました、1.5 KB 解放').waitFor();
    const asked = await questions(page);
    assert.equal(asked.length, 1);
    assert.equal(asked[0][0], 'tarn-agent');
    assert.match(asked[0][1], /^アーカイブを別のファイルへ書き出します。\n.*\n続けますか？$/);
    assert.deepEqual(await callsOf(page, 'export_archived_conversations'), [{ projectId, includeTasks: true }]);
    await page.getByText('このプロジェクトにセッションがありません').waitFor();
    await screenshot(page, 'lists');
    assert.deepEqual(errors, []);
  });

  it('creates a daily task, switches it off, ticks one tool and deletes it', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await tab(page, 'Tasks').click();
    await page.getByText('タスクがありません').waitFor();
    await page.getByRole('button', { name: '新規タスク' }).click();
    await page.getByText('タスクを作る').waitFor();
    await page.getByRole('button', { name: '作成' }).click();
    await page.getByText('タスク名を入力してください').waitFor();

    await page.getByPlaceholder('朝の確認').fill('朝');
    await page.locator('.task-form select').first().selectOption('daily');
    await page.locator('.task-form input[type=time]').fill('07:05');
    await page.getByPlaceholder('昨日の issue をまとめて').fill('まとめて');
    await page.getByRole('button', { name: '作成' }).click();
    await page.locator('.task-head').getByText('毎日 07:05').waitFor();
    assert.equal(await page.locator('.task-row .schedule').textContent(), '毎日 07:05');
    const [args] = await callsOf(page, 'create_task');
    assert.deepEqual(args, {
      title: '朝',
      kind: 'prompt',
      payload: 'まとめて',
      schedule: 'cron',
      runAt: '',
      cwd: '',
      projectId: null,
      fromConvId: null,
      cron: '0 5 7 * * *',
    });
    await page.getByText('まだ実行されていません。').waitFor();

    await page.getByLabel('有効').uncheck();
    await page.locator('.task-row.disabled').waitFor();
    assert.equal((await callsOf(page, 'list_tasks')).length, 2);

    await page.locator('.task-settings').getByLabel('exec').check();
    await page.waitForFunction(() => window.__fake.callsOf('save_task_local_settings').length === 1);
    const [saved] = await callsOf(page, 'save_task_local_settings');
    assert.deepEqual(saved.overrides.tools, [
      { name: 'read_file', description: 'ファイルを読む', skip_approval: false },
      { name: 'write_file', description: 'ファイルを書く', skip_approval: false },
      { name: 'exec', description: 'コマンドを実行', skip_approval: true },
    ]);
    assert.ok(await page.locator('.task-settings').getByLabel('exec').isChecked());

    await page.getByRole('button', { name: 'このタスクを削除' }).click();
    await page.getByText('タスクがありません').waitFor();
    await page.getByText('タスクを作る').waitFor();

    // Leaving the Tasks view closes the screen.
    await tab(page, 'Sessions').click();
    await page.getByText('何でも聞いてください。').waitFor();
    assert.deepEqual(errors, []);
  });
});
