// The first-run wizard: the AI connection, the work folders and the tool permissions, on its
// own working copy of the settings; only "始める" saves.
import { useState } from 'preact/hooks';
import { openExternal } from '../app/settings';
import { applyGlobalSettings } from '../app/settingsApply';
import { saveSetupKey } from '../app/settingsPanels';
import { takeModel } from '../app/status';
import { kLocalEndpoint } from '../logic/settingsScreen';
import { applyPreset, canStart, kToolPresets, modelAfterSetup, type ToolPreset } from '../logic/setupWizard';
import { dispatch, store, useStore } from '../store/store';
import type { Settings } from '../store/types';
import { ToolPermissionSettings } from './settings/ToolPermissionSettings';
import { WorkRootsSettings } from './settings/WorkRootsSettings';
import { KeyField } from './settings/ApiKeySection';

const kSteps = ['AI接続', '作業フォルダ', 'ツール権限'];
const kKeyPage = 'https://opencode.ai/auth';
const kOllamaPage = 'https://ollama.com/download';
const kOllamaAddress = 'Ollama: http://localhost:11434/v1';

function KeyBox() {
  const [error, setError] = useState<string | null>(null);
  const save = async (key: string) => {
    const failure = await saveSetupKey(key);
    setError(failure);
    return failure === null;
  };
  return (
    <div class="wizard-key">
      <h4>APIキー</h4>
      <KeyField save={save} clearable={false} />
      {error && <p class="settings-error">{error}</p>}
      <p class="settings-hint">
        キーは OpenCode のアカウントページで発行します。無料モデル（既定は
        deepseek-v4-flash-free）も定額プランも同じキーで使えます。
      </p>
      <button type="button" onClick={() => openExternal(kKeyPage)}>
        OpenCode でキーを取得
      </button>
    </div>
  );
}

function ConnectionStep({ value, edit }: { value: Settings; edit: (p: Partial<Settings>) => void }) {
  const local = value.provider === 'local_llm';
  return (
    <div>
      <p>チャットを始めるには、あなた自身のAIサービスへの接続が必要です（これが無いと1文字も返りません）。</p>
      <button type="button" onClick={() => dispatch('openHelpSection', '01_getting_started#1')}>
        ヘルプを開く
      </button>
      <div class="wizard-cards">
        <button
          type="button"
          class={local ? 'card' : 'card active'}
          aria-pressed={!local}
          onClick={() => edit({ provider: 'opencode_zen', requires_auth: true, base_url: '' })}
        >
          🚀 クラウド（BYOK）
        </button>
        <button
          type="button"
          class={local ? 'card active' : 'card'}
          aria-pressed={local}
          onClick={() =>
            edit({ provider: 'local_llm', requires_auth: false, base_url: value.base_url || kLocalEndpoint })
          }
        >
          🏠 ローカルLLM
        </button>
      </div>
      {local ? (
        <div>
          <label>
            Base URL
            <input
              placeholder={kLocalEndpoint}
              value={value.base_url}
              onInput={(e) => edit({ base_url: e.currentTarget.value })}
            />
          </label>
          <p class="settings-hint">{kOllamaAddress}</p>
          <p class="settings-hint">
            OpenAI 互換のローカルサーバーに接続します。手元に無い場合は Ollama を入れて ollama pull llama3.2
            等でモデルを取得してください。
          </p>
          <button type="button" onClick={() => openExternal(kOllamaPage)}>
            Ollama を入手
          </button>
        </div>
      ) : (
        <KeyBox />
      )}
    </div>
  );
}

function ToolStep({
  value,
  edit,
  chosen,
  choose,
}: {
  value: Settings;
  edit: (p: Partial<Settings>) => void;
  chosen: ToolPreset['id'] | null;
  choose: (id: ToolPreset['id']) => void;
}) {
  const builtin = useStore((s) => s.builtinTools);
  const none = builtin.length === 0;
  return (
    <div>
      <p>エージェントが使えるツールの範囲を選びます。後から設定画面でいつでも変更できます。</p>
      <div class="wizard-cards">
        {kToolPresets.map((p) => (
          <button
            key={p.id}
            type="button"
            class={chosen === p.id ? 'card active' : 'card'}
            aria-pressed={chosen === p.id}
            disabled={none}
            onClick={() => choose(p.id)}
          >
            <strong>{p.label}</strong>
            <span>{p.description}</span>
          </button>
        ))}
      </div>
      {none ? (
        <p class="settings-error">
          組込ツール一覧を取得できませんでした。プリセットは選べません（このまま進めると組込ツールを既定権限で使う状態になります）。設定画面のツールから後で変更できます。
        </p>
      ) : (
        // Kept in place once a preset is chosen: the check box below stays under the pointer.
        <p class={chosen == null ? 'settings-hint' : 'settings-hint hint-spent'} aria-hidden={chosen != null}>
          いずれかを選ぶと開始できます。
        </p>
      )}
      <label>
        <input
          type="checkbox"
          checked={value.exec_enabled === true}
          onChange={(e) => edit({ exec_enabled: e.currentTarget.checked })}
        />
        外部プロセスの起動を許可する
      </label>
      <p class="settings-hint">
        エージェントが cargo test / pnpm build / git などを実行できるようになります。実行のたびに承認を求めます（既定
        OFF）。これは exec ツール単体ではなく外部プロセス起動のマスタースイッチで、OFF の間は pnpm / uv / mise
        等のランタイム導入もできません。後から設定の「ランタイム」で変更できます。
      </p>
      {chosen === 'custom' && <ToolPermissionSettings value={value} edit={edit} scope="global" projectId={null} />}
    </div>
  );
}

export function SetupWizard() {
  const builtin = useStore((s) => s.builtinTools);
  const [working, setWorking] = useState<Settings>(() => structuredClone(store.get().settings));
  const [step, setStep] = useState(0);
  const [chosen, setChosen] = useState<ToolPreset['id'] | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const edit = (patch: Partial<Settings>) => setWorking((w) => ({ ...w, ...patch }));
  const finish = async () => {
    setSaving(true);
    setError(null);
    const r = await applyGlobalSettings({ ...working, setup_completed: true });
    if (!r.ok) {
      setSaving(false);
      return setError('設定の保存に失敗しました。');
    }
    const { current, available } = store.get().models;
    const model = modelAfterSetup(working, current, available);
    if (model !== null) await takeModel(model);
    setSaving(false);
    dispatch('setView', 'chat');
  };
  const last = step === kSteps.length - 1;
  return (
    <div class="setup-wizard">
      <div class="wizard-card">
        <header>
          <h1>はじめに — 初期セットアップ</h1>
          <p class="wizard-step">{`${step + 1} / 3: ${kSteps[step]}`}</p>
        </header>
        <section class="wizard-body">
          {step === 0 && <ConnectionStep value={working} edit={edit} />}
          {step === 1 && (
            <div>
              <p>エージェントが読み書き・コマンド実行してよいフォルダです。ここに無いフォルダは触れません。</p>
              <p class="settings-hint">
                アプリ管理フォルダが初期の作業場所として登録されています。ランタイム（Node / Python
                等）はこの配下に導入されるため、消すとランタイムの導入・実行ができなくなります。自分の作業フォルダは追加して使ってください。
              </p>
              <WorkRootsSettings value={working} edit={edit} scope="global" projectId={null} />
            </div>
          )}
          {step === 2 && (
            <ToolStep
              value={working}
              edit={edit}
              chosen={chosen}
              choose={(id) => {
                setChosen(id);
                setWorking((w) => applyPreset(w, id, builtin));
              }}
            />
          )}
        </section>
        <footer class="wizard-footer">
          <button type="button" onClick={() => dispatch('setView', 'chat')}>
            あとで
          </button>
          <span class="wizard-footer-gap">{error && <span class="settings-error">{error}</span>}</span>
          <button type="button" disabled={step === 0} onClick={() => setStep((s) => s - 1)}>
            戻る
          </button>
          {last ? (
            <button type="button" disabled={saving || !canStart(working, builtin)} onClick={() => void finish()}>
              {saving ? '保存中…' : '始める'}
            </button>
          ) : (
            <button type="button" onClick={() => setStep((s) => s + 1)}>
              次へ
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
