// What a new user meets in the chat and the key tabs on page-server with the application's
// command handler: with the local provider current and an empty keyring the key tabs say no key
// is stored; a turn that fails in the middle of its answer keeps the streamed text above the
// error, also after a reload; the badge names the model that answered after a model change.
// node answers.mjs PAGE_SERVER FAKE_PROVIDER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { eventually, openPage, screenshot, startFakeProvider, useLocalEndpoint, withPageServer } from './harness.mjs';

const [server, fakeProviderProgram] = process.argv.slice(2);
assert.ok(server && fakeProviderProgram, 'usage: node answers.mjs PAGE_SERVER FAKE_PROVIDER');

const provider = await startFakeProvider(fakeProviderProgram);
try {
  await provider.script({ replies: [], models: ['llama3.2', 'fake-small'] });
  await withPageServer(server, {}, async ({ browser, url }) => {
    const opened = await openPage(browser, url);
    const { page, errors, invoke } = opened;
    await useLocalEndpoint(opened, provider.baseUrl, 'llama3.2');
    assert.equal(await invoke('api_key_registered'), true);

    // The key tabs: the local provider needs no key, but none is stored.
    await page.getByRole('button', { name: /⚙ 設定/ }).click();
    await page.locator('.settings-menu .category', { hasText: 'AI・モデル' }).click();
    await page.getByRole('tab', { name: /OpenCode Zen/ }).click();
    await page.getByText('状態: 未登録').waitFor();
    await page.getByRole('tab', { name: /OpenCode Go/ }).click();
    await page.getByText('状態: 未登録').waitFor();
    await page.locator('.settings-footer').getByRole('button', { name: 'キャンセル', exact: true }).click();

    // A failure after part of the answer was streamed.
    await provider.script({
      replies: [{ events: [{ text: '途中までの' }, { text: '答え' }, { error: { message: 'upstream went away' } }] }],
      models: ['llama3.2', 'fake-small'],
    });
    const composer = page.locator('.composer textarea');
    await composer.fill('失敗する質問');
    await composer.press('Enter');
    const error = page.locator('.bubble.error');
    await error.waitFor();
    const shown = () => page.locator('.message-list > .bubble').evaluateAll(
      (els) => els.map((e) => [e.classList[1], (e.querySelector('.markdown') ?? e).textContent.trim()]));
    const failed = [['assistant', '途中までの答え'], ['error', 'llm: http 200: upstream went away']];
    // Each row once, as the events showed them (no doubled question, nothing lost).
    assert.deepEqual(await shown(), [['user', '失敗する質問'], ...failed]);
    // What the store kept: the question, the text streamed so far, then the error.
    await page.reload();
    await page.locator('.bubble.error').waitFor();
    assert.deepEqual(await shown(), [['user', '失敗する質問'], ...failed]);
    await screenshot(page, 'answers-failed-turn');

    // Another model chosen in the status column answers; its name is on the badge at once.
    await provider.script({ replies: [{ events: [{ text: 'こんにちは' }, { finish_reason: 'stop' }] }], models: ['llama3.2', 'fake-small'] });
    await page.locator('.status-pane select').first().selectOption('fake-small');
    await eventually(async () => (await invoke('current_model')) === 'fake-small', 'the chosen model');
    await composer.fill('二つ目');
    await composer.press('Enter');
    const answer = page.locator('.bubble.assistant').last();
    await answer.getByText('こんにちは').waitFor();
    assert.equal(await answer.locator('.model-badge').textContent(), 'fake-small');
    const [request] = await provider.requests();
    assert.equal(JSON.parse(request.body).model, 'fake-small');
    assert.deepEqual(errors, []);
  });
  console.log('page-server answers test: ok');
} finally {
  await provider.stop();
}
