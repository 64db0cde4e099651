// The shell's link and folder services for the views outside the settings screen. A failure is
// logged and leaves the view as it was.
import { shell } from '../bridge';

export function openLink(url: string): void {
  void shell()
    .openUrl(url)
    .catch((err) => console.error('openUrl failed', err));
}

export async function pickWorkFolder(): Promise<string | null> {
  try {
    return await shell().openDialog({ title: '作業フォルダを選択', directory: true });
  } catch (error) {
    console.error('openDialog failed', error);
    return null;
  }
}
