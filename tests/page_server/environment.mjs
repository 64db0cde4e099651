// The first-run wizard, the log, help, runtime and MCP server panels on page-server with the
// application's command handler, over a data folder holding a zor.log (page-server logs to
// standard error only). node environment.mjs PAGE_SERVER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  appDirOf, eventually, openPage, readJsonFile, screenshot, settingsPathOf, startWarmMcpServers,
  withPageServer,
} from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node environment.mjs PAGE_SERVER');
const everything = join(dirname(fileURLToPath(import.meta.url)), '..', 'mcp_peers', 'node_modules',
  '@modelcontextprotocol', 'server-everything', 'dist', 'index.js');

// What the 読み取り中心 preset allows: reading, searching and the session's own bookkeeping.
const kReadFocused = [
  'check_step', 'help', 'list_dir', 'list_models', 'query_sql', 'read_file', 'read_log',
  'read_session_tree', 'read_settings', 'reveal_path', 'search_files', 'search_sessions', 'set_cwd',
  'set_issue', 'set_plan', 'update_issue', 'use_skill',
];

const prepare = (data) => {
  mkdirSync(join(appDirOf(data), 'logs'), { recursive: true });
  writeFileSync(join(appDirOf(data), 'logs', 'zor.log'),
    '2025-01-02T03:04:05.678Z  INFO tarn_agent::session: started\n  continued detail\n' +
    '2025-01-02T03:04:06.001Z  WARN tarn_agent::mcp: slow server\n');
};

await withPageServer(server, { prepare }, async ({ browser, url, data }) => {
  const mcp = await startWarmMcpServers(everything, data);
  try {
    await checkEnvironment({ browser, url, data, mcp });
  } finally {
    await mcp.stop();
  }
});

async function checkEnvironment({ browser, url, data, mcp }) {
  const { page, errors, invoke, screens } = await openPage(browser, url, { wizard: 'keep' });
  const onDisk = () => readJsonFile(settingsPathOf(data));
  const openCategory = async (label) => {
    await page.locator('.settings-menu .category', { hasText: label }).click();
    await page.locator('.settings-body h2', { hasText: label }).waitFor();
  };
  const footer = (name) => page.locator('.settings-footer').getByRole('button', { name, exact: true }).click();

  // A new data folder has not completed its setup: the wizard opens; 始める saves the preset.
  assert.equal(onDisk().setup_completed, false);
  await page.getByText('1 / 3: AI接続').waitFor();
  // The first screen drawn is the wizard: no chat before it.
  assert.deepEqual(await screens(), ['setup-wizard']);
  await page.getByRole('button', { name: '次へ' }).click();
  await page.getByText('2 / 3: 作業フォルダ').waitFor();
  await page.getByRole('button', { name: '次へ' }).click();
  await page.getByText('3 / 3: ツール権限').waitFor();
  await page.getByRole('button', { name: /読み取り中心/ }).click();
  await page.getByRole('button', { name: '始める' }).click();
  await page.locator('.setup-wizard').waitFor({ state: 'detached' });
  {
    const saved = onDisk();
    assert.equal(saved.setup_completed, true);
    assert.deepEqual(saved.tools.map((t) => t.name).sort(), kReadFocused);
  }

  await page.getByRole('button', { name: /⚙ 設定/ }).click();

  // The log panel reads zor.log: a line split into its parts, the next one as a continuation.
  await openCategory('ログ');
  await page.locator('.log-line .log-time', { hasText: '03:04:05' }).waitFor();
  assert.equal(await page.locator('.log-level.info').textContent(), 'INFO');
  assert.equal(await page.locator('.log-level').nth(1).textContent(), 'WARN');
  assert.deepEqual(await page.locator('.log-target').allTextContents(), ['tarn_agent::session', 'tarn_agent::mcp']);
  assert.equal(await page.locator('.log-line.continuation').textContent(), '  continued detail');

  // The help panel shows a section of the built help.db, which start-up puts in the data folder.
  const sections = await invoke('list_help_sections');
  assert.ok(sections.length >= 2, JSON.stringify(sections));
  await openCategory('ヘルプ');
  await page.locator('.help-sections').getByRole('button', { name: sections[1].title, exact: true }).click();
  const { text } = await invoke('get_help_section', { id: sections[1].id });
  const line = text.split('\n').find((l, i) => i > 0 && l.trim() !== '');
  await page.locator('.help-view').getByText(line.slice(0, 30)).waitFor();

  // The runtimes as detect_runtimes lists them; scoop is never found here, so what needs it
  // (git, when it is missing) shows the gating text; uv, pnpm and cargo never need it.
  await openCategory('ランタイム');
  const rows = page.locator('tr[data-runtime]');
  await rows.first().waitFor();
  assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.dataset.runtime)),
    ['scoop', 'python', 'node', 'pnpm', 'uv', 'cargo', 'git', 'docker']);
  await page.locator('tr[data-runtime="scoop"]').getByText(/手元に無いのでアプリ内に導入できます/).waitFor();
  const detected = await invoke('detect_runtimes', { force: false });
  for (const name of ['pnpm', 'uv', 'cargo', 'git']) {
    const found = detected.some((r) => r.name === name && r.path);
    const gate = page.locator(`tr[data-runtime="${name}"]`).getByText('先に scoop を導入してください');
    assert.equal(await gate.count(), found || name !== 'git' ? 0 : 1, name);
  }

  // A real MCP server added in the global scope is in settings.json after 適用. Each start meets
  // a server already loaded, through the relay (startWarmMcpServers).
  await openCategory('MCPサーバー');
  await page.getByText('MCPサーバーはまだ登録されていません。').waitFor();
  await page.getByRole('button', { name: '＋ サーバーを追加' }).click();
  const form = page.getByRole('dialog', { name: 'MCPサーバーを登録' });
  await form.getByRole('textbox', { name: '表示名 *' }).fill('Every Thing!');
  await form.getByRole('textbox', { name: 'コマンド *' }).fill('bash');
  await form.locator('label', { hasText: '引数' }).locator('textarea').fill(mcp.relay);
  await form.getByRole('button', { name: '追加', exact: true }).click();
  await form.waitFor({ state: 'detached' });
  await mcp.ready(2);
  await footer('適用');
  await eventually(async () => (await invoke('get_settings')).mcp_servers.length === 1, 'the server in settings');
  const [saved] = onDisk().mcp_servers;
  assert.deepEqual([saved.id, saved.name, saved.command, saved.args, saved.enabled],
    ['every_thing', 'Every Thing!', 'bash', [mcp.relay], true]);

  // Applied, the server starts and its card reports its tools; the form's connection test
  // starts it once more on its own and reports the same.
  const cardStatus = page.locator('.mcp-card[data-server="every_thing"] .mcp-status');
  const connected = /^接続済み・(\d+) tools( · .+)?$/;
  await page.waitForFunction(
    (re) => new RegExp(re).test(document.querySelector('.mcp-card[data-server="every_thing"] .mcp-status')?.textContent ?? ''),
    connected.source);
  const shown = await cardStatus.textContent();
  const toolCount = Number(connected.exec(shown)[1]);
  assert.ok(toolCount > 0, shown);
  await screenshot(page, 'settings-mcp');
  await page.locator('.mcp-card[data-server="every_thing"]').getByRole('button', { name: '編集' }).click();
  const editForm = page.getByRole('dialog', { name: 'MCPサーバーを編集' });
  await mcp.ready(2);
  const tested = page.waitForResponse((r) => r.url().includes('/__tarn/call') &&
    JSON.parse(r.request().postData() ?? '{}').name === 'test_mcp_server');
  await editForm.getByRole('button', { name: '接続テスト' }).click();
  const { ok: test } = await (await tested).json();
  assert.deepEqual([test.id, test.state, test.tool_count], ['every_thing', 'ready', toolCount]);
  await editForm.getByRole('button', { name: '接続テスト' }).waitFor();
  assert.equal(await editForm.locator('.settings-error').count(), 0);
  assert.equal(await cardStatus.textContent(), shown);
  await editForm.getByRole('button', { name: 'キャンセル' }).click();
  await editForm.waitFor({ state: 'detached' });

  // In the project scope a server is saved at once into the project's own file.
  const [project] = await invoke('list_projects');
  await page.getByRole('button', { name: 'プロジェクト', exact: true }).click();
  await page.getByPlaceholder('プロジェクト名で検索').click();
  await page.getByRole('option', { name: project.name }).click();
  await page.locator('.settings-menu .category', { hasText: 'MCPサーバー' }).click();
  await page.locator('.override-toggle input').check();
  await page.getByRole('button', { name: '＋ サーバーを追加' }).click();
  await form.getByRole('textbox', { name: '表示名 *' }).fill('Local');
  await form.getByRole('textbox', { name: 'コマンド *' }).fill('bash');
  await form.locator('label', { hasText: '引数' }).locator('textarea').fill(mcp.relay);
  await mcp.ready(2);
  await form.getByRole('button', { name: '追加', exact: true }).click();
  await form.waitFor({ state: 'detached' });
  await eventually(async () => ((await invoke('get_project_local_settings', { projectId: project.id }))
    .overrides.mcp_servers ?? []).length === 1, 'the server in the project settings');
  const local = readJsonFile(join(project.root_path, '.tarn-agent', 'settings.local.json'));
  assert.deepEqual(local.mcp_servers.map((m) => m.id), ['local']);

  assert.deepEqual(errors, []);
}
console.log('page-server environment test: ok');
