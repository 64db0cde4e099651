// The display and notification panel: theme, font, sizes, desktop notifications and sounds.
import { useEffect, useState } from 'preact/hooks';
import { chooseFile } from '../../app/settings';
import { loadFonts } from '../../app/settingsPanels';
import { filterFonts } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { SoundSetting } from '../../store/types';
import type { PanelProps } from './panelTypes';

function FontPicker({ value, onChange }: { value: string; onChange: (font: string) => void }) {
  const fonts = useStore((s) => s.settingsPanels.fonts);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    void loadFonts();
  }, []);
  const shown = filterFonts(fonts, value);
  return (
    <div class="font-picker">
      <input
        value={value}
        placeholder="フォント名で絞り込み（空で既定）"
        onInput={(e) => onChange(e.currentTarget.value)}
        onFocus={() => setOpen(true)}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
      />
      {open && shown.length > 0 && (
        <ul class="picker-list">
          {shown.map((f) => (
            <li key={f} style={{ fontFamily: f }} onMouseDown={() => onChange(f)}>
              {f}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const kSoundKinds: [string, string][] = [
  ['off', 'オフ'],
  ['preset', '同梱の音源'],
  ['system', 'システム音'],
  ['file', 'ファイル'],
];
const kPresets: [string, string][] = [
  ['ambient', 'アンビエント（ループ）'],
  ['bright', 'ブライト（ループ）'],
  ['japanese', '和風（ループ）'],
];
const kSystemSounds: [string, string][] = [
  ['SystemAsterisk', 'システム通知（アスタリスク）'],
  ['SystemExclamation', '警告（エクスクラメーション）'],
  ['SystemHand', '重大なエラー'],
  ['SystemQuestion', '質問'],
  ['SystemDefault', '既定のビープ'],
  ['Notification.Default', '通知音'],
];

function SoundPicker({
  label,
  value,
  onChange,
}: {
  label: string;
  value: SoundSetting;
  onChange: (s: SoundSetting) => void;
}) {
  const set = (patch: Partial<SoundSetting>) => onChange({ ...value, ...patch });
  const pick = async () => {
    const path = await chooseFile(label, [{ name: '音声ファイル', extensions: ['mp3', 'wav', 'ogg', 'flac'] }]);
    if (path) set({ path });
  };
  return (
    <fieldset class="sound-picker">
      <legend>{label}</legend>
      <select aria-label={label} value={value.kind} onChange={(e) => set({ kind: e.currentTarget.value })}>
        {kSoundKinds.map(([id, text]) => (
          <option key={id} value={id}>
            {text}
          </option>
        ))}
      </select>
      {value.kind === 'preset' && (
        <select value={value.preset} onChange={(e) => set({ preset: e.currentTarget.value })}>
          {kPresets.map(([id, text]) => (
            <option key={id} value={id}>
              {text}
            </option>
          ))}
        </select>
      )}
      {value.kind === 'system' && (
        <select value={value.system} onChange={(e) => set({ system: e.currentTarget.value })}>
          {kSystemSounds.map(([id, text]) => (
            <option key={id} value={id}>
              {text}
            </option>
          ))}
        </select>
      )}
      {value.kind === 'file' && (
        <>
          <input value={value.path} placeholder="未選択" onInput={(e) => set({ path: e.currentTarget.value })} />
          <button type="button" onClick={() => void pick()}>
            選択…
          </button>
        </>
      )}
      {value.kind !== 'off' && (
        <label>
          <input type="checkbox" checked={value.repeat} onChange={(e) => set({ repeat: e.currentTarget.checked })} />
          ループ再生
        </label>
      )}
    </fieldset>
  );
}

export function DisplaySettings({ value, edit }: PanelProps) {
  return (
    <div class="settings-form">
      <label>
        テーマ
        <select value={value.theme} onChange={(e) => edit({ theme: e.currentTarget.value })}>
          <option value="dark">ダーク</option>
          <option value="light">ライト</option>
        </select>
      </label>
      <label>
        フォント（空で既定）
        <FontPicker value={value.font_family} onChange={(font_family) => edit({ font_family })} />
      </label>
      <label>
        文字サイズ（px）
        <input
          type="number"
          min={10}
          max={24}
          value={value.font_size}
          onInput={(e) => {
            const n = Number(e.currentTarget.value);
            if (Number.isFinite(n)) edit({ font_size: n });
          }}
        />
      </label>
      <label>
        <input type="checkbox" checked={value.compact} onChange={(e) => edit({ compact: e.currentTarget.checked })} />
        コンパクト表示
      </label>
      <label>
        <input
          type="checkbox"
          checked={value.notifications_enabled}
          onChange={(e) => edit({ notifications_enabled: e.currentTarget.checked })}
        />
        デスクトップ通知
      </label>
      <SoundPicker
        label="応答完了の音"
        value={value.sound_turn_end}
        onChange={(sound_turn_end) => edit({ sound_turn_end })}
      />
      <SoundPicker
        label="承認要求の音"
        value={value.sound_approval}
        onChange={(sound_approval) => edit({ sound_approval })}
      />
      <label>
        起動時の左ペイン
        <select value={value.default_left_view} onChange={(e) => edit({ default_left_view: e.currentTarget.value })}>
          <option value="sessions">セッション一覧</option>
          <option value="projects">プロジェクト一覧</option>
        </select>
      </label>
    </div>
  );
}
