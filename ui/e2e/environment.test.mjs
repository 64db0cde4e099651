import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, emit, launch, openApp, screenshot, startServer } from './harness.mjs';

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

const openCategory = async (page, label) => {
  await page.getByRole('button', { name: /⚙ 設定/ }).click();
  await page.locator('.settings-menu .category', { hasText: label }).click();
  await page.locator('.settings-body h2', { hasText: label }).waitFor();
};
const footer = (page, name) => page.locator('.settings-footer').getByRole('button', { name, exact: true });
const savedSettings = async (page) => (await callsOf(page, 'save_settings')).at(-1)?.settings;

describe('execution-environment panels', () => {
  it('registers an MCP server with its secret, applies it and shows its live status', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await openCategory(page, 'MCPサーバー');
    await page.getByText('MCPサーバーはまだ登録されていません。').waitFor();
    await page.getByRole('button', { name: '＋ サーバーを追加' }).click();
    const form = page.getByRole('dialog', { name: 'MCPサーバーを登録' });
    await form.getByRole('textbox', { name: '表示名 *' }).fill('Every Thing!');
    assert.equal(
      await form.locator('label', { hasText: 'ID' }).locator('input').getAttribute('placeholder'),
      'every_thing',
    );
    await form.getByRole('textbox', { name: 'コマンド *' }).fill('npx');
    await form
      .locator('label', { hasText: '引数' })
      .locator('textarea')
      .fill('-y\n\n@modelcontextprotocol/server-everything');
    await form.locator('label', { hasText: '環境変数' }).locator('textarea').fill('A=1\n#B=2\nC = x=y');
    await form.getByPlaceholder('KEY名').fill('TOKEN');
    await form.getByPlaceholder('値（保存後にkeyringへ）').fill('s3cret');

    await form.getByRole('button', { name: '接続テスト' }).click();
    await form.getByRole('button', { name: '接続テスト' }).waitFor();
    assert.equal((await callsOf(page, 'test_mcp_server'))[0].config.id, 'every_thing');
    // The form shows what the test answered: the state with the tool count, or the error.
    await form.locator('.mcp-test-result[data-failed="0"]').getByText('接続済み・3 tools · every 1.0').waitFor();
    await form.getByRole('textbox', { name: 'コマンド *' }).fill('bad');
    await form.getByRole('button', { name: '接続テスト' }).click();
    await form.locator('.mcp-test-result[data-failed="1"]').getByText('接続エラー').waitFor();
    await form.locator('.mcp-test-result.settings-error').getByText('spawn failed').waitFor();
    await form.getByRole('textbox', { name: 'コマンド *' }).fill('npx');

    await form.getByRole('button', { name: '追加', exact: true }).click();
    await form.waitFor({ state: 'detached' });
    assert.deepEqual(await page.evaluate(() => window.__fake.db.mcpSecrets), ['every_thing/TOKEN']);
    await footer(page, '適用').click();
    await page.waitForFunction(() => window.__fake.db.savedSettings === 1);
    assert.deepEqual((await savedSettings(page)).mcp_servers, [
      {
        id: 'every_thing',
        name: 'Every Thing!',
        enabled: true,
        command: 'npx',
        args: ['-y', '@modelcontextprotocol/server-everything'],
        cwd: '',
        skip_approval_all: false,
        env: { A: '1', C: ' x=y' },
        secret_env: ['TOKEN'],
      },
    ]);
    // The poll picks up the running server within its period.
    await page
      .locator('[data-server="every_thing"] .mcp-status', { hasText: '接続済み・3 tools · every 1.0' })
      .waitFor();
    await page.locator('[data-server="every_thing"]').getByRole('button', { name: 'ON' }).click();
    await page.locator('[data-server="every_thing"] .mcp-status', { hasText: '停止中' }).waitFor();
    await screenshot(page, 'settings-mcp');
    assert.deepEqual(errors, []);
  });

  it("saves a project's MCP server at once and does not poll in the project scope", async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.projects.push({
        id: 'P1',
        name: 'Work',
        root_path: '/home/me/work',
        created_at: '',
        updated_at: '',
      });
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await page.getByRole('button', { name: 'プロジェクト', exact: true }).click();
    await page.getByPlaceholder('プロジェクト名で検索').click();
    await page.getByRole('option', { name: 'Work' }).click();
    await page.locator('.settings-menu .category', { hasText: 'MCPサーバー' }).click();
    await page.locator('.override-toggle input').check();
    await page.getByRole('button', { name: '＋ サーバーを追加' }).click();
    const form = page.getByRole('dialog', { name: 'MCPサーバーを登録' });
    await form.getByRole('textbox', { name: '表示名 *' }).fill('Local');
    await form.getByRole('textbox', { name: 'コマンド *' }).fill('srv');
    await form.getByRole('button', { name: '追加', exact: true }).click();
    await form.waitFor({ state: 'detached' });
    const saved = await callsOf(page, 'save_project_local_settings');
    assert.equal(saved.length, 1);
    assert.deepEqual(
      saved[0].overrides.mcp_servers.map((m) => m.id),
      ['local'],
    );
    await page.locator('[data-server="local"] .mcp-status', { hasText: '適用後に接続' }).waitFor();
    assert.deepEqual(await callsOf(page, 'get_mcp_statuses'), []);
    assert.deepEqual(errors, []);
  });

  it('lists runtimes with the scoop gating, asks before installing and keeps the run log', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await openCategory(page, 'ランタイム');
    const rows = page.locator('tr[data-runtime]');
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.dataset.runtime)), [
      'scoop',
      'python',
      'node',
      'pnpm',
      'uv',
      'cargo',
      'git',
      'docker',
    ]);
    // uv and cargo point to the system's package manager and pnpm comes with npm: none waits
    // for scoop.
    const uv = page.locator('tr[data-runtime="uv"]');
    assert.equal(await uv.getByText('先に scoop を導入してください').count(), 0);
    assert.equal(await uv.getByRole('button', { name: 'アプリ内に導入' }).isEnabled(), true);
    assert.equal(
      await page.locator('tr[data-runtime="scoop"]').getByRole('button', { name: 'アプリ内に導入' }).isEnabled(),
      true,
    );
    // Python's bootstrap needs uv, which is missing.
    const python = page.locator('tr[data-runtime="python"]');
    assert.equal(await python.getByRole('button', { name: '導入', exact: true }).isDisabled(), true);
    await python.getByText('先に uv を導入してください').waitFor();

    await page
      .locator('tr[data-runtime="docker"]')
      .getByRole('button', { name: 'Docker Desktop の入手先を開く' })
      .click();
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), ['https://docs.docker.com/engine/install/']);

    await page.locator('tr[data-runtime="scoop"]').getByRole('button', { name: 'アプリ内に導入' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('detect_runtimes').some((a) => a.force === true));
    assert.deepEqual(await callsOf(page, 'bootstrap_manager'), [{ manager: 'scoop' }]);

    await page.evaluate(() => window.__fake.dialogAnswers.push('/opt/py/bin/python3'));
    await python.getByRole('button', { name: '指定' }).click();
    await python.getByText('(指定)').waitFor();
    await page.getByRole('checkbox', { name: '外部プロセスの起動を許可する' }).check();

    for (let i = 0; i < 502; i++) await emit(page, 'runtime:install', { line: `step ${i}` });
    await page.locator('.run-log pre', { hasText: 'step 501' }).waitFor();
    const log = (await page.locator('.run-log pre').textContent()).split('\n');
    assert.equal(log.length, 500);
    assert.equal(log[0], 'step 2');

    await footer(page, '適用').click();
    await page.waitForFunction(() => window.__fake.db.savedSettings === 1);
    const saved = await savedSettings(page);
    assert.deepEqual(saved.runtime_paths, { python: '/opt/py/bin/python3' });
    assert.equal(saved.exec_enabled, true);
    await screenshot(page, 'settings-runtime');
    assert.deepEqual(errors, []);
  });

  it('installs packages, lists them sorted and turns a CLI into a tool', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.packages = [
        { manager: 'uv', kind: 'library', name: 'requests', version: null, executables: [] },
        { manager: 'uv', kind: 'cli', name: 'ruff', version: '0.6.0', executables: ['/data/runtime/uv/bin/ruff'] },
      ];
      window.__fake.handlers.get_settings().tools = [
        { name: 'uv', description: 'mine', path: 'uv', args: [], pass_args: true, skip_approval: true },
      ];
    });
    await openCategory(page, 'ライブラリ');
    await page.locator('.package-table tbody tr').first().waitFor();
    await page.getByPlaceholder('例: ruff / playwright / ripgrep_all').fill('ripgrep');
    await page.locator('.package-form select').first().selectOption('cargo');
    assert.equal(await page.locator('.package-form select').nth(1).getAttribute('data-tip'), 'cargo は CLI のみ');
    await page.getByPlaceholder('例: ruff / playwright / ripgrep_all').press('Enter');
    await page.locator('.package-table td', { hasText: 'ripgrep' }).waitFor();
    assert.deepEqual(await page.locator('.package-table tbody tr td:first-child').allTextContents(), [
      'ripgrep',
      'ruff',
      'requests',
    ]);

    await page.locator('.package-table tr', { hasText: 'ruff' }).getByRole('button', { name: 'ツール化' }).click();
    await page.locator('.package-table tr', { hasText: 'ruff' }).getByText('ruff 登録済').waitFor();
    await page.getByRole('button', { name: 'パッケージマネージャをエージェントに許可する' }).click();
    await page.getByRole('button', { name: 'パッケージマネージャは登録済' }).waitFor();
    await footer(page, '適用').click();
    await page.waitForFunction(() => window.__fake.db.savedSettings === 1);
    const tools = (await savedSettings(page)).tools;
    assert.deepEqual(
      tools.map((t) => [t.name, t.skip_approval]),
      [
        ['uv', true],
        ['ruff', false],
        ['pnpm', false],
        ['cargo', false],
        ['scoop', false],
      ],
    );
    assert.equal(tools[0].path, '/data/runtime/uv');
    assert.deepEqual((await callsOf(page, 'package_tool_def'))[0], {
      name: 'ruff',
      executable: '/data/runtime/uv/bin/ruff',
      description: 'ruff を実行する',
    });
    await screenshot(page, 'settings-libraries');
    assert.deepEqual(errors, []);
  });
});

describe('first-run wizard', () => {
  const fresh = () => {
    const s = window.__fake.handlers.get_settings();
    s.setup_completed = false;
    s.tools = [];
    s.tools_configured = false;
  };

  it('opens on a fresh data folder and saves the chosen preset with the setup done', async () => {
    const { page, errors } = await openApp(browser, served.url, fresh);
    await page.getByText('1 / 3: AI接続').waitFor();
    await page.getByRole('button', { name: '🏠 ローカルLLM' }).click();
    assert.equal(
      await page.locator('label', { hasText: 'Base URL' }).locator('input').inputValue(),
      'http://localhost:11434/v1',
    );
    await page.getByRole('button', { name: '🚀 クラウド（BYOK）' }).click();
    await page.getByPlaceholder('API キーを入力').fill('  new-key ');
    await page.getByRole('button', { name: 'キーを登録' }).click();
    await page.waitForFunction(() => window.__fake.db.apiKey === 'new-key');
    await page.getByRole('button', { name: '次へ' }).click();
    await page.getByText('2 / 3: 作業フォルダ').waitFor();
    await page.getByRole('button', { name: '次へ' }).click();
    await page.getByText('3 / 3: ツール権限').waitFor();
    const start = page.getByRole('button', { name: '始める' });
    assert.equal(await start.isDisabled(), true);
    await page.getByRole('button', { name: /読み取り中心/ }).click();
    await start.click();
    await page.locator('.setup-wizard').waitFor({ state: 'detached' });
    const saved = await savedSettings(page);
    assert.equal(saved.setup_completed, true);
    assert.equal(saved.provider, 'opencode_zen');
    assert.deepEqual(saved.tools, [{ name: 'read_file', description: 'ファイルを読む', skip_approval: true }]);
    assert.deepEqual(errors, []);
  });

  it('leaves everything unsaved on あとで', async () => {
    const { page, errors } = await openApp(browser, served.url, fresh);
    await page.getByRole('button', { name: 'あとで' }).click();
    await page.locator('.setup-wizard').waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'save_settings'), []);
    assert.deepEqual(errors, []);
  });
});
