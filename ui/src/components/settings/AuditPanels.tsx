// The statistics, log and help panels of the settings screen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../bridge';
import { parseLogLine } from '../../logic/logLine';
import { dispatch, useStore } from '../../store/store';
import { MarkdownView } from '../MarkdownView';

interface ToolStat {
  tool_name: string;
  call_count: number;
  failure_count: number;
  last_error: string | null;
  first_used_at: string;
  last_used_at: string;
}

export function ToolStatsView() {
  const [rows, setRows] = useState<ToolStat[]>([]);
  useEffect(() => {
    void call('get_tool_stats').then((r) => r.ok && setRows(r.value ?? []));
  }, []);
  const reset = async () => {
    if ((await call('reset_tool_stats')).ok) setRows([]);
  };
  return (
    <div>
      <p class="settings-note">ツールの使用頻度（実行が承認された呼び出しのみ集計）。失敗回数と最終エラー理由も記録されます。</p>
      {rows.length === 0 ? (
        <p>ツール使用統計はまだありません。チャットでツールを使用すると蓄積されます。</p>
      ) : (
        <table class="settings-table">
          <thead>
            <tr><th>ツール名</th><th>成功</th><th>失敗</th><th>最終エラー</th><th>初回</th><th>最終</th></tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.tool_name}>
                <td>{r.tool_name}</td>
                <td>{r.call_count}</td>
                <td>{r.failure_count}</td>
                <td>{r.last_error ?? '—'}</td>
                <td>{r.first_used_at.slice(0, 19)}</td>
                <td>{r.last_used_at.slice(0, 19)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" onClick={() => void reset()}>統計をリセット</button>
    </div>
  );
}

interface RoundStats {
  response_count: number;
  total_rounds: number;
  avg_rounds: number | null;
  max_rounds_used: number;
  min_rounds_used: number;
  recent: { id: number; rounds_used: number; max_rounds: number; created_at: string }[];
}

export function RoundStatsView() {
  const [stats, setStats] = useState<RoundStats | null>(null);
  useEffect(() => {
    void call('get_round_stats').then((r) => r.ok && setStats(r.value));
  }, []);
  const reset = async () => {
    if ((await call('reset_round_stats')).ok) setStats(null);
  };
  const empty = !stats || stats.recent.length === 0;
  return (
    <div>
      <p class="settings-note">
        1 ターン（ユーザー発言 1 つに対する応答 1 つ）で消費したラウンド数（LLM 飛行＋ツール実行の往復）の集計。
      </p>
      {empty ? (
        <p>ラウンド数統計はまだありません。チャットで応答を生成すると蓄積されます。</p>
      ) : (
        <>
          <table class="settings-table">
            <tbody>
              <tr><th>応答数</th><td>{stats.response_count}</td></tr>
              <tr><th>合計ラウンド</th><td>{stats.total_rounds}</td></tr>
              <tr><th>平均ラウンド</th><td>{(stats.avg_rounds ?? 0).toFixed(2)}</td></tr>
              <tr><th>最大ラウンド</th><td>{stats.max_rounds_used}</td></tr>
              <tr><th>最小ラウンド</th><td>{stats.min_rounds_used}</td></tr>
            </tbody>
          </table>
          <h4>直近の記録（最大 100 件）</h4>
          <table class="settings-table">
            <thead>
              <tr><th>#</th><th>消費ラウンド</th><th>上限</th><th>日時</th></tr>
            </thead>
            <tbody>
              {stats.recent.map((r) => (
                <tr key={r.id}>
                  <td>{r.id}</td>
                  <td>{r.rounds_used}</td>
                  <td>{r.max_rounds}</td>
                  <td>{r.created_at.slice(0, 19)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      <button type="button" onClick={() => void reset()}>統計をリセット</button>
    </div>
  );
}

export function LogsView() {
  const lines = useStore((s) => s.logs.lines);
  const [path, setPath] = useState<string | null>(null);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void call('load_logs').then((r) => r.ok && dispatch('logsSet', r.value ?? []));
    void call('log_file_path').then((r) => r.ok && setPath(r.value || null));
  }, []);
  useEffect(() => end.current?.scrollIntoView?.({ block: 'end' }), [lines]);
  return (
    <div>
      <p class="settings-note">アプリケーションのログを表示します。動作中はリアルタイムに更新されます（ファイルにも保存）。</p>
      <button type="button" title={path ?? 'ログファイルの場所を開く'} onClick={() => void call('open_log_location')}>📁 場所を開く</button>
      {path && <code class="settings-path">{path}</code>}
      <div class="log-lines">
        {lines.length === 0 && <p>（ログはまだありません）</p>}
        {lines.map((line, i) => {
          const parts = parseLogLine(line);
          if (!parts) return <div key={i} class="log-line continuation">{line}</div>;
          return (
            <div key={i} class="log-line">
              <span class="log-time">{parts.time}</span> <span class={`log-level ${parts.level.toLowerCase()}`}>{parts.level}</span>{' '}
              <span class="log-target">{parts.target}</span> <span class="log-message">{parts.message}</span>
            </div>
          );
        })}
        <div ref={end} />
      </div>
    </div>
  );
}

interface HelpEntry {
  id: string;
  title: string;
}

export function HelpView() {
  const target = useStore((s) => s.ui.helpSectionTarget);
  const [sections, setSections] = useState<HelpEntry[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const wanted = useRef<string | null>(null);
  useEffect(() => {
    void call('list_help_sections').then((r) => {
      if (!r.ok) return setError('ヘルプ一覧の取得に失敗しました。');
      const list = r.value ?? [];
      setSections(list);
      setSelected((cur) => cur ?? list[0]?.id ?? null);
    });
  }, []);
  useEffect(() => {
    if (target == null) return;
    setSelected(target);
    dispatch('helpTargetUsed');
  }, [target]);
  useEffect(() => {
    wanted.current = selected;
    setText(null);
    if (!selected) return;
    void call('get_help_section', { id: selected }).then((r) => {
      // A late answer for a section no longer selected is dropped.
      if (wanted.current !== selected) return;
      if (!r.ok) return setError('本文の取得に失敗しました。');
      setError(null);
      setText(r.value?.text ?? '');
    });
  }, [selected]);
  if (sections && sections.length === 0) return <p>📅 ヘルプは準備中です。</p>;
  return (
    <div class="help-view">
      <div class="help-sections">
        {(sections ?? []).map((s) => (
          <button key={s.id} type="button" aria-pressed={s.id === selected} onClick={() => setSelected(s.id)}>
            {s.title}
          </button>
        ))}
      </div>
      <div class="help-text">
        {error && <p class="settings-error">{error}</p>}
        {text != null && <MarkdownView source={text} />}
      </div>
    </div>
  );
}
