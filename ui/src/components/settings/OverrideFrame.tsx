// The project scope's frame around a panel: the override checkbox for the category's keys, and
// the inherited note while it is off.
import type { ComponentChildren } from 'preact';
import { categoryLabel, kOverrideFrames, overrideChecked } from '../../logic/settingsScreen';
import type { LocalSettings } from '../../store/types';

const kInherited =
  'この項目は現在グローバル設定をそのまま使っています。設定画面を「全体」に切り替えると内容を確認・編集できます。このプロジェクトだけ別の値にしたい場合は、上のチェックを入れてください。';

export function OverrideFrame({
  category,
  local,
  onToggle,
  children,
}: {
  category: string;
  local: LocalSettings;
  onToggle: (on: boolean) => void;
  children: ComponentChildren;
}) {
  const frame = kOverrideFrames[category];
  const on = overrideChecked(local.overrides, frame.keys);
  return (
    <div class="override-frame">
      <label class="override-toggle">
        <input type="checkbox" checked={on} onChange={(e) => onToggle(e.currentTarget.checked)} />
        {categoryLabel(category)} <code>{frame.shown ?? frame.keys.join(', ')}</code>
        <span class="settings-source">{on ? 'プロジェクト設定' : 'グローバルを継承'}</span>
      </label>
      <p class="settings-note">{frame.note}</p>
      {on ? children : <p class="override-inherited">{kInherited}</p>}
    </div>
  );
}
