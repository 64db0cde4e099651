// Texts of the archive export.
import type { ArchiveExportResult } from '../generated/wire';

export const kExportConfirm = [
  'アーカイブを別のファイルへ書き出します。',
  '書き出したセッションはこの一覧から見えなくなります（中身は残っていて、エージェントに「アーカイブも含めて探して」と頼めば読めます）。',
  '続けますか？',
].join('\n');

export const kExportFailed = '書き出しに失敗しました（ログを確認してください）';

export function formatSize(bytes: number): string {
  const units = ['KB', 'MB', 'GB'];
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export function exportResultText(r: ArchiveExportResult): string {
  if (!r.moved) return '書き出すものがありませんでした';
  const freed = r.bytes_before - r.bytes_after;
  const tail = freed > 0 ? `、${formatSize(freed)} 解放` : '';
  return `${r.moved} 件を ${r.files.join(' / ')} へ書き出しました${tail}`;
}
