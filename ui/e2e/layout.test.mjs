// The layout at three window sizes: form rows stay inside their panels, the wizard's buttons
// keep their place from step to step, the chat column has a readable width on a wide window
// and keeps its room on a narrow one, and the left header holds at a 16 px font. Screenshots of
// each view go to the output folder.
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

const kSizes = [
  [800, 600],
  [1400, 900],
  [1920, 1080],
];

// Every form row, section and button row of `panel` whose right edge passes the panel's, or
// that is wider than itself shows (content running out of a row): a description of each.
function overflowsIn(page, panel) {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector);
    if (!box) return [`no ${selector}`];
    const limit = box.getBoundingClientRect().right - parseFloat(getComputedStyle(box).paddingRight) + 0.5;
    const rows = box.querySelectorAll(
      'label, section, .settings-row, .field-row, .mcp-card, .dialog-buttons, .settings-tabs, .provider-cards, .wizard-cards, .wizard-footer',
    );
    const out = [];
    for (const row of rows) {
      const r = row.getBoundingClientRect();
      if (r.width === 0) continue;
      const name = `${row.tagName.toLowerCase()}.${row.className} "${row.textContent.slice(0, 30)}"`;
      if (r.right > limit) out.push(`${name} ends at ${Math.round(r.right)} > ${Math.round(limit)}`);
      if (row.scrollWidth > row.clientWidth + 1) out.push(`${name} holds ${row.scrollWidth} in ${row.clientWidth}`);
    }
    return out;
  }, panel);
}

// Form rows of `panel` laid out as running text: a field that does not start a line of its own
// below its label, a hint beside its field instead of below it, or two rows sharing a line.
function runTogetherIn(page, panel) {
  return page.evaluate((selector) => {
    const out = [];
    const labels = [...document.querySelectorAll(`${selector} label`)].filter(
      (l) => !l.closest('table, .sound-picker, .override-toggle'),
    );
    for (const label of labels) {
      const lr = label.getBoundingClientRect();
      if (lr.width === 0) continue;
      const name = `"${label.textContent.slice(0, 20)}"`;
      const field = label.querySelector(
        ':scope > input:not([type="checkbox"]), :scope > select, :scope > textarea, :scope > .font-picker',
      );
      if (field && field.getBoundingClientRect().left > lr.left + 1) out.push(`${name}: field beside its label`);
      const hint = label.querySelector(':scope > .settings-hint');
      const above = field ?? label.querySelector(':scope > input[type="checkbox"]');
      if (hint && above && hint.getBoundingClientRect().top < above.getBoundingClientRect().bottom - 1)
        out.push(`${name}: hint beside its field`);
      const next = label.nextElementSibling;
      if (next && next.tagName === 'LABEL' && next.getBoundingClientRect().top < lr.bottom - 1)
        out.push(`${name}: next row on its line`);
    }
    return out;
  }, panel);
}

async function sized(width, height, setup) {
  const opened = await openApp(browser, served.url, setup);
  await opened.page.setViewportSize({ width, height });
  return opened;
}

const category = (page, label) => page.locator('.settings-menu .category', { hasText: label });

describe('layout', () => {
  for (const [width, height] of kSizes) {
    const size = `${width}x${height}`;

    it(`keeps every settings row inside its panel at ${size}`, async () => {
      const { page, errors } = await sized(width, height, () => {
        window.__fake.handlers.get_settings().mcp_servers = [
          {
            id: 'every',
            name: 'Every',
            enabled: true,
            command: 'npx',
            args: ['-y', '@modelcontextprotocol/server-everything'],
            cwd: '',
            skip_approval_all: false,
            env: {},
            secret_env: [],
          },
        ];
      });
      await page.getByRole('button', { name: /⚙ 設定/ }).click();
      // Category, provider tab, screenshot name (none: checked only).
      const checks = [
        ['表示・通知', null, 'display'],
        ['AI・モデル', '⚙️ General', 'model-general'],
        ['AI・モデル', 'OpenCode Go', 'model-go'],
        ['AI・モデル', 'OpenCode Zen', 'model-zen'],
        ['AI・モデル', 'Local LLM', 'model-local'],
        ['ツール・権限', null, null],
        ['MCPサーバー', null, 'mcp-form'],
        ['ランタイム', null, 'runtime'],
        ['シークレット', null, null],
      ];
      for (const [label, tab, shot] of checks) {
        const item = category(page, label);
        if (!(await item.isVisible()))
          await page.locator('.settings-menu .group-title', { hasText: await groupOf(page, label) }).click();
        await item.click();
        await page.locator('.settings-body h2', { hasText: label }).waitFor();
        if (tab) await page.getByRole('tab', { name: new RegExp(tab) }).click();
        if (label === 'MCPサーバー') await page.getByRole('button', { name: '＋ サーバーを追加' }).click();
        if (label === '表示・通知') {
          // The font filter's placeholder fits its field: a full-width character counted as
          // 1 em, whatever font this browser has for it.
          const room = await page.evaluate(() => {
            const input = document.querySelector('.font-picker input');
            const style = getComputedStyle(input);
            const context = document.createElement('canvas').getContext('2d');
            context.font = `${style.fontSize} ${style.fontFamily}`;
            const em = parseFloat(style.fontSize);
            const text = [...input.placeholder];
            const wide = text.filter((c) => c.codePointAt(0) >= 0x3000).length;
            const narrow = text.filter((c) => c.codePointAt(0) < 0x3000).join('');
            const inner = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            return inner - wide * em - context.measureText(narrow).width;
          });
          assert.ok(room >= 0, `font placeholder cut by ${-room} px at ${size}`);
        }
        assert.deepEqual(await overflowsIn(page, '.settings-panel'), [], `${label} ${tab ?? ''} at ${size}`);
        assert.deepEqual(await runTogetherIn(page, '.settings-panel'), [], `${label} ${tab ?? ''} at ${size}`);
        if (shot) await screenshot(page, `layout-settings-${shot}-${size}`);
      }
      assert.deepEqual(errors, []);
    });

    it(`keeps the wizard's buttons in one place at ${size}`, async () => {
      const { page, errors } = await sized(width, height, () => {
        const settings = window.__fake.handlers.get_settings();
        settings.setup_completed = false;
        settings.work_roots = ['/home/me/tarn-agent/workspace', `/home/me/${'long-folder-name/'.repeat(8)}end`];
      });
      const footerPlaces = async () =>
        page.evaluate(() =>
          [...document.querySelectorAll('.wizard-footer button')].map((b) => {
            const r = b.getBoundingClientRect();
            return `${b.textContent}@${Math.round(r.left)},${Math.round(r.top)}`;
          }),
        );
      await page.getByText('1 / 3: AI接続').waitFor();
      const first = await footerPlaces();
      assert.deepEqual(await overflowsIn(page, '.wizard-card'), [], `step 1 at ${size}`);
      assert.deepEqual(await runTogetherIn(page, '.wizard-card'), [], `step 1 at ${size}`);
      await screenshot(page, `layout-wizard-1-${size}`);
      await page.getByRole('button', { name: '🏠 ローカルLLM' }).click();
      assert.deepEqual(await footerPlaces(), first, `step 1 local at ${size}`);
      await page.getByRole('button', { name: '次へ' }).click();
      await page.getByText('2 / 3: 作業フォルダ').waitFor();
      assert.deepEqual(await footerPlaces(), first, `step 2 at ${size}`);
      assert.deepEqual(await overflowsIn(page, '.wizard-card'), [], `step 2 at ${size}`);
      // Each folder's buttons in the same columns, each label on one line.
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.work-roots li')].map((li) =>
          [...li.querySelectorAll('button')].map((b) => {
            const r = b.getBoundingClientRect();
            const lineHeight = parseFloat(getComputedStyle(b).lineHeight) || 20;
            return { left: Math.round(r.left), oneLine: r.height < 2 * lineHeight };
          }),
        ),
      );
      assert.equal(rows.length, 2);
      assert.deepEqual(rows[1], rows[0], `folder rows at ${size}`);
      assert.ok(
        rows[0].every((b) => b.oneLine),
        `folder buttons on one line at ${size}`,
      );
      await screenshot(page, `layout-wizard-2-${size}`);
      await page.getByRole('button', { name: '次へ' }).click();
      await page.getByText('3 / 3: ツール権限').waitFor();
      const last = await footerPlaces();
      // The last step's 始める stands where 次へ stood.
      assert.deepEqual(
        last.map((p) => p.replace('始める', '次へ')),
        first,
        `step 3 at ${size}`,
      );
      assert.deepEqual(await overflowsIn(page, '.wizard-card'), [], `step 3 at ${size}`);
      await screenshot(page, `layout-wizard-3-${size}`);
      assert.deepEqual(errors, []);
    });

    it(`gives the chat column a readable width and room at ${size}`, async () => {
      const { page, errors } = await sized(width, height, () => {
        window.__fake.handlers.get_settings().font_size = 16;
        window.__fake.db.conversations.push({
          id: '01CLAYOUT0000',
          title: 'layout',
          project_id: null,
          forked_from: null,
          archived_at: null,
          updated_at: '2026-01-01T00:00:00Z',
        });
        window.__fake.db.chats = {
          '01CLAYOUT0000': [
            { id: 'm1', author: 'user', text: 'hello' },
            { id: 'm2', author: 'assistant', text: 'A readable line. '.repeat(120), model: 'glm-5.2' },
          ],
        };
        localStorage.setItem('lastActiveSessionId', '01CLAYOUT0000');
      });
      await page.locator('.bubble.assistant').waitFor();
      const geometry = await page.evaluate(() => {
        const rect = (s) => document.querySelector(s)?.getBoundingClientRect();
        const chat = rect('.chat-pane');
        const answer = rect('.bubble.assistant');
        const status = rect('.right-column');
        // The part of the chat column no side column covers.
        const free = status && status.width > 0 && status.left < chat.right ? status.left - chat.left : chat.width;
        const head = document.querySelector('.left-pane .pane-head');
        const limit = head.getBoundingClientRect().right;
        const spilled = [...head.querySelectorAll('button')]
          .filter((b) => b.getBoundingClientRect().right > limit + 0.5 || b.scrollWidth > b.clientWidth + 1)
          .map((b) => b.textContent);
        return { answer: answer.width, free, spilled };
      });
      assert.ok(geometry.answer <= 860, `answer ${geometry.answer} px wide at ${size}`);
      assert.ok(geometry.free >= 500, `chat column has ${geometry.free} px free at ${size}`);
      assert.deepEqual(geometry.spilled, [], `left header at ${size}`);
      await screenshot(page, `layout-chat-${size}`);
      assert.deepEqual(errors, []);
    });
  }
});

// What lies under the pointer stays put and stays clickable.
describe('under the pointer', () => {
  it("choosing a tool preset leaves the wizard's check box below in place", async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.handlers.get_settings().setup_completed = false;
    });
    await page.getByText('1 / 3: AI接続').waitFor();
    await page.getByRole('button', { name: '次へ' }).click();
    await page.getByRole('button', { name: '次へ' }).click();
    await page.getByText('3 / 3: ツール権限').waitFor();
    const box = page.getByLabel('外部プロセスの起動を許可する');
    const before = await box.boundingBox();
    await page.getByRole('button', { name: /チャットのみ/ }).click();
    await page.locator('.wizard-cards .card.active').waitFor();
    assert.deepEqual(await box.boundingBox(), before);
    assert.deepEqual(errors, []);
  });

  it("a one-line code block's text ends left of its copy button", async () => {
    const { page, errors } = await openApp(browser, served.url);
    const composer = page.locator('.composer textarea');
    await composer.fill('code');
    await composer.press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    const line = 'x'.repeat(400);
    await emit(page, 'chat:token', {
      conv_id: turn.convId,
      delta: '```\nnpm run build --workspace ui\n```\n\n```\n' + line + '\n```',
    });
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    await page.locator('.bubble.assistant .code-block').nth(1).waitFor();
    // The right end of each block's text, by its last character, against the button's left edge.
    const overlaps = await page.evaluate(() =>
      [...document.querySelectorAll('.bubble.assistant .code-block')].map((block) => {
        const code = block.querySelector('code');
        const range = document.createRange();
        range.selectNodeContents(code);
        const rects = [...range.getClientRects()];
        const button = block.querySelector('.copy-code').getBoundingClientRect();
        return rects.some((r) => r.right > button.left && r.top < button.bottom && r.bottom > button.top);
      }),
    );
    assert.deepEqual(overlaps, [false, false]);
    assert.deepEqual(errors, []);
  });

  it('keeps short table cells on one line beside a long one, and sets a wrapped code line in', async () => {
    const { page, errors } = await openApp(browser, served.url);
    const composer = page.locator('.composer textarea');
    await composer.fill('table');
    await composer.press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    const long = 'とても長い説明の文章が続きます。'.repeat(20);
    const words = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
    await emit(page, 'chat:token', {
      conv_id: turn.convId,
      delta: `| 位置 | 数 | 説明 |\n|---|---|---|\n| 中央 | 333 | ${long} |\n\n\`\`\`\n${words}\nnext\n\`\`\`\n`,
    });
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    await page.locator('.bubble.assistant .code-block').waitFor();
    await screenshot(page, 'table-and-code');
    const drawn = await page.evaluate(() => {
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      };
      const cells = [...document.querySelectorAll('.bubble.assistant td')];
      const [first, second] = [...document.querySelectorAll('.bubble.assistant .code-line')];
      const range = document.createRange();
      range.selectNodeContents(first);
      const rects = [...range.getClientRects()];
      return {
        cellLines: cells.slice(0, 2).map(lines),
        longLines: lines(cells[2]) > 1,
        codeLineBoxes: [lines(first) > 1, lines(second)],
        // Where the first line's text starts, and where its wrapped rest does.
        setIn: Math.round(rects.at(-1).left - rects[0].left),
        nextStartsAtMargin: Math.round(second.getBoundingClientRect().left) === Math.round(rects[0].left),
      };
    });
    assert.deepEqual(drawn.cellLines, [1, 1]);
    assert.equal(drawn.longLines, true);
    assert.deepEqual(drawn.codeLineBoxes, [true, 1]);
    assert.ok(drawn.setIn > 10, `wrapped rest set in by ${drawn.setIn} px`);
    assert.equal(drawn.nextStartsAtMargin, true);
    assert.deepEqual(errors, []);
  });
});

// The menu group holding a category, for one that starts collapsed.
async function groupOf(page, label) {
  const groups = {
    'ツール・権限': 'ツール',
    MCPサーバー: 'ツール',
    ランタイム: '実行環境',
    シークレット: '実行環境',
    '表示・通知': '一般',
  };
  return groups[label];
}
