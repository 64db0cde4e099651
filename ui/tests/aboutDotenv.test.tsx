// @vitest-environment jsdom
// The about panel's `.env` notice: a `.env` that is a link is shown with what it links to, so a
// repository cannot pass another project's file off as its own.
import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { AboutView } from '../src/components/settings/AboutView';
import { isolatePageTests, settled } from './dom';
import { fakeBridge } from './fakeBridge';

isolatePageTests();

const folders = (link: string | null) => ({
  data_dir: '/d',
  vault: '/d/vault',
  working_folder_vault: false,
  held_back: [],
  settings_unreadable: null,
  settings_fingerprint: null,
  dotenv_file: '/repo/.env',
  dotenv_link_target: link,
  dotenv_names: ['USER_SECRET'],
  dotenv_fingerprint: 'env-print',
  dotenv_trusted: false,
});

describe('the .env notice', () => {
  it.each([
    ['a link names its target', '../x/.env', true],
    ['a plain file names no target', null, false],
  ])('%s', async (_name, link, shown) => {
    setBridge(fakeBridge({ get_data_folders: () => folders(link) }));
    render(<AboutView />);
    await settled();
    const notice = screen.getByText(/\.env が見つかりました/);
    expect(notice.textContent).toContain('/repo/.env');
    expect(notice.textContent?.includes('リンク先: ../x/.env')).toBe(shown);
  });
});
