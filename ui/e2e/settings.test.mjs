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

const category = (page, label) => page.locator('.settings-menu .category', { hasText: label });
const footer = (page, name) => page.locator('.settings-footer').getByRole('button', { name, exact: true });
const savedSettings = async (page) => (await callsOf(page, 'save_settings')).at(-1)?.settings;

describe('settings screen', () => {
  it('shows on each provider tab whether the key itself is stored, not whether chat is ready', async () => {
    // The local provider sends no key, so chat is ready with an empty keyring.
    const { page, errors } = await openApp(browser, served.url, () => {
      Object.assign(window.__fake.handlers.get_settings(), {
        provider: 'local_llm',
        requires_auth: false,
        model: 'llama3.2',
      });
      window.__fake.db.apiKey = null;
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await category(page, 'AI・モデル').click();
    for (const tab of ['OpenCode Zen', 'OpenCode Go']) {
      await page.getByRole('tab', { name: new RegExp(tab) }).click();
      await page.getByText('状態: 未登録').waitFor();
      assert.equal(await page.getByRole('button', { name: '削除', exact: true }).count(), 0, tab);
    }
    await page.getByPlaceholder('API キーを入力').fill('sk-new');
    await page.getByRole('button', { name: 'キーを登録' }).click();
    await page.getByText('状態: 登録済み ✓').waitFor();
    await page.getByRole('tab', { name: /OpenCode Zen/ }).click();
    await page.getByText('状態: 登録済み ✓').waitFor();
    assert.deepEqual(errors, []);
  });

  it('shows failed connection tests and model-list fetches in the failure colour', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.apiKey = null;
      window.__fake.handlers.test_connection = ({ requiresAuth, baseUrl }) => {
        if (baseUrl.includes('bad')) throw 'connect refused';
        if (requiresAuth) throw 'APIキーが未登録です';
        return ['m'];
      };
    });
    const colours = await page.evaluate(() => {
      const probe = (name) => {
        const el = document.createElement('span');
        el.style.color = `var(${name})`;
        document.body.append(el);
        const c = getComputedStyle(el).color;
        el.remove();
        return c;
      };
      return { danger: probe('--danger'), ok: probe('--ok') };
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await category(page, 'AI・モデル').click();
    const result = page.locator('.test-result');
    const colourOf = () => result.evaluate((el) => getComputedStyle(el).color);
    // The provider card chosen first (the tabs only show), button, tab, what is typed as the
    // base URL, the text shown, whether it failed.
    const cases = [
      [
        null,
        '接続確認',
        /OpenCode Go/,
        '',
        'APIキーが未登録です。下の「API キー（BYOK）」でキーを登録してください。',
        true,
      ],
      [null, '接続確認', /OpenCode Go/, 'http://bad.invalid/v1', 'connect refused', true],
      [null, 'モデル一覧を取得', /General/, 'http://bad.invalid/v1', 'connect refused', true],
      [/🏠 Local LLM/, '接続確認', /Local LLM/, '', '接続OK — 1モデル検出', false],
    ];
    for (const [card, button, tab, baseUrl, text, failed] of cases) {
      if (card) {
        await page.getByRole('tab', { name: /General/ }).click();
        await page.locator('.provider-cards').getByRole('button', { name: card }).click();
      }
      await page.getByRole('tab', { name: tab }).click();
      await page.locator('label', { hasText: 'Base URL' }).locator('input').fill(baseUrl);
      await page.getByRole('button', { name: button }).click();
      await result.getByText(text, { exact: true }).waitFor();
      assert.equal(await colourOf(), failed ? colours.danger : colours.ok, `${button} ${text}`);
    }
    assert.deepEqual(errors, []);
  });

  it('applies display and tool edits, tests the connection, registers a key and keeps a secret', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();

    await page.locator('label', { hasText: 'テーマ' }).locator('select').selectOption({ label: 'ライト' });
    await page.locator('label', { hasText: '文字サイズ（px）' }).locator('input').fill('16');
    await page.getByPlaceholder('フォント名で絞り込み（空で既定）').fill('yu');
    assert.deepEqual(await page.locator('.font-picker li').allTextContents(), ['Yu Gothic', 'YU Mincho']);
    await page.getByPlaceholder('フォント名で絞り込み（空で既定）').fill('');

    // Up and Down move through the menu, wrapping from the first category to the last.
    await category(page, '表示・通知').focus();
    await page.keyboard.press('ArrowUp');
    await page.locator('.settings-body h2', { hasText: 'このアプリについて' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();

    await category(page, 'ツール・権限').click();
    await page.locator('tr[data-tool="read_file"]').getByRole('button', { name: '承認不要' }).click();
    await page.locator('tr[data-tool="exec"]').getByRole('button', { name: '承認要' }).click();
    await page.locator('tr[data-tool="read_file"]').getByRole('button', { name: 'OFF' }).click();
    await page.getByRole('button', { name: '+ カスタムツール追加' }).click();
    await page.getByPlaceholder('例: ruff_check').fill('ruff_check');
    await page.getByPlaceholder('例: uv').fill('uv');
    await page.getByPlaceholder('例: run ruff check（スペース区切り）').fill('run ruff check');
    await page.getByRole('dialog', { name: 'カスタムツール' }).getByRole('button', { name: '追加' }).click();
    await page.locator('tr[data-tool="ruff_check"]').getByText('カスタム').waitFor();

    await footer(page, '適用').click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    const saved = await savedSettings(page);
    assert.equal(saved.theme, 'light');
    assert.equal(saved.font_size, 16);
    assert.equal(saved.tools_configured, true);
    assert.deepEqual(
      saved.tools.map((t) => [t.name, t.skip_approval]),
      [
        ['exec', false],
        ['ruff_check', false],
      ],
    );
    assert.deepEqual(saved.tools[1].args, ['run', 'ruff', 'check']);

    // Connection test and the key, on the provider's own tab.
    await category(page, 'AI・モデル').click();
    await page.getByRole('tab', { name: /OpenCode Go/ }).click();
    await page.getByText('状態: 登録済み ✓').waitFor();
    await page.getByRole('button', { name: '削除', exact: true }).first().click();
    await page.getByText('状態: 未登録').waitFor();
    await page.getByPlaceholder('API キーを入力').fill('  sk-test  ');
    await page.getByRole('button', { name: 'キーを登録' }).click();
    await page.getByText('状態: 登録済み ✓').waitFor();
    assert.deepEqual(await callsOf(page, 'save_api_key'), [{ key: 'sk-test' }]);
    await page.getByRole('button', { name: '接続確認' }).click();
    await page.getByText('接続OK — 2モデル検出').waitFor();
    assert.deepEqual((await callsOf(page, 'test_connection'))[0], {
      provider: 'opencode_go',
      baseUrl: '',
      requiresAuth: true,
      model: 'glm-5.2',
    });

    await category(page, 'シークレット').click();
    await page.getByPlaceholder('キー名（例: IMAP_PASS）').fill('IMAP_PASS');
    await page.getByPlaceholder('値').fill('hunter2');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('"IMAP_PASS" を保存しました。').waitFor();
    await page.locator('.secret-keys').getByText('IMAP_PASS').waitFor();
    assert.deepEqual(await callsOf(page, 'set_secret'), [{ projectId: null, key: 'IMAP_PASS', value: 'hunter2' }]);

    await category(page, 'エージェント指示').click();
    await page.getByRole('tab', { name: 'グローバル AGENTS.md' }).click();
    await page.getByPlaceholder('# AGENTS.md').fill('# rules\n');
    await page.getByText('未保存の変更があります。').waitFor();
    await page.getByRole('button', { name: 'AGENTS.mdを保存' }).click();
    await page.getByText('保存しました。次の発言から反映されます。').waitFor();
    assert.deepEqual(await callsOf(page, 'save_global_agents_md'), [{ content: '# rules\n' }]);

    await screenshot(page, 'settings-global');
    await footer(page, 'OK').click();
    await page.locator('.composer textarea').waitFor();
    assert.deepEqual((await savedSettings(page)).global_secret_keys, ['IMAP_PASS']);
    assert.deepEqual(errors, []);
  });

  it('edits a project override of the work folders and falls back to 表示・通知 in the global scope', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.projects.push({
        id: 'P1',
        name: 'Work',
        root_path: '/home/me/work',
        created_at: '',
        updated_at: '',
      });
      window.__fake.dialogAnswers.push('/home/me/work/src');
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await page.getByRole('button', { name: 'プロジェクト', exact: true }).click();
    await page.getByText('上の一覧から編集するプロジェクトを選んでください。').waitFor();
    await page.getByPlaceholder('プロジェクト名で検索').click();
    await page.getByRole('option', { name: 'Work' }).click();

    await category(page, '作業場所').click();
    await page.getByText(/この項目は現在グローバル設定をそのまま使っています。/).waitFor();
    await page.locator('.override-toggle input').check();
    await page.locator('.override-toggle').getByText('プロジェクト設定').waitFor();
    await page.getByRole('button', { name: '＋ フォルダを選択…' }).click();
    await page.locator('.work-roots').getByText('/home/me/work/src').waitFor();
    await footer(page, '適用').click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'save_project_local_settings'));
    assert.deepEqual(await callsOf(page, 'save_project_local_settings'), [
      // Nothing was shown held back, so no fingerprint goes with the save.
      { projectId: 'P1', overrides: { work_roots: ['/home/me/work/src'] }, untrustedShown: {} },
    ]);

    // The generic editor rejects JSON that does not parse.
    await category(page, 'プロジェクト設定').click();
    const row = page.locator('tr[data-key="sound_turn_end"]');
    await row.locator('input[type="checkbox"]').check();
    await row.locator('textarea').fill('{broken');
    await row.locator('textarea').blur();
    await row.getByText('JSONが不正です。').waitFor();

    await page.getByRole('button', { name: '全体', exact: true }).click();
    await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();
    await footer(page, 'キャンセル').click();
    await page.locator('.composer textarea').waitFor();
    assert.equal((await callsOf(page, 'save_settings')).length, 0);
    assert.deepEqual(errors, []);
  });

  it('shows the tool statistics, the log lines split into their parts, and a help section', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await category(page, 'ツール統計').click();
    await page.getByRole('cell', { name: '2025-01-03T03:04:05', exact: true }).waitFor();
    await page.getByRole('cell', { name: '—', exact: true }).waitFor();
    await page.getByRole('button', { name: '統計をリセット' }).click();
    await page.getByText('ツール使用統計はまだありません。チャットでツールを使用すると蓄積されます。').waitFor();

    await category(page, 'ログ').click();
    await page.locator('.log-line .log-time', { hasText: '03:04:05' }).waitFor();
    assert.equal(await page.locator('.log-level.info').textContent(), 'INFO');
    assert.equal(await page.locator('.log-target').textContent(), 'tarn_agent::session');
    assert.equal(await page.locator('.log-line.continuation').textContent(), '  continued detail');

    await category(page, 'ヘルプ').click();
    await page.getByRole('heading', { name: 'Getting started' }).waitFor();
    await page.locator('.help-sections').getByRole('button', { name: 'ツール' }).click();
    await page.getByRole('heading', { name: 'Tools' }).waitFor();
    assert.deepEqual(errors, []);
  });

  it('asks the agent about an available update from the about panel', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.tarn.shell.checkUpdate = async () => ({ version: '0.16.0', body: '- fix A' });
      window.__fake.handlers.fetch_changelog = () => '## 0.16.0';
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await category(page, 'このアプリについて').click();
    await page.getByText('新しいバージョン v0.16.0 があります。').waitFor();
    await page.getByText('デスクトップ版（GTK / WebKitGTK） · v0.15.0').waitFor();
    await page.getByRole('button', { name: '▸ チェンジログを見る' }).click();
    await page.getByRole('heading', { name: '0.16.0' }).waitFor();
    await page.getByRole('button', { name: '💬 エージェントに相談する' }).click();
    await page.waitForFunction(() =>
      document
        .querySelector('.composer textarea')
        ?.value.startsWith('tarn-agent の新しいバージョン v0.16.0 が公開されています（現在は v0.15.0）。'),
    );
    assert.match(
      await page.locator('.composer textarea').inputValue(),
      /リリースノートは次のとおりです。\n\n- fix A\n/,
    );
    assert.deepEqual(errors, []);
  });
  it('shows a found .env by its names, never its values, and trusts it by the print shown', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.dotenv = {
        file: '/repo/.env',
        names: ['RM', 'OPENAI_API_KEY'],
        fingerprint: 'env-print',
        trusted: false,
      };
    });
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await category(page, 'このアプリについて').click();
    await page.getByText('設定する名前: RM, OPENAI_API_KEY').waitFor();
    await page.getByRole('button', { name: '.env を確認して信頼する' }).click();
    await page.getByText('設定する名前: RM, OPENAI_API_KEY').waitFor({ state: 'detached' });
    assert.deepEqual(await questions(page), [
      [
        'tarn-agent',
        '/repo/.env の値を、エージェントが起動するプログラムに渡します:\nRM\nOPENAI_API_KEY\n続けますか？',
      ],
    ]);
    assert.deepEqual(await callsOf(page, 'trust_dotenv'), [{ fingerprint: 'env-print' }]);
    assert.deepEqual(errors, []);
  });
});
