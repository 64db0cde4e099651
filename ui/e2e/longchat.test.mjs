import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, emit, launch, openApp, startServer } from './harness.mjs';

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

// A stored conversation of `n` rows (n ending in 00, so that row n - 3 is the last answer): questions, answers of varied length in Markdown, tool rows.
const seed = (n) => ({
  content: `(${(count) => {
    const chat = [];
    for (let i = 0; i < count; i++) {
      if (i % 10 === 9) chat.push({ id: `t${i}`, author: 'tool', text: 'read_file' });
      else if (i % 2 === 0) chat.push({ id: `m${i}`, author: 'user', text: `質問 ${i}` });
      else
        chat.push({
          id: `m${i}`,
          author: 'assistant',
          text: `## 答え ${i}\n\n${'本文の段落。'.repeat(1 + (i % 7) * 12)}\n\n- 一\n- 二`,
          model: 'glm-5.2',
        });
    }
    window.__fake.db.conversations.push({
      id: '01LONG',
      title: 'long',
      project_id: null,
      forked_from: null,
      archived_at: null,
      updated_at: '',
    });
    window.__fake.db.chats = { '01LONG': chat };
  }})(${n});`,
});

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const rowCount = (page) => page.locator('.message-list > .bubble, .message-list > .tool-line').count();
const atEnd = (page) =>
  page.evaluate(() => {
    const l = document.querySelector('.message-list');
    return l.scrollTop + l.clientHeight >= l.scrollHeight - 2;
  });
// Whether the row holding `text` lies within the list's view.
const inView = (page, text) =>
  page.evaluate((t) => {
    const l = document.querySelector('.message-list');
    const row = [...l.children].find((c) => c.textContent.includes(t));
    if (!row) return false;
    const box = l.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  }, text);

async function openLong(n) {
  const opened = await openApp(browser, served.url, seed(n));
  await opened.page.getByText('long', { exact: true }).click();
  await opened.page.locator('.message-list h2', { hasText: `答え ${n - 3}` }).waitFor();
  await frame(opened.page);
  return opened;
}

describe('a long conversation', () => {
  it('opens at its end drawing only the rows near the view, and scrolls to its start', async () => {
    const { page, errors } = await openLong(3000);
    assert.ok(await atEnd(page));
    assert.ok(await inView(page, '答え 2997'));
    assert.ok((await rowCount(page)) < 100, `rows drawn: ${await rowCount(page)}`);
    assert.ok((await page.evaluate(() => document.getElementsByTagName('*').length)) < 2000);

    // Scrolled to the top (the estimates above are corrected as rows are drawn), the first
    // question shows and the rows drawn stay few.
    for (let i = 0; i < 50 && !(await inView(page, '質問 0')); i++) {
      await page.evaluate(() => {
        document.querySelector('.message-list').scrollTop = 0;
      });
      await frame(page);
    }
    assert.ok(await inView(page, '質問 0'));
    assert.ok((await rowCount(page)) < 100);
    assert.deepEqual(errors, []);
  });

  it('keeps the rows in view steady while scrolling up over rows never drawn', async () => {
    const { page } = await openLong(1500);
    for (let step = 0; step < 25; step++) {
      const moved = await page.evaluate(async () => {
        const l = document.querySelector('.message-list');
        const box = l.getBoundingClientRect();
        const mid = box.top + box.height / 2;
        const row = [...l.children].find((c) => {
          const r = c.getBoundingClientRect();
          return !c.classList.contains('message-spacer') && r.bottom >= mid;
        });
        const text = row.textContent;
        const before = row.getBoundingClientRect().top;
        l.scrollTop -= 400;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const same = [...l.children].find((c) => c.textContent === text);
        return same ? same.getBoundingClientRect().top - before : null;
      });
      assert.ok(moved !== null && Math.abs(moved - 400) <= 1, `step ${step}: the row moved ${moved} px`);
    }
  });

  it('streams a new answer at the end without redrawing the stored rows', async () => {
    const { page, errors } = await openLong(600);
    await page.evaluate(() => {
      const l = document.querySelector('.message-list');
      window.__storedRows = [...l.querySelectorAll(':scope > .bubble, :scope > .tool-line')];
      const box = l.getBoundingClientRect();
      window.__viewRows = window.__storedRows.filter((row) => row.getBoundingClientRect().bottom > box.top);
      window.__storedChanges = 0;
      new MutationObserver((records) => {
        for (const r of records)
          if (window.__storedRows.some((row) => row.contains(r.target))) window.__storedChanges++;
      }).observe(l, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await page.locator('.composer textarea').fill('続き');
    await page.locator('.composer textarea').press('Enter');
    await emit(page, 'session:accepted', { conv_id: '01LONG' });
    assert.equal((await callsOf(page, 'start_turn')).length, 1);
    for (let i = 0; i < 40; i++) {
      await emit(page, 'chat:token', { conv_id: '01LONG', delta: i % 8 === 7 ? '\n\n' : `語${i} ` });
      if (i % 10 === 0) {
        await frame(page);
        assert.ok(await atEnd(page), `not at the end after token ${i}`);
      }
    }
    await page.locator('.bubble.partial', { hasText: '語38' }).waitFor();
    await frame(page);
    assert.ok(await atEnd(page));
    await emit(page, 'chat:done', { conv_id: '01LONG', usage: null });
    await page.locator('.message-list > .bubble.assistant', { hasText: '語38' }).waitFor();
    await frame(page);
    assert.ok(await atEnd(page));
    assert.equal(await page.evaluate(() => window.__storedChanges), 0);
    assert.ok(
      await page.evaluate(() => window.__viewRows.length > 0 && window.__viewRows.every((row) => row.isConnected)),
    );
    assert.deepEqual(errors, []);
  });

  // A long answer streamed and ended in a new conversation: 1,500 parts, each a heading, a
  // paragraph and a loose list. `slowdown` runs the page that many times slower from its end on
  // (its units then go in over more frames, as on a loaded machine).
  async function endLongAnswer(slowdown = 1, beforeDone = async () => {}) {
    const { page, errors } = await openApp(browser, served.url);
    await page.locator('.composer textarea').fill('長い答え');
    await page.locator('.composer textarea').press('Enter');
    const [turn] = await callsOf(page, 'start_turn');
    await emit(page, 'session:accepted', { conv_id: turn.convId });
    const text = Array.from({ length: 1500 }, (_, i) =>
      `## 節 ${i}\n\n段落 ${i} の本文。`.concat('文。'.repeat(20), `\n\n1. 一 ${i}\n\n2. 二 ${i}\n\n`),
    ).join('');
    for (let i = 0; i < text.length; i += 20000) {
      await emit(page, 'chat:token', { conv_id: turn.convId, delta: text.slice(i, i + 20000) });
      await frame(page);
    }
    await beforeDone(page);
    if (slowdown > 1) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
    }
    await emit(page, 'chat:done', { conv_id: turn.convId, usage: null });
    return { page, errors };
  }

  // Waits until the stored answer's groups drawn span more than `screens` views.
  const drawnScreens = (page, screens) =>
    page.waitForFunction((screens) => {
      const l = document.querySelector('.message-list');
      const md = l.querySelector('.bubble.assistant:not(.partial) > .markdown');
      const first = md?.firstElementChild;
      if (!first) return false;
      const drawn = md.lastElementChild.getBoundingClientRect().bottom - first.getBoundingClientRect().top;
      return drawn > screens * l.clientHeight;
    }, screens);

  it('keeps a view scrolled into a long answer in place while its units go in above it', async () => {
    // Slowed down, the moves of many frames add up if each is rounded to the pixel on its own.
    const { page, errors } = await endLongAnswer(6);
    // Once a few screens of it are in, scrolled up a screen from the end: then what is at the
    // view's middle stays there, frame after frame, until the first part is in. (The list is
    // taller than what is in: the answer keeps the streamed height while it fills.)
    await drawnScreens(page, 4);
    const moved = await page.evaluate(async () => {
      const l = document.querySelector('.message-list');
      const md = l.querySelector('.bubble.assistant:not(.partial) > .markdown');
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      l.scrollTop -= l.clientHeight;
      await nextFrame();
      const box = l.getBoundingClientRect();
      const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!seen.closest('.markdown-group')) return { seen: seen.className };
      const top = seen.getBoundingClientRect().top;
      const moves = [];
      let frames = 0;
      while (md.querySelectorAll('ol').length < 1500 && frames++ < 2000) {
        await nextFrame();
        moves.push(Math.round(seen.getBoundingClientRect().top - top));
      }
      // Within a pixel is in place: the list corrects moves of half a pixel or more, and the
      // scroll offset it sets is rounded.
      return { frames, moved: moves.filter((m) => Math.abs(m) > 1) };
    });
    assert.equal(moved.seen, undefined, 'the view shows no text of the answer');
    assert.ok(moved.frames > 2 && moved.frames < 2000, `drawn in ${moved.frames} frames`);
    assert.deepEqual(moved.moved, []);
    assert.deepEqual(errors, []);
  });

  // An answer whose bubble drew all of it before it ended (one not faster than the page): the
  // stored answer holds about its own height as it fills. Scrolled up by more than a screen at a
  // time, the view lands on groups put in out of view, which take their height only then: what
  // it shows there stays in place.
  it('keeps what a scroll up shows in place while a long answer fills the space it holds', async () => {
    const { page, errors } = await endLongAnswer(6, (page) =>
      page.waitForFunction(() => document.querySelectorAll('.bubble.partial ol').length === 1500),
    );
    await drawnScreens(page, 2);
    const moves = await page.evaluate(async () => {
      const l = document.querySelector('.message-list');
      const md = l.querySelector('.bubble.assistant:not(.partial) > .markdown');
      const box = l.getBoundingClientRect();
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const out = [];
      for (let step = 0; step < 12; step++) {
        // Only while the text's top stays above the view: a view that shows it has nothing to keep.
        if (md.getBoundingClientRect().top > box.top - 2000) break;
        l.scrollTop -= 1500;
        // A block of the text (a group the browser has not laid out yet shows none).
        const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        if (!seen.closest('.markdown-group') || seen.classList.contains('markdown-group')) {
          await nextFrame();
          continue;
        }
        const before = seen.getBoundingClientRect().top;
        await nextFrame();
        out.push(Math.round(seen.getBoundingClientRect().top - before));
      }
      return { out };
    });
    assert.ok(moves.out.length > 3, `steps on the answer's text: ${moves.out.length}`);
    assert.deepEqual(
      moves.out.filter((m) => Math.abs(m) > 1),
      [],
    );
    assert.deepEqual(errors, []);
  });

  it('holds the space of a long answer as it ends, so the question it pushed out stays out', async () => {
    const { page, errors } = await endLongAnswer(1, async (page) => {
      assert.ok(await atEnd(page));
      assert.ok(!(await inView(page, '長い答え')));
      // Read after each frame's paint (a task queued from its animation frame), until all is in.
      await page.evaluate(() => {
        window.__questionSeen = [];
        const seen = () => {
          const l = document.querySelector('.message-list');
          const row = [...l.children].find((c) => c.classList.contains('user') && c.textContent.includes('長い答え'));
          const box = l.getBoundingClientRect();
          const r = row?.getBoundingClientRect();
          return !!r && r.bottom > box.top && r.top < box.bottom;
        };
        const done = () =>
          document.querySelectorAll('.message-list > .bubble.assistant:not(.partial) > .markdown ol').length === 1500;
        const watch = (frames) =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              window.__questionSeen.push(seen());
              if (frames < 5) watch(done() ? frames + 1 : 0);
            }),
          );
        watch(0);
      });
    });
    await page.waitForFunction(
      () => document.querySelectorAll('.message-list > .bubble.assistant:not(.partial) > .markdown ol').length === 1500,
    );
    await page.waitForFunction(() => window.__questionSeen.length > 5);
    await frame(page);
    await frame(page);
    const seen = await page.evaluate(() => window.__questionSeen);
    assert.ok(seen.length > 2, `frames seen: ${seen.length}`);
    assert.deepEqual(
      seen.flatMap((s, i) => (s ? [i] : [])),
      [],
      `the question was in view in frames ${seen.flatMap((s, i) => (s ? [i] : []))} of ${seen.length}`,
    );
    assert.ok(await atEnd(page));
    assert.ok(await inView(page, '二 1499'));
    assert.deepEqual(errors, []);
  });

  it('ends a long answer in groups the browser skips out of view, all of which can be selected', async () => {
    const { page, errors } = await endLongAnswer();
    const answer = page.locator('.message-list > .bubble.assistant:not(.partial) > .markdown');
    await answer.locator('.markdown-group').first().waitFor();
    // The stored answer's units go into the page a few milliseconds a frame, its end first: all
    // are there once the first group holds the first list.
    const groups = Math.ceil(4500 / 64);
    await page.waitForFunction((n) => {
      const md = document.querySelector('.message-list > .bubble.assistant:not(.partial) > .markdown');
      return md?.children.length === n && md.querySelectorAll('ol').length === 1500;
    }, groups);
    await frame(page);
    assert.ok(await atEnd(page));
    assert.ok(await inView(page, '二 1499'));
    const shown = await answer.evaluate((md) => {
      const groups = [...md.children];
      const selection = getSelection();
      selection.selectAllChildren(md);
      const selected = selection.toString();
      selection.removeAllRanges();
      const compact = (t) => t.replace(/\s+/g, '');
      return {
        groups: groups.length,
        allGroups: groups.every((g) => g.classList.contains('markdown-group')),
        lists: md.querySelectorAll('ol').length,
        selectedAll: compact(selected) === compact(md.textContent),
        from: selected.slice(0, 4),
      };
    });
    // Each loose list is one list, as a render of the whole text makes it.
    assert.deepEqual(shown, {
      groups,
      allGroups: true,
      lists: 1500,
      selectedAll: true,
      from: '節 0\n',
    });
    // Scrolled up, what is in view moves with the scroll as the groups above are drawn and
    // take their real height.
    const moves = await page.evaluate(async () => {
      const l = document.querySelector('.message-list');
      const box = l.getBoundingClientRect();
      const out = [];
      for (let step = 0; step < 40; step++) {
        const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const before = seen.getBoundingClientRect().top;
        l.scrollTop -= 400;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        out.push(Math.round(seen.getBoundingClientRect().top - before));
      }
      return out;
    });
    assert.deepEqual(moves, Array(40).fill(400));
    assert.deepEqual(errors, []);
  });
});
