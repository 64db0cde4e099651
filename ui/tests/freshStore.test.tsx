// @vitest-environment jsdom
// What a run leaves behind stays in its own store: a fresh store (the next test's, or the page
// started again) starts clean.
import { act, render } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { handleEvent } from '../src/app/events';
import { MarkdownView } from '../src/components/MarkdownView';
import { StreamingMarkdown } from '../src/components/StreamingMarkdown';
import { MarkdownReader } from '../src/logic/markdown';
import { loadMarkdown } from '../src/logic/markdownEngine';
import { createStore, installStore } from '../src/store/store';
import { unmountAll } from './dom';

beforeAll(async () => {
  await loadMarkdown();
});

afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

describe('a fresh store', () => {
  it('gets none of the deltas an earlier store was given', async () => {
    const earlier = installStore(createStore());
    handleEvent('chat:token', { conv_id: 'c', delta: 'left over' });
    const fresh = installStore(createStore());
    await Promise.resolve();
    expect(fresh.get().streaming.byConvId).toEqual({});
    expect(earlier.get().streaming.byConvId.c?.partial).toBe('left over');
  });

  it('numbers its streams from the start', () => {
    const earlier = installStore(createStore());
    earlier.dispatch('streamStart', 'c');
    earlier.dispatch('streamStart', 'c');
    const fresh = installStore(createStore());
    fresh.dispatch('streamStart', 'c');
    expect(earlier.get().streaming.byConvId.c?.run).toBe(2);
    expect(fresh.get().streaming.byConvId.c?.run).toBe(1);
  });

  it("reads a long answer itself, not from another store's streamed reading", async () => {
    const text = Array.from({ length: 300 }, (_, i) => `paragraph ${i}\n\n`).join('');
    installStore(createStore());
    render(<StreamingMarkdown pieces={[text]} length={text.length} />);
    await unmountAll();
    installStore(createStore());
    const read = vi.spyOn(MarkdownReader.prototype, 'append');
    await act(() => {
      render(<MarkdownView source={`${text}the end\n`} grouped />);
    });
    expect(read.mock.calls.map(([added]) => added).join('')).toBe(`${text}the end\n`);
  });
});
