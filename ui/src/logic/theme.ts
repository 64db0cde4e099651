// Applies the display settings to the document root; the palettes live in the stylesheet.
import type { Settings } from '../store/types';

export function applyTheme(settings: Settings, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = settings.theme === 'light' ? 'light' : 'dark';
  root.dataset.compact = settings.compact ? '1' : '0';
  if (settings.font_family) root.style.setProperty('--user-font-family', settings.font_family);
  else root.style.removeProperty('--user-font-family');
  if (settings.font_size) root.style.setProperty('--user-font-size', `${settings.font_size}px`);
  else root.style.removeProperty('--user-font-size');
}
