// The work folder panel: the folders the file tools may touch, each with reveal and terminal buttons.
import { useEffect } from 'preact/hooks';
import { chooseFolder } from '../../app/settings';
import { openWorkRootsPanel, runOnWorkRoot } from '../../app/settingsPanels';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';

export function WorkRootsSettings({ value, edit }: PanelProps) {
  const roots = value.work_roots ?? [];
  const error = useStore((s) => s.settingsPanels.workRootsError);
  useEffect(openWorkRootsPanel, []);
  const add = async () => {
    const path = await chooseFolder('作業フォルダを選択');
    if (path && !roots.includes(path)) edit({ work_roots: [...roots, path] });
  };
  return (
    <div>
      <p class="settings-note">
        ここに追加したフォルダ配下だけを、エージェントの file ツール（読み取り・一覧）が触れます。1 つも無いと file
        ツールは無効です。
      </p>
      {roots.length === 0 ? (
        <p>作業フォルダは未設定です。</p>
      ) : (
        <ul class="work-roots">
          {roots.map((root) => (
            <li key={root}>
              <code>{root}</code>
              <button
                type="button"
                onClick={() => void runOnWorkRoot('reveal_path', root, 'フォルダを開くに失敗しました。')}
              >
                📁 開く
              </button>
              <button
                type="button"
                onClick={() => void runOnWorkRoot('open_terminal', root, 'ターミナル起動に失敗しました。')}
              >
                ⌥ ターミナル
              </button>
              <button type="button" onClick={() => edit({ work_roots: roots.filter((r) => r !== root) })}>
                ✕ 削除
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={() => void add()}>
        ＋ フォルダを選択…
      </button>
      {error && <p class="settings-error">{error}</p>}
    </div>
  );
}
