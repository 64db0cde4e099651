// Agent instructions: the base prompt preview, the instruction fields, AGENTS.md and skills.
import { useEffect, useState } from 'preact/hooks';
import type { AgentsMdReply } from '../../generated/wire';
import {
  loadAgentsMd,
  loadBasePrompt,
  loadSkills,
  openBasePrompt,
  revealPath,
  saveAgentsMd,
} from '../../app/settingsInfo';
import { parseMaxRounds } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';

export function AgentsMdEditor({ projectId, note }: { projectId: string | null; note: string }) {
  const { loaded, saving, message } = useStore((s) => s.settingsPanels.agentsMd);
  // What the user typed, with the read it was typed over. The field shows the file's text each
  // time it is read or saved, in the same render that enables it: an effect that copied it later
  // would overwrite what was typed in between.
  const [draft, setDraft] = useState<{ over: AgentsMdReply | null; text: string }>({ over: null, text: '' });
  useEffect(() => {
    void loadAgentsMd(projectId);
  }, [projectId]);
  const text = loaded != null && draft.over === loaded ? draft.text : (loaded?.content ?? '');
  const setText = (value: string) => setDraft({ over: loaded, text: value });
  const dirty = loaded != null && text !== loaded.content;
  const save = () => saveAgentsMd(projectId, text);
  return (
    <section class="agents-md">
      <p class="settings-note">{note}</p>
      {loaded && <code class="settings-path">{loaded.path}</code>}
      <label>
        AGENTS.md
        {/* Typing before the file is read would be overwritten by it, so the field waits. */}
        <textarea
          rows={24}
          placeholder="# AGENTS.md"
          value={text}
          disabled={loaded == null}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      </label>
      {dirty && <p class="settings-hint">未保存の変更があります。</p>}
      <button type="button" disabled={!dirty || saving} onClick={() => void save()}>
        {saving ? '保存中…' : 'AGENTS.mdを保存'}
      </button>
      {message && <p class="settings-message">{message}</p>}
    </section>
  );
}

function BasePrompt() {
  const [sub, setSub] = useState(false);
  const { text, error } = useStore((s) => s.settingsPanels.basePrompt);
  useEffect(openBasePrompt, []);
  useEffect(() => void loadBasePrompt(sub), [sub]);
  return (
    <section>
      <h4>システムプロンプト（変更不可）</h4>
      <div role="tablist" class="settings-tabs">
        <button type="button" role="tab" aria-selected={!sub} onClick={() => setSub(false)}>
          メイン
        </button>
        <button type="button" role="tab" aria-selected={sub} onClick={() => setSub(true)}>
          サブエージェント
        </button>
        <button type="button" onClick={() => void loadBasePrompt(sub)}>
          更新
        </button>
      </div>
      {error ? <p class="settings-error">{error}</p> : <pre class="base-prompt">{text}</pre>}
    </section>
  );
}

export function InstructionFields({ value, edit }: PanelProps) {
  return (
    <div class="settings-form">
      <label>
        追加指示（Instruction）— 土台の末尾に足されます
        <textarea
          rows={6}
          placeholder="例: 常に日本語で。コードを変更したら cargo test を通してから終える。"
          value={value.system_instruction}
          onInput={(e) => edit({ system_instruction: e.currentTarget.value })}
        />
      </label>
      <label>
        <input
          type="checkbox"
          checked={value.reasoning_enabled}
          onChange={(e) => edit({ reasoning_enabled: e.currentTarget.checked })}
        />
        モデルに思考させる（reasoning / CoT）
        <span class="settings-hint">
          ON にすると、答える前にモデルが内部で考えます（複雑な作業の精度が上がる）。
          思考は表示しません。トークンが増える分コスト・レイテンシは上がります（既定 OFF）。
        </span>
      </label>
      <label>
        最大ラウンド数（max_rounds）
        <input
          type="number"
          min={1}
          max={200}
          placeholder="50（既定）"
          value={value.max_rounds ? String(value.max_rounds) : ''}
          onInput={(e) => edit({ max_rounds: parseMaxRounds(e.currentTarget.value) })}
        />
        <span class="settings-hint">
          1 回のユーザー発言でツールを何往復させるか。空欄または 0 で既定値（50）を使います。
        </span>
      </label>
    </div>
  );
}

const kGlobalAgentsNote = 'すべての通常エージェントと、既定ではサブエージェントにも注入する共通の作業規約です。';
export const kProjectAgentsNote = 'このプロジェクトの作業規約です。グローバルの AGENTS.md に続けて注入されます。';

export function SystemPromptSettings(props: PanelProps) {
  const [tab, setTab] = useState<'prompt' | 'agents'>('prompt');
  return (
    <div>
      <div role="tablist" class="settings-tabs">
        <button type="button" role="tab" aria-selected={tab === 'prompt'} onClick={() => setTab('prompt')}>
          システムプロンプト
        </button>
        <button type="button" role="tab" aria-selected={tab === 'agents'} onClick={() => setTab('agents')}>
          グローバル AGENTS.md
        </button>
      </div>
      {tab === 'prompt' ? (
        <>
          <p class="settings-note">
            エージェントに渡るシステムプロンプトは「変更不可の土台」＋「あなたの指示」で構築されます。
            土台は現在の作業場所・ランタイム設定を反映します。
          </p>
          <BasePrompt />
          <InstructionFields {...props} />
        </>
      ) : (
        <AgentsMdEditor projectId={null} note={kGlobalAgentsNote} />
      )}
    </div>
  );
}

export function SkillList({ projectId }: { projectId: string | null }) {
  const { reply, failed } = useStore((s) => s.settingsPanels.skills);
  useEffect(() => {
    void loadSkills(projectId);
  }, [projectId]);
  if (failed)
    return (
      <p class="settings-error">
        {projectId ? 'スキル情報を取得できませんでした。' : 'スキル一覧の取得に失敗しました。'}
      </p>
    );
  if (!reply) return <p>読み込み中…</p>;
  return (
    <div>
      {projectId ? (
        <p class="settings-note">
          スキルは {reply.skills_dir} 内の*.md または &lt;サブフォルダ&gt;/SKILL.md として管理します。
          ファイルの追加・削除でスキルを管理できます（ON/OFFスイッチはありません）。
        </p>
      ) : (
        <p>
          スキルディレクトリ <code>{reply.skills_dir}</code>
          <button type="button" onClick={() => void revealPath(reply.skills_dir)}>
            📁 開く
          </button>
        </p>
      )}
      {reply.skills.length === 0 ? (
        <p>{projectId ? 'スキルがありません。' : 'スキルが見つかりません。'}</p>
      ) : (
        <ul class="skill-list">
          {reply.skills.map((s) => (
            <li key={s.path}>
              <strong>{s.name}</strong> {s.description} <code>{s.path}</code>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SkillsSettings() {
  return (
    <div>
      <p class="settings-note">グローバルスキルはすべてのセッションで利用できます。</p>
      <p class="settings-note">スキルディレクトリに SKILL.md（または スキル名/SKILL.md）を置くと自動で検出されます。</p>
      <SkillList projectId={null} />
    </div>
  );
}
