// The chat column on page-server with the application's command handler, as far as it needs no
// conversation: the document, the wizard put off, the key warning and the new chat, a blank text
// sending nothing.
// node chat.mjs PAGE_SERVER. Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { openPage, readJsonFile, screenshot, settingsPathOf, withPageServer } from './harness.mjs';

const server = process.argv[2];
assert.ok(server, 'usage: node chat.mjs PAGE_SERVER');

await withPageServer(server, {}, async ({ browser, url, data }) => {
  // Putting the first-run wizard off (あとで) saves nothing.
  const { page, errors, calls } = await openPage(browser, url);
  assert.ok(!calls.includes('save_settings'));
  assert.equal(readJsonFile(settingsPathOf(data)).setup_completed, false);
  assert.equal(await page.title(), 'zor');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');

  // No key is stored and the provider wants one.
  const banner = page.getByText('APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。');
  await banner.waitFor();
  await page.getByText('何でも聞いてください。').waitFor();
  const composer = page.getByPlaceholder('何でも聞いてください（Enter で送信）');
  await composer.fill('  ');
  await composer.press('Enter');
  await page.getByRole('button', { name: '送信' }).click();
  assert.deepEqual(calls.filter((n) => n === 'create_conversation' || n === 'start_turn'), []);
  await screenshot(page, 'chat-new');

  // The banner's button opens the settings screen.
  await page.getByRole('button', { name: '設定を開く' }).click();
  await page.locator('.settings-body h2', { hasText: '表示・通知' }).waitFor();
  assert.deepEqual(errors, []);
});
console.log('page-server chat test: ok');
