// The settings screen on page-server with the application's command handler: what 適用 writes
// to settings.json, the connection test against tests/fake_provider, the key, a project-scope
// override in the project's own file, AGENTS.md and a secret.
// node settings.mjs PAGE_SERVER FAKE_PROVIDER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appDirOf, eventually, openPage, readJsonFile, screenshot, settingsPathOf, startFakeProvider, withPageServer,
} from './harness.mjs';

const [server, fakeProviderProgram] = process.argv.slice(2);
assert.ok(server && fakeProviderProgram, 'usage: node settings.mjs PAGE_SERVER FAKE_PROVIDER');

// A project's work folders must lie inside it: the folder picked is one in the first project.
const pickedFolder = (data) => join(appDirOf(data), 'workspace', 'picked');
const provider = await startFakeProvider(fakeProviderProgram);
try {
  await provider.script({ replies: [], models: ['fake-small', 'fake-large'] });
  await withPageServer(server, {
    prepare: (data) => mkdirSync(pickedFolder(data), { recursive: true }),
    dialogAnswers: (data) => [pickedFolder(data)],
  }, async ({ browser, url, data }) => {
    const { page, errors, invoke } = await openPage(browser, url);
    const category = (label) => page.locator('.settings-menu .category', { hasText: label }).click();
    const footer = (name) => page.locator('.settings-footer').getByRole('button', { name, exact: true }).click();
    const onDisk = () => readJsonFile(settingsPathOf(data));
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();

    // Display and tools, applied together.
    await page.locator('label', { hasText: 'テーマ' }).locator('select').selectOption({ label: 'ライト' });
    await page.locator('label', { hasText: '文字サイズ（px）' }).locator('input').fill('16');
    await category('ツール・権限');
    const builtin = (await invoke('get_builtin_tools')).map((t) => t.name);
    const [kept, dropped] = builtin;
    await page.locator(`tr[data-tool="${kept}"]`).getByRole('button', { name: '承認要' }).click();
    await page.locator(`tr[data-tool="${dropped}"]`).getByRole('button', { name: '承認要' }).click();
    await page.locator(`tr[data-tool="${dropped}"]`).getByRole('button', { name: 'OFF' }).click();
    await page.getByRole('button', { name: '+ カスタムツール追加' }).click();
    await page.getByPlaceholder('例: ruff_check').fill('ruff_check');
    await page.getByPlaceholder('例: uv').fill('uv');
    await page.getByPlaceholder('例: run ruff check（スペース区切り）').fill('run ruff check');
    await page.getByRole('dialog', { name: 'カスタムツール' }).getByRole('button', { name: '追加' }).click();
    await page.locator('tr[data-tool="ruff_check"]').getByText('カスタム').waitFor();
    await footer('適用');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    {
      const saved = onDisk();
      assert.equal(saved.theme, 'light');
      assert.equal(saved.font_size, 16);
      assert.equal(saved.tools_configured, true);
      const names = saved.tools.map((t) => t.name);
      assert.ok(names.includes(kept) && !names.includes(dropped), JSON.stringify(names));
      const custom = saved.tools.find((t) => t.name === 'ruff_check');
      assert.ok(custom, JSON.stringify(saved.tools));
      assert.deepEqual(custom.args, ['run', 'ruff', 'check']);
    }

    // The model list from the fake provider as a local endpoint without a key.
    await category('AI・モデル');
    await page.getByRole('tab', { name: '⚙️ General' }).click();
    await page.locator('.provider-cards').getByRole('button', { name: /Local LLM/ }).click();
    await page.locator('label', { hasText: 'Base URL' }).locator('input').fill(provider.baseUrl);
    await page.getByRole('button', { name: 'モデル一覧を取得' }).click();
    await page.getByText('接続OK — 2モデル検出').waitFor();
    assert.deepEqual(
      await page.getByRole('combobox', { name: 'モデル' }).locator('option').allTextContents(),
      ['（プロバイダ既定）', 'llama3.2', 'fake-small', 'fake-large']);

    // The key, registered from the provider's tab, is in the credential store at once.
    await page.getByRole('tab', { name: /OpenCode Go/ }).click();
    await page.getByText('状態: 未登録').waitFor();
    await page.getByPlaceholder('API キーを入力').fill('  sk-page-test  ');
    await page.getByRole('button', { name: 'キーを登録' }).click();
    await page.getByText('状態: 登録済み ✓').waitFor();
    assert.equal(await invoke('api_key_registered'), true);

    // AGENTS.md and a secret are saved by their own buttons.
    await category('エージェント指示');
    await page.getByRole('tab', { name: 'グローバル AGENTS.md' }).click();
    await page.getByPlaceholder('# AGENTS.md').fill('# rules\n- be brief\n');
    await page.getByRole('button', { name: 'AGENTS.mdを保存' }).click();
    await page.getByText('保存しました。次の発言から反映されます。').waitFor();
    assert.equal(readFileSync(join(appDirOf(data), 'vault', 'AGENTS.md'), 'utf8'), '# rules\n- be brief\n');
    await category('シークレット');
    await page.getByPlaceholder('キー名（例: IMAP_PASS）').fill('IMAP_PASS');
    await page.getByPlaceholder('値').fill('hunter2');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('"IMAP_PASS" を保存しました。').waitFor();
    await page.locator('.secret-keys').getByText('IMAP_PASS').waitFor();
    assert.ok(!readFileSync(settingsPathOf(data), 'utf8').includes('hunter2'));
    await screenshot(page, 'settings-global');

    // A project's work folders, overridden in the project scope through the folder dialog.
    const [project] = await invoke('list_projects');
    await page.getByRole('button', { name: 'プロジェクト', exact: true }).click();
    await page.getByPlaceholder('プロジェクト名で検索').click();
    await page.getByRole('option', { name: project.name }).click();
    await category('作業場所');
    await page.getByText(/この項目は現在グローバル設定をそのまま使っています。/).waitFor();
    await page.locator('.override-toggle input').check();
    await page.getByRole('button', { name: '＋ フォルダを選択…' }).click();
    await page.locator('.work-roots').getByText(pickedFolder(data)).waitFor();
    await footer('適用');
    const local = join(project.root_path, '.tarn-agent', 'settings.local.json');
    await eventually(async () => (await invoke('get_project_local_settings', { projectId: project.id }))
      .overrides.work_roots !== undefined, 'the work folders in the project settings');
    assert.ok(readJsonFile(local).work_roots.includes(pickedFolder(data)), readFileSync(local, 'utf8'));
    assert.equal(onDisk().theme, 'light');

    // OK leaves for the first-run wizard while the setup has not been completed.
    await footer('OK');
    await page.getByRole('button', { name: 'あとで' }).waitFor();
    assert.deepEqual(errors, []);
  });
  console.log('page-server settings test: ok');
} finally {
  await provider.stop();
}
