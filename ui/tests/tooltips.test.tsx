// @vitest-environment jsdom
// The page's own hints: a title the view sets never stays on the element, and a hint that goes
// away in the view goes from the element too.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTooltips } from '../src/app/tooltips';

let uninstall: () => void;
let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  uninstall = installTooltips();
});
afterEach(() => {
  render(null, root);
  root.remove();
  uninstall();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('page hints', () => {
  it.each([
    ['changed', 'b は CLI のみ', 'b は CLI のみ'],
    ['dropped', undefined, null],
    ['emptied', '', null],
  ])('keeps no title and follows a hint that is %s', async (_, next, want) => {
    render(<button title="a は CLI のみ">x</button>, root);
    await flush();
    const button = root.querySelector('button')!;
    expect(button.hasAttribute('title')).toBe(false);
    expect(button.getAttribute('data-tip')).toBe('a は CLI のみ');
    render(<button title={next}>x</button>, root);
    await flush();
    expect(button.hasAttribute('title')).toBe(false);
    expect(button.getAttribute('data-tip')).toBe(want);
    expect(button.getAttribute('aria-description')).toBe(want);
  });
});
