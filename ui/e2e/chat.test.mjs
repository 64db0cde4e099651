import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, emit, launch, openApp, questions, screenshot, startServer } from './harness.mjs';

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

const composer = (page) => page.locator('.composer textarea');

describe('chat column', () => {
  it('queues a first message, shows it at session:accepted, then streams Markdown', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await page.getByText('何でも聞いてください。').waitFor();
    await composer(page).fill('こんにちは\n二行目');
    await composer(page).press('Enter');
    await page.locator('.queued').getByText('送信待ち').waitFor();
    const [turn] = await callsOf(page, 'start_turn');
    assert.equal(turn.text, 'こんにちは\n二行目');
    assert.equal(await page.locator('.session-title').first().textContent(), 'こんにちは');
    assert.equal(await page.locator('.typing').count(), 1);

    await emit(page, 'session:accepted', { conv_id: turn.convId });
    await page.locator('.bubble.user:not(.queued)').getByText('こんにちは').waitFor();
    assert.equal(await page.locator('.queued').count(), 0);

    for (const delta of ['# 見出し\n\n', '**太字** と `code`\n\n', '| a | b |\n|---|---|\n| 1 | 2 |'])
      await emit(page, 'chat:token', { conv_id: turn.convId, delta });
    await page.locator('.partial h1').getByText('見出し').waitFor();
    await emit(page, 'chat:done', {
      conv_id: turn.convId,
      usage: { baseline_prompt_tokens: 850, prompt_tokens: 900, completion_tokens: 10, total_tokens: 910 },
    });
    const answer = page.locator('.bubble.assistant').last();
    await answer.locator('strong').getByText('太字').waitFor();
    assert.equal(await answer.locator('table td').first().textContent(), '1');
    assert.equal(await page.locator('.context-label').textContent(), '85%');
    assert.equal(await page.locator('.context-fill.danger').count(), 1);
    await screenshot(page, 'chat');
    assert.deepEqual(errors, []);
  });

  it('keeps the text streamed before a failure above the error, and badges the model that answered', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.projects.push({
        id: 'P1',
        name: 'Work',
        root_path: '/w',
        created_at: '',
        updated_at: '',
      });
      window.__fake.db.conversations.push({
        id: '01P',
        title: 'in a project',
        project_id: 'P1',
        forked_from: null,
        archived_at: null,
        updated_at: '',
      });
    });
    await page.locator('.session-title').getByText('in a project').click();
    await composer(page).fill('first');
    await composer(page).press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    assert.equal(turn.convId, '01P');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    await emit(page, 'chat:token', { conv_id: turn.convId, delta: '途中までの**答え**' });
    await page.locator('.partial strong').getByText('答え').waitFor();
    await emit(page, 'chat:error', { conv_id: turn.convId, message: 'llm: http 429: slow down' });
    await page.locator('.bubble.error').getByText('llm: http 429: slow down').waitFor();
    assert.deepEqual(
      await page.locator('.message-list > .bubble').evaluateAll((els) => els.map((e) => [e.className, e.textContent])),
      [
        ['bubble user', 'first'],
        ['bubble assistant', '途中までの答え\n📋glm-5.2'],
        ['bubble error', 'llm: http 429: slow down'],
      ],
    );

    // The project's settings chose another model: the badge names the one the store has.
    await composer(page).fill('second');
    await composer(page).press('Enter');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    await emit(page, 'chat:token', { conv_id: turn.convId, delta: 'ok' });
    await page.evaluate((convId) => {
      window.__fake.db.chats = {
        [convId]: [
          { id: 'm1', author: 'user', text: 'first', model: null },
          { id: 'm2', author: 'assistant', text: '途中までの**答え**', model: 'glm-5.2' },
          { id: 'e1', author: 'error', text: 'llm: http 429: slow down', model: null },
          { id: 'm3', author: 'user', text: 'second', model: null },
          { id: 'm4', author: 'assistant', text: 'ok', model: 'fake-small' },
        ],
      };
    }, turn.convId);
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    await page.locator('.bubble.assistant').last().locator('.model-badge').getByText('fake-small').waitFor();
    assert.deepEqual(
      await page.locator('.message-list .model-badge').evaluateAll((els) => els.map((e) => e.textContent)),
      ['glm-5.2', 'fake-small'],
    );
    assert.deepEqual(errors, []);
  });

  it('shows hints in a box of its own that leaves with the pointer, and keeps no title for the window', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await composer(page).fill('hint');
    await composer(page).press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    await emit(page, 'chat:token', { conv_id: turn.convId, delta: 'one line' });
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    const copy = page.locator('.bubble.assistant .copy-message');
    await copy.waitFor();
    // A title would bring back the window's own tooltip: none is left, in the composer or elsewhere.
    assert.equal(await page.locator('[title]').count(), 0);
    assert.equal(await page.locator('.composer [title], .composer[title]').count(), 0);
    assert.equal(await copy.getAttribute('data-tip'), 'コピー');

    const tip = page.locator('.page-tip');
    await copy.hover();
    await tip.getByText('コピー', { exact: true }).waitFor();
    const box = await tip.boundingBox();
    const under = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('.page-tip') === null,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    assert.equal(under, true, 'the hint box takes no pointer');
    await composer(page).hover();
    await tip.waitFor({ state: 'hidden' });

    // A click while the hint shows ends it and reaches what is below the pointer.
    await page.locator('.bubble.assistant .model-badge').hover();
    await tip.getByText('このメッセージに答えたモデル: glm-5.2').waitFor();
    await composer(page).click();
    await tip.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement?.matches('.composer textarea')), true);
    assert.deepEqual(errors, []);
  });

  it('sends nothing for a blank text', async () => {
    const { page } = await openApp(browser, served.url);
    await composer(page).fill('  ');
    await composer(page).press('Enter');
    await page.getByRole('button', { name: '送信' }).click();
    assert.deepEqual(await callsOf(page, 'create_conversation'), []);
    assert.deepEqual(await callsOf(page, 'start_turn'), []);
  });

  it('keeps the typed text when the session cannot be created', async () => {
    const { page } = await openApp(browser, served.url, () => {
      window.__fake.handlers.create_conversation = () => Promise.reject('db locked');
    });
    await composer(page).fill('keep me');
    await composer(page).press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'create_conversation'));
    assert.equal(await composer(page).inputValue(), 'keep me');
    assert.deepEqual(await callsOf(page, 'start_turn'), []);
  });

  it('marks a refused start_turn with "!", drops the queued text and keeps the words', async () => {
    const { page } = await openApp(browser, served.url);
    await composer(page).fill('first');
    await composer(page).press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    await page.evaluate(() => (window.__fake.handlers.start_turn = () => Promise.reject('no available capacity')));
    await composer(page).fill('hi');
    await composer(page).press('Enter');
    await page.locator('.session-row .badge').getByText('!').waitFor();
    assert.equal(await page.locator('.queued').count(), 0);
    assert.equal(await composer(page).inputValue(), 'hi');
  });

  it('keeps the words of a first message sent without a readable key, and no empty conversation', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.handlers.start_turn = () =>
        Promise.reject({ error: 'APIキーが未登録です。設定画面でキーを登録してください。', code: 'refused' });
    });
    for (let tries = 1; tries <= 2; tries++) {
      await composer(page).fill('消えてほしくない質問');
      await composer(page).press('Enter');
      await page.waitForFunction((n) => window.__fake.callsOf('delete_conversation').length === n, tries);
      await page.locator('.new-chat .bubble.error').getByText('APIキーが未登録です。').waitFor();
      assert.equal(await composer(page).inputValue(), '消えてほしくない質問');
    }
    assert.deepEqual(await page.evaluate(() => window.__fake.db.conversations), []);
    assert.equal(await page.locator('.session-row').count(), 0);
    assert.deepEqual(errors, []);
  });

  it('says once in the chat that a .env is held back, and 信頼済み after the trust', async () => {
    const { page, errors } = await openApp(browser, served.url, () => {
      window.__fake.db.dotenv = {
        file: '/repo/.env',
        names: ['RM', 'OPENAI_API_KEY'],
        fingerprint: 'p1',
        trusted: false,
      };
    });
    const notice = page.locator('.dotenv-notice');
    await notice.getByText('設定する名前: RM, OPENAI_API_KEY').waitFor();
    assert.equal(await notice.locator('code').textContent(), '/repo/.env');
    await screenshot(page, 'dotenv-notice');
    await notice.getByRole('button', { name: '確認して信頼する' }).click();
    await notice.getByText('信頼済み').waitFor();
    assert.deepEqual(await callsOf(page, 'trust_dotenv'), [{ fingerprint: 'p1' }]);
    assert.deepEqual(await questions(page), [
      [
        'tarn-agent',
        '/repo/.env の値を、エージェントが起動するプログラムに渡します:\nRM\nOPENAI_API_KEY\n続けますか？',
      ],
    ]);
    // Still there in a conversation, until closed.
    await composer(page).fill('hi');
    await composer(page).press('Enter');
    await page.locator('.chat-pane .dotenv-notice').getByText('信頼済み').waitFor();
    await notice.getByRole('button', { name: '×' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });

  it('says nothing of a .env that is trusted or absent', async () => {
    const { page } = await openApp(browser, served.url, () => {
      window.__fake.db.dotenv = { file: '/repo/.env', names: ['A'], fingerprint: 'p1', trusted: true };
    });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'get_data_folders'));
    await page.getByText('何でも聞いてください。').waitFor();
    assert.equal(await page.locator('.dotenv-notice').count(), 0);
  });

  it('allows a call by Enter outside text fields only, and opens the trace from its tool row', async () => {
    const { page } = await openApp(browser, served.url);
    await composer(page).fill('run it');
    await composer(page).press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    const c = turn.convId;
    await emit(page, 'session:accepted', { conv_id: c });
    await emit(page, 'chat:tool', {
      conv_id: c,
      id: 'ev1',
      name: 'exec',
      args: '{"program":"git","args":["status"],"cwd":"/w"}',
      phase: 'start',
    });
    await emit(page, 'tool:approval', {
      conv_id: c,
      call_id: 'call-1',
      name: 'exec',
      args: '{"program":"git","args":["status"],"cwd":"/w"}',
    });
    await emit(page, 'tool:approval', {
      conv_id: c,
      call_id: 'call-2',
      name: 'write_file',
      args: { path: '/w/a.txt', content: 'abc' },
    });
    await page.locator('.approval-card').first().getByText('git status').waitFor();
    await page.locator('.session-row .badge').getByText('◌').waitFor();
    await screenshot(page, 'approval');

    await composer(page).fill('typing');
    await composer(page).press('Enter');
    assert.deepEqual(await callsOf(page, 'respond_tool_approval'), []);

    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    await page.evaluate(() => document.activeElement?.blur());
    // Two presses in one go send one answer, for the first card.
    await page.evaluate(() => {
      for (let i = 0; i < 2; i++)
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await page.waitForFunction(() => document.querySelectorAll('.approval-card').length === 1);
    assert.deepEqual(await callsOf(page, 'respond_tool_approval'), [{ callId: 'call-1', allow: true }]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('.approval-card').length === 0);
    assert.deepEqual((await callsOf(page, 'respond_tool_approval'))[1], { callId: 'call-2', allow: false });

    await emit(page, 'tool:output', { conv_id: c, id: 'ev1', chunk: '{"clean":true}' });
    await emit(page, 'chat:tool', { conv_id: c, id: 'ev1', name: 'exec', args: '{}', phase: 'end' });
    await page.locator('.tool-line').getByText('🔧 exec').click();
    const panel = page.locator('.trace-panel');
    await panel.getByText('stdout').waitFor();
    assert.match(await panel.locator('pre').nth(1).textContent(), /"clean": true/);
    assert.match(await panel.locator('pre').first().textContent(), /"program": "git"/);
  });

  it('keeps HTML and script links in an answer inert', async () => {
    const { page, errors } = await openApp(browser, served.url);
    await composer(page).fill('x');
    await composer(page).press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    const evil =
      '<img src=x onerror="window.__pwned=1"> [click](javascript:window.__pwned=2) <javascript:window.__pwned=3>\n\n[ok](https://example.com/)';
    await emit(page, 'chat:token', { conv_id: turn.convId, delta: evil });
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    const answer = page.locator('.bubble.assistant').last();
    await answer.getByText('click').waitFor();
    assert.equal(await answer.locator('img').count(), 0);
    assert.equal(await answer.locator('a').count(), 1);
    await answer.getByText('click').click();
    await answer.locator('a').click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.evaluate(() => window.__fake.opened), ['https://example.com/']);
    assert.equal(page.url(), served.url);
    assert.deepEqual(errors, []);
  });

  it('moves between sessions with Ctrl+Up and Ctrl+Down', async () => {
    const { page } = await openApp(browser, served.url, () => {
      for (const [id, title] of [
        ['01A', 'first'],
        ['01B', 'second'],
        ['01C', 'third'],
      ])
        window.__fake.db.conversations.push({
          id,
          title,
          project_id: null,
          forked_from: null,
          archived_at: null,
          updated_at: '',
        });
    });
    await page.getByText('third').waitFor();
    const active = () => page.locator('.session-row.active .session-title').textContent();
    await page.keyboard.press('Control+ArrowDown');
    assert.equal(await active(), 'third');
    await page.keyboard.press('Control+ArrowUp');
    assert.equal(await active(), 'second');
    await page.keyboard.press('Control+ArrowUp');
    await page.keyboard.press('Control+ArrowUp');
    assert.equal(await active(), 'first');
    assert.deepEqual(
      (await callsOf(page, 'load_chat')).map((a) => a.convId),
      ['01C', '01B', '01A'],
    );
  });
});
