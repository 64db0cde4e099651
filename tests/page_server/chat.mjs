// The chat column on page-server with the application's command handler: the new chat, a blank
// text sending nothing, a turn refused for want of a key keeping its words, then against tests/fake_provider a
// first message queued until the session accepts it, a streamed answer in Markdown with a
// second text queued behind it, a tool call waiting for approval and its trace, model output
// that must stay inert, and moving between sessions by keyboard.
// node chat.mjs PAGE_SERVER FAKE_PROVIDER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  eventually, openPage, readJsonFile, screenshot, settingsPathOf, startFakeProvider, useLocalEndpoint, withPageServer,
} from './harness.mjs';

const [server, fakeProviderProgram] = process.argv.slice(2);
assert.ok(server && fakeProviderProgram, 'usage: node chat.mjs PAGE_SERVER FAKE_PROVIDER');

const text = (t) => ({ text: t });
const stop = { finish_reason: 'stop' };

const provider = await startFakeProvider(fakeProviderProgram);
try {
  await provider.script({ replies: [], models: ['fake-small'] });
  await withPageServer(server, {}, async ({ browser, url, data }) => {
    // Putting the first-run wizard off (あとで) saves nothing.
    const { page, errors, calls, invoke } = await openPage(browser, url);
    assert.ok(!calls.includes('save_settings'));
    assert.equal(readJsonFile(settingsPathOf(data)).setup_completed, false);
    assert.equal(await page.title(), 'zor');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
    const composer = page.locator('.composer textarea');
    const startTurns = () => calls.filter((n) => n === 'start_turn').length;
    const row = (title) => page.locator('.session-row').filter({ has: page.getByText(title, { exact: true }) });
    const activeTitle = () => page.locator('.session-row.active .session-title').textContent();
    const activeBecomes = (title) => page.waitForFunction(
      (t) => document.querySelector('.session-row.active .session-title')?.textContent === t, title);

    // No key is stored and the provider wants one.
    const banner = page.getByText('APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。');
    await banner.waitFor();
    await page.getByText('何でも聞いてください。').waitFor();
    assert.equal(await composer.getAttribute('placeholder'), '何でも聞いてください（Enter で送信）');
    await composer.fill('  ');
    await composer.press('Enter');
    await page.getByRole('button', { name: '送信' }).click();
    assert.deepEqual(calls.filter((n) => n === 'create_conversation' || n === 'start_turn'), []);
    await screenshot(page, 'chat-new');

    // Without a key start_turn is refused and stores nothing: the words stay in the composer,
    // the reason stands in the new chat, and the conversation made for them is gone again.
    for (let tries = 1; tries <= 2; tries++) {
      await composer.fill('鍵なしの質問');
      await composer.press('Enter');
      await eventually(() => calls.filter((n) => n === 'delete_conversation').length === tries, 'the refused conversation removed');
      await page.locator('.new-chat .bubble.error', { hasText: 'APIキーが未登録です。設定画面でキーを登録してください。' }).waitFor();
      // The composer takes the words back after the frame that shows the reason.
      await page.waitForFunction(() => document.querySelector('.composer textarea')?.value === '鍵なしの質問');
    }
    assert.equal(startTurns(), 2);
    assert.equal(await page.locator('.message-queue').count(), 0);
    assert.deepEqual(await invoke('list_conversations', { projectId: null, includeTasks: true, archived: false }), []);
    assert.equal(await page.locator('.session-row').count(), 0);

    // The banner's button opens the settings screen.
    await page.getByRole('button', { name: '設定を開く' }).click();
    await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();

    // The fake provider as a local endpoint without a key; the page reads it afresh.
    const settings = await useLocalEndpoint({ page, invoke }, provider.baseUrl);
    await page.getByText('何でも聞いてください。').waitFor();
    assert.equal(await banner.count(), 0);

    // Ctrl+N starts a new chat; its first message waits as "送信待ち" while start_turn is held
    // back, and becomes the user's message once the session accepts it.
    await composer.focus();
    await page.keyboard.press('Control+n');
    await page.getByText('何でも聞いてください。').waitFor();
    await provider.script({
      replies: [
        { events: [text('## 見出し\n\n'), { gate: true }, text('**太字** と `code`\n\n- 一\n- 二\n'), stop] },
        { events: [text('続きの答え'), stop] },
      ],
    });
    let letStart;
    const held = new Promise((resolve) => (letStart = resolve));
    await page.route('**/__tarn/call', async (route) => {
      if (JSON.parse(route.request().postData() ?? '{}').name === 'start_turn') await held;
      await route.continue();
    });
    await composer.fill('はじめての質問');
    await composer.press('Enter');
    const queued = page.locator('.message-queue .bubble.queued');
    await queued.getByText('送信待ち').waitFor();
    assert.equal(await queued.locator('div').textContent(), 'はじめての質問');
    assert.equal(await page.locator('.message-list > .bubble.user').count(), 0);
    assert.equal(await composer.inputValue(), '');
    letStart();
    await page.locator('.message-list > .bubble.user', { hasText: 'はじめての質問' }).waitFor();
    assert.equal(await page.locator('.message-queue').count(), 0);
    await page.unroute('**/__tarn/call');

    // The answer streams: its first part shows as Markdown while the turn runs. A text sent
    // meanwhile waits in the queue and leaves the running answer in view.
    await page.locator('.bubble.assistant.partial h2', { hasText: '見出し' }).waitFor();
    await row('はじめての質問').locator('.badge', { hasText: '●' }).waitFor();
    await page.getByRole('button', { name: '中止' }).waitFor();
    await composer.fill('続けて');
    await composer.press('Enter');
    await queued.getByText('続けて').waitFor();
    assert.equal(await page.locator('.bubble.assistant.partial h2').textContent(), '見出し');
    await provider.release();
    await page.locator('.message-list > .bubble.user', { hasText: '続けて' }).waitFor();
    await page.locator('.message-list > .bubble.assistant', { hasText: '続きの答え' }).waitFor();
    assert.equal(await page.locator('.message-queue').count(), 0);
    const authors = () => page.locator('.message-list > .bubble').evaluateAll(
      (bs) => bs.map((b) => (b.classList.contains('user') ? 'user' : 'assistant')));
    assert.deepEqual(await authors(), ['user', 'assistant', 'user', 'assistant']);
    const answer = page.locator('.message-list > .bubble.assistant', { hasText: '太字' });
    await answer.locator('strong', { hasText: '太字' }).waitFor();
    assert.equal(await answer.locator('h2').textContent(), '見出し');
    assert.equal(await answer.locator('code').first().textContent(), 'code');
    assert.deepEqual(await answer.locator('li').allTextContents(), ['一', '二']);
    assert.equal(await answer.locator('.model-badge').textContent(), 'fake-small');
    await page.getByRole('button', { name: '送信' }).waitFor();
    assert.equal(await row('はじめての質問').locator('.badge').count(), 0);

    // A tool call that needs approval: Enter in the composer does not answer it, Enter away
    // from text fields allows it; the tool row opens the call's trace.
    const made = join(settings.work_roots[0], 'made-by-agent');
    await provider.script({
      replies: [
        { events: [{ tool_call: { index: 0, id: 'call_1', name: 'create_dir', arguments: JSON.stringify({ path: made }) } },
          { finish_reason: 'tool_calls' }] },
        { events: [text('フォルダを作りました。'), stop] },
      ],
    });
    await composer.fill('フォルダを作って');
    await composer.press('Enter');
    const card = page.locator('.approval-card');
    await card.waitFor();
    assert.equal(await card.locator('.approval-label').textContent(), 'フォルダ作成');
    assert.equal(await card.locator('.approval-path').textContent(), made);
    await row('はじめての質問').locator('.badge', { hasText: '◌' }).waitFor();
    await composer.focus();
    await composer.press('Enter');
    await page.keyboard.press('Enter');
    await invoke('session_status'); // a call after any the keys could have made
    assert.ok(!calls.includes('respond_tool_approval'));
    assert.equal(await card.count(), 1);
    assert.ok(!existsSync(made));
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Enter');
    await card.waitFor({ state: 'detached' });
    await page.getByText('フォルダを作りました。').waitFor();
    assert.equal(calls.filter((n) => n === 'respond_tool_approval').length, 1);
    assert.ok(existsSync(made));
    await page.getByRole('button', { name: '🔧 create_dir' }).click();
    const trace = page.locator('.trace-panel');
    assert.equal(await trace.locator('h2').textContent(), '🔧 create_dir');
    await trace.locator('section', { hasText: '引数' }).locator('pre', { hasText: made }).waitFor();
    await page.waitForFunction(() => !document.querySelector('.trace-panel')?.textContent.includes('（実行中…）'));
    assert.ok((await trace.locator('section', { hasText: 'stdout' }).locator('pre').textContent()).includes(made));
    await screenshot(page, 'chat-trace');
    await trace.locator('[data-tip="閉じる"]').click();

    // Model output holding raw HTML and a javascript: link stays text; an allowed link goes to
    // the shell's opener (answered here, so no browser starts), never navigating the page.
    const opened = [];
    await page.route('**/__tarn/call', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.name !== 'shell:open_url') return route.continue();
      opened.push(body.args.url);
      return route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
    });
    await provider.script({
      replies: [{
        events: [text('画像 <img src=x onerror="window.__pwned=1"> と [押す](javascript:window.__pwned=2) と '),
          text('[例](https://example.com/a)'), stop],
      }],
    });
    await composer.fill('危ない答えを');
    await composer.press('Enter');
    const risky = page.locator('.message-list > .bubble.assistant', { hasText: '押す' });
    await risky.waitFor();
    assert.equal(await risky.locator('img').count(), 0);
    assert.ok((await risky.textContent()).includes('<img src=x onerror="window.__pwned=1">'));
    assert.deepEqual(await risky.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href'))),
      ['https://example.com/a']);
    const before = page.url();
    await risky.getByText('押す').click();
    await risky.getByRole('link', { name: '例' }).click();
    await eventually(() => opened.length > 0, 'the link opened outside');
    assert.equal(page.url(), before);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(opened, ['https://example.com/a']);
    await page.unroute('**/__tarn/call');

    // Ctrl+Up and Ctrl+Down move through the list and load the session chosen.
    await provider.script({ replies: [{ events: [text('二つ目の答え'), stop] }] });
    await composer.focus();
    await page.keyboard.press('Control+n');
    await page.getByText('何でも聞いてください。').waitFor();
    await composer.fill('二つ目の質問');
    await composer.press('Enter');
    await page.locator('.message-list > .bubble.assistant', { hasText: '二つ目の答え' }).waitFor();
    assert.equal(await activeTitle(), '二つ目の質問');
    await page.keyboard.press('Control+ArrowDown');
    await activeBecomes('はじめての質問');
    await page.locator('.message-list strong', { hasText: '太字' }).waitFor();
    assert.equal(await page.locator('.message-list > .bubble.user').count(), 4);
    await page.keyboard.press('Control+ArrowDown');
    assert.equal(await activeTitle(), 'はじめての質問');
    await page.keyboard.press('Control+ArrowUp');
    await activeBecomes('二つ目の質問');
    await page.locator('.message-list > .bubble.assistant', { hasText: '二つ目の答え' }).waitFor();
    assert.equal(await page.locator('.message-list > .bubble.user').count(), 1);
    await screenshot(page, 'chat-session');

    assert.deepEqual(errors, []);
  });
  console.log('page-server chat test: ok');
} finally {
  await provider.stop();
}
