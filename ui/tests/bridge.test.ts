import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, errorText, setBridge } from '../src/bridge';
import { fakeBridge } from './fakeBridge';

describe('a rejected call', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    setBridge(undefined);
    vi.restoreAllMocks();
  });

  // What the native side rejects with: a command's failure with its code, or the shell's text.
  const cases = [
    { name: 'a refusal', rejection: { error: 'not found: task t1', code: 'refused' }, code: 'refused' },
    { name: 'a fault', rejection: { error: 'sqlite: disk I/O error', code: 'fault' }, code: 'fault' },
    { name: "the shell's own text", rejection: 'Command nope not found', code: undefined },
  ] as const;

  it.each(cases)('answers the text and the code of $name', async ({ rejection, code }) => {
    setBridge(
      fakeBridge({
        rename_conversation: () => {
          throw rejection;
        },
      }),
    );
    const text = errorText(rejection);
    const outcome = await call('rename_conversation', { convId: 'c', title: 't' });
    expect(outcome).toStrictEqual(code ? { ok: false, error: text, code } : { ok: false, error: text });
    // The console shows the text, as it always has.
    expect(console.error).toHaveBeenCalledWith('rename_conversation failed', text);
  });
});
