// What the settings screen's instruction, statistics, log, help and about panels read and do:
// AGENTS.md, the base prompt, skills, tool and round statistics, the log, help sections, the
// changelog, the data folders and the version. Results land in the `settingsPanels` slice; an
// answer to a read that a newer one replaced is dropped.
import { call, shell } from '../bridge';
import { confirmBox } from './confirm';
import { dispatch, reads, store } from '../store/store';
import type { HelpSectionEntry } from '../generated/wire';
import type { SettingsPanels } from '../store/types';

const panels = (patch: Partial<SettingsPanels>) => dispatch('settingsPanelsSet', patch);
const now = () => store.get().settingsPanels;

export async function revealPath(path: string): Promise<void> {
  await call('reveal_path', { path });
}

// ---- AGENTS.md, the base prompt, skills ----

// The global AGENTS.md (projectId null) or a project's. A late answer for another file is
// dropped, so a save never writes one project's text into another's file.
export async function loadAgentsMd(projectId: string | null): Promise<void> {
  const current = reads.begin('agentsMd');
  panels({ agentsMd: { loaded: null, saving: false, message: null } });
  const r = projectId ? await call('get_project_agents_md', { projectId }) : await call('get_global_agents_md');
  if (!current()) return;
  if (!r.ok) return panels({ agentsMd: { ...now().agentsMd, message: r.error } });
  panels({ agentsMd: { ...now().agentsMd, loaded: r.value } });
}

export async function saveAgentsMd(projectId: string | null, content: string): Promise<void> {
  const current = reads.latest('agentsMd');
  panels({ agentsMd: { ...now().agentsMd, saving: true } });
  const r = projectId
    ? await call('save_project_agents_md', { projectId, content })
    : await call('save_global_agents_md', { content });
  if (!current()) return;
  if (!r.ok) return panels({ agentsMd: { ...now().agentsMd, saving: false, message: r.error } });
  panels({ agentsMd: { loaded: r.value, saving: false, message: '保存しました。次の発言から反映されます。' } });
}

export async function loadBasePrompt(isSubagent: boolean): Promise<void> {
  const current = reads.begin('basePrompt');
  const r = await call('preview_system_prompt', { isSubagent });
  if (!current()) return;
  if (!r.ok) return panels({ basePrompt: { ...now().basePrompt, error: 'プレビューの取得に失敗しました。' } });
  panels({ basePrompt: { text: r.value ?? '', error: null } });
}

export function openBasePrompt(): void {
  panels({ basePrompt: { text: '', error: null } });
}

// The global skills (projectId null) or a project's.
export async function loadSkills(projectId: string | null): Promise<void> {
  const current = reads.begin('skills');
  panels({ skills: { reply: null, failed: false } });
  const r = projectId ? await call('get_project_skills', { projectId }) : await call('get_global_skills');
  if (!current()) return;
  panels({ skills: r.ok ? { reply: r.value, failed: false } : { reply: null, failed: true } });
}

// ---- statistics and the log ----

export async function loadToolStats(): Promise<void> {
  panels({ toolStats: [] });
  const r = await call('get_tool_stats');
  if (r.ok) panels({ toolStats: r.value ?? [] });
}

export async function resetToolStats(): Promise<void> {
  if ((await call('reset_tool_stats')).ok) panels({ toolStats: [] });
}

export async function loadRoundStats(): Promise<void> {
  panels({ roundStats: null });
  const r = await call('get_round_stats');
  if (r.ok) panels({ roundStats: r.value });
}

export async function resetRoundStats(): Promise<void> {
  if ((await call('reset_round_stats')).ok) panels({ roundStats: null });
}

export function loadLogs(): void {
  panels({ logPath: null });
  void call('load_logs').then((r) => r.ok && dispatch('logsSet', r.value ?? []));
  void call('log_file_path').then((r) => r.ok && panels({ logPath: r.value || null }));
}

export function openLogLocation(): void {
  void call('open_log_location');
}

// ---- help ----

// Answers the section list, or null when it could not be read.
export async function loadHelpSections(): Promise<HelpSectionEntry[] | null> {
  panels({ help: { sections: null, text: null, error: null } });
  const r = await call('list_help_sections');
  if (!r.ok) {
    panels({ help: { ...now().help, error: 'ヘルプ一覧の取得に失敗しました。' } });
    return null;
  }
  const list = r.value ?? [];
  panels({ help: { ...now().help, sections: list } });
  return list;
}

// A late answer for a section no longer selected is dropped.
export async function loadHelpSection(id: string | null): Promise<void> {
  const current = reads.begin('helpSection');
  panels({ help: { ...now().help, text: null } });
  if (!id) return;
  const r = await call('get_help_section', { id });
  if (!current()) return;
  if (!r.ok) return panels({ help: { ...now().help, error: '本文の取得に失敗しました。' } });
  panels({ help: { ...now().help, error: null, text: r.value?.text ?? '' } });
}

// ---- about ----

export function openChangelog(): void {
  panels({ changelog: { text: null, error: null } });
}

export async function loadChangelog(): Promise<void> {
  if (now().changelog.text != null) return;
  const r = await call('fetch_changelog');
  if (r.ok) panels({ changelog: { text: r.value ?? '', error: null } });
  else panels({ changelog: { ...now().changelog, error: `チェンジログを取得できませんでした: ${r.error}` } });
}

export async function loadDataFolders(): Promise<void> {
  const r = await call('get_data_folders');
  if (r.ok) panels({ dataFolders: { ...now().dataFolders, folders: r.value } });
}

export function openDataFolders(): void {
  panels({ dataFolders: { folders: null, error: null } });
  void loadDataFolders();
}

// Trusts the vault's files as the window showed them, once the user said yes; when they changed
// since, the refusal is shown and the window reads them again.
export async function trustVaultSettings(): Promise<void> {
  const folders = now().dataFolders.folders;
  const fingerprint = folders?.settings_fingerprint;
  if (!fingerprint) return;
  const question = `作業フォルダの vault の設定を信頼して適用します:\n${folders.held_back.join('\n')}\n続けますか？`;
  if (!(await confirmBox(question))) return;
  const r = await call('trust_vault_settings', { fingerprint });
  if (!r.ok) panels({ dataFolders: { ...now().dataFolders, error: r.error } });
  await loadDataFolders();
}

// The `.env` as the program found it, and what it links to when it is a link.
export function dotenvShownFile(file: string, linkTarget: string | null | undefined): string {
  return linkTarget ? `${file}（リンク先: ${linkTarget}）` : file;
}

export function dotenvTrustQuestion(file: string, names: string[]): string {
  return `${file} の値を、エージェントが起動するプログラムに渡します:\n${names.join('\n')}\n続けますか？`;
}

// Trusts the start's `.env` by the print that was shown with its names, once the user said yes,
// so the programs the agent runs get its values. The chat's notice and the about panel both
// show the outcome; the panel reads the folders again.
export async function trustDotenv(file: string, names: string[], fingerprint: string): Promise<void> {
  if (!(await confirmBox(dotenvTrustQuestion(file, names)))) return;
  const r = await call('trust_dotenv', { fingerprint });
  const notice = store.get().ui.dotenvNotice;
  if (notice?.fingerprint === fingerprint) {
    dispatch('dotenvNoticeSet', { ...notice, trusted: r.ok, error: r.ok ? null : r.error });
  }
  panels({ dataFolders: { ...now().dataFolders, error: r.ok ? null : r.error } });
  await loadDataFolders();
}

// A `.env` held back at the start is said once in the chat, with its names and never its values.
export async function loadDotenvNotice(): Promise<void> {
  const r = await call('get_data_folders');
  if (!r.ok) return;
  const { dotenv_file: file, dotenv_names: names, dotenv_fingerprint: fingerprint, dotenv_trusted } = r.value;
  if (!file || !fingerprint || dotenv_trusted) return;
  const shown = dotenvShownFile(file, r.value.dotenv_link_target);
  dispatch('dotenvNoticeSet', { file: shown, names, fingerprint, trusted: false, error: null });
}

export async function loadVersion(): Promise<void> {
  const version = await shell()
    .version()
    .then((v) => v || null)
    .catch(() => null);
  panels({ version });
}
