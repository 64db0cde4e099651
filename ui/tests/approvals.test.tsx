// @vitest-environment jsdom
// The approval card: what it shows of a pending call, the one answer it sends per press, and a
// refused answer keeping the card.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { ApprovalCard } from '../src/components/Approvals';
import { type UiStore } from '../src/store/store';
import type { Approval } from '../src/store/types';
import { settled, isolatePageTests } from './dom';
import { fakeBridge, type Handler } from './fakeBridge';

const write: Approval = {
  callId: 'call-1',
  name: 'write_file',
  args: JSON.stringify({ path: '/work/notes.md', content: 'こんにちは' }),
};

let store: UiStore;

function showCard(handlers: Record<string, Handler>) {
  const bridge = fakeBridge(handlers);
  setBridge(bridge);
  store.dispatch('approvalRequested', 'c', write);
  render(<ApprovalCard convId="c" approval={write} />);
  return bridge;
}

// An answer the test lets through when it chooses.
function held() {
  let release: (value: unknown) => void = () => {};
  const answer = new Promise((resolve) => (release = resolve));
  return { handler: () => answer, release };
}

isolatePageTests((s) => (store = s));

describe('approval card', () => {
  it('names the operation, the path and what it writes, with the whole arguments behind a fold', () => {
    showCard({});
    expect(screen.getByText('ファイル書き込み')).toBeTruthy();
    expect(screen.getByText('/work/notes.md')).toBeTruthy();
    expect(screen.getByText('5 文字を書き込み')).toBeTruthy();
    expect(document.querySelector('.approval-args pre')?.textContent).toContain('"content": "こんにちは"');
  });

  it.each([
    ['許可', true],
    ['拒否', false],
  ])('%s answers the call with allow=%s and drops the card once answered', async (label, allow) => {
    const bridge = showCard({ respond_tool_approval: () => null });
    fireEvent.click(screen.getByText(label));
    await settled();
    expect(bridge.calls).toEqual([{ name: 'respond_tool_approval', args: { callId: 'call-1', allow } }]);
    expect(store.get().approvals.byConvId.c).toEqual([]);
  });

  it('sends one answer however often it is pressed while the answer is on its way', async () => {
    const answer = held();
    const bridge = showCard({ respond_tool_approval: answer.handler });
    const allow = screen.getByText('許可') as HTMLButtonElement;
    await act(() => {
      allow.click();
      allow.click();
    });
    expect(allow.disabled).toBe(true);
    fireEvent.click(screen.getByText('拒否'));
    expect(bridge.calls).toHaveLength(1);
    answer.release(null);
    await settled();
    expect(bridge.calls.map((c) => c.args.allow)).toEqual([true]);
  });

  it('keeps the card and frees its buttons when the answer is refused', async () => {
    showCard({
      respond_tool_approval: () => {
        throw 'no such call';
      },
    });
    fireEvent.click(screen.getByText('許可'));
    await settled();
    expect(store.get().approvals.byConvId.c).toEqual([write]);
    expect((screen.getByText('許可') as HTMLButtonElement).disabled).toBe(false);
  });
});
