// What the model panel's tabs share: the result line, the model field, the auth box, and their props.
import { modelLabel } from '../../logic/models';
import { useStore } from '../../store/store';
import type { ResultText } from '../../store/types';
import type { PanelProps } from './panelTypes';

// A result line: the failure colour for a failure, the success colour otherwise.
export function ResultLine({ text, failed }: { text: string; failed: boolean }) {
  return (
    <p
      class={failed ? 'settings-error test-result' : 'settings-message test-result'}
      role="status"
      data-failed={failed ? '1' : '0'}
    >
      {text}
    </p>
  );
}

// What the model tabs get besides the panel props: the fetched model list and the connection test.
export interface ModelTabProps extends PanelProps {
  fetched: string[] | null;
  testing: boolean;
  testResult: ResultText | null;
  runTest: () => void;
  choose: (id: string) => void;
}

export function ModelField({ value, edit, fetched, empty }: ModelTabProps & { empty: string }) {
  const available = useStore((s) => s.models.available);
  const list = fetched ?? available;
  if (list.length === 0)
    return (
      <input
        aria-label="モデル"
        value={value.model}
        placeholder={empty}
        onInput={(e) => edit({ model: e.currentTarget.value })}
      />
    );
  return (
    <select aria-label="モデル" value={value.model} onChange={(e) => edit({ model: e.currentTarget.value })}>
      <option value="">{empty}</option>
      {!list.includes(value.model) && value.model !== '' && (
        <option value={value.model}>{modelLabel(value.provider, value.model)}</option>
      )}
      {list.map((m) => (
        <option key={m} value={m}>
          {modelLabel(value.provider, m)}
        </option>
      ))}
    </select>
  );
}

export function AuthBox({ value, edit, hint }: PanelProps & { hint: string }) {
  return (
    <label>
      <input
        type="checkbox"
        checked={value.requires_auth}
        onChange={(e) => edit({ requires_auth: e.currentTarget.checked })}
      />
      認証（API キー）を送信する
      <span class="settings-hint">{hint}</span>
    </label>
  );
}
