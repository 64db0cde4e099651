// A stand-in for the window shell's bridge, injected before the page's scripts. It keeps a
// small in-memory data set, answers the commands the page calls, records every call, and lets
// a test emit events: window.__fake.{handlers, calls, emit(name, payload), dialogAnswers}.
// The handlers are typed by the generated command table, so a changed command fails `tsc` here;
// the harness bundles it, with the page's own modules it takes, into one plain script.
import { initialSettings } from '../src/store/initial';
import type { ArgsOf, CommandName, EventName, ReplyOf, ShellServices, TarnBridge } from '../src/bridge';
import type {
  BuiltinToolInfo,
  ConversationReply,
  DetectedRuntime,
  Events,
  InstalledPackage,
  IssueReply,
  MessageReply,
  Project,
  Settings,
  TaskReply,
  TaskRunReply,
  ToolDef,
} from '../src/generated/wire';

// A reply handed over as JSON text (the program writes its replies natively).
class ReplyText {
  text: string;
  constructor(text: string) {
    this.text = text;
  }
}

type Answer<C extends CommandName> = ReplyOf<C> | (C extends 'load_chat' ? ReplyText : never);
type FakeHandlers = { [C in CommandName]?: (args: ArgsOf<C>) => Answer<C> | Promise<Answer<C>> };

// A stored conversation; a task's sessions carry the task's id.
interface StoredConversation extends ConversationReply {
  task_id?: string;
}

type Overrides = Record<string, unknown>;

interface FakeDb {
  conversations: StoredConversation[];
  projects: Project[];
  tasks: TaskReply[];
  runs: Record<string, TaskRunReply[]>;
  taskSettings: Record<string, Overrides>;
  projectSettings: Record<string, Overrides>;
  archivesExported: string[];
  apiKey: string | null;
  chats?: Record<string, MessageReply[]>;
  // A conversation's load_chat reply already written as JSON text.
  chatReplies?: Record<string, string>;
  issues?: Record<string, IssueReply>;
  savedSettings?: number;
  globalAgentsMd?: string;
  projectAgentsMd?: Record<string, string>;
  secrets?: [string | null | undefined, string][];
  mcpSecrets?: string[];
  packages?: InstalledPackage[];
  // The start's `.env` the window is told of; trust_dotenv takes its fingerprint.
  dotenv?: { file: string; names: string[]; fingerprint: string; trusted: boolean };
}

interface Fake {
  db: FakeDb;
  handlers: FakeHandlers;
  calls: { name: string; args: unknown }[];
  dialogAnswers: (string | null)[];
  opened: string[];
  emit<E extends EventName>(name: E, payload: Events[E]): void;
  callsOf(name: string): unknown[];
}

declare global {
  interface Window {
    __fake: Fake;
  }
}

(() => {
  let seq = 0;
  const id = (prefix: string) => `${prefix}${String(++seq).padStart(6, '0')}ABCDEFGHJK`;
  const db: FakeDb = {
    conversations: [],
    projects: [],
    tasks: [],
    runs: {},
    taskSettings: {},
    projectSettings: {},
    archivesExported: [],
    apiKey: 'stored-key',
  };
  const builtinTools: BuiltinToolInfo[] = [
    { name: 'read_file', description: 'ファイルを読む', default_skip_approval: true },
    { name: 'write_file', description: 'ファイルを書く', default_skip_approval: false },
    { name: 'exec', description: 'コマンドを実行', default_skip_approval: false },
  ];
  // The page's own start settings; the wire's tool list is its own type, and empty in both.
  const settings: Settings = { ...initialSettings(), tools: [], model: 'glm-5.2' };
  const unknownRuntime = (name: string): DetectedRuntime => ({
    name,
    version: null,
    path: null,
    source: null,
    managed_path: null,
    detected_path: null,
  });
  const detected = (name: string, version: string, path: string): DetectedRuntime => ({
    name,
    version,
    path,
    source: 'detected',
    managed_path: null,
    detected_path: path,
  });
  const runtimes = (): DetectedRuntime[] => [
    unknownRuntime('scoop'),
    detected('python', 'Python 3.11.2', '/usr/bin/python3'),
    detected('node', 'v18.19.0', '/usr/bin/node'),
    unknownRuntime('pnpm'),
    unknownRuntime('uv'),
    unknownRuntime('cargo'),
    detected('git', 'git version 2.39.5', '/usr/bin/git'),
    unknownRuntime('docker'),
  ];
  const toolDef = (name: string, description: string, path: string): ToolDef => ({
    name,
    description,
    skip_approval: false,
    path,
    args: [],
    pass_args: true,
    env: {},
    cwd: null,
  });
  const helpSections = [
    { id: 'a', title: 'はじめに' },
    { id: 'b', title: 'ツール' },
  ];
  // db.chatReplies read back into rows, once per conversation, to cut pages from.
  const chatRowsRead: Record<string, MessageReply[]> = {};
  const now = () => new Date().toISOString();
  const conv = (c: StoredConversation): ConversationReply => ({
    id: c.id,
    title: c.title,
    project_id: c.project_id,
    forked_from: c.forked_from,
    archived_at: c.archived_at,
    updated_at: c.updated_at,
  });
  const stored = (convId: string): StoredConversation => {
    const c = db.conversations.find((x) => x.id === convId);
    if (!c) throw `conversation ${convId} not found`;
    return c;
  };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const handlers: FakeHandlers = {
    get_builtin_tools: () => builtinTools,
    get_settings: () => settings,
    get_data_folders: () => ({
      data_dir: '/data',
      vault: '/data/vault',
      working_folder_vault: false,
      held_back: [],
      settings_unreadable: null,
      settings_fingerprint: null,
      dotenv_file: db.dotenv?.file ?? null,
      dotenv_link_target: null,
      dotenv_names: db.dotenv?.names ?? [],
      dotenv_fingerprint: db.dotenv?.fingerprint ?? null,
      dotenv_trusted: db.dotenv?.trusted ?? false,
    }),
    // As the native side: only the print the window was shown is taken.
    trust_dotenv: ({ fingerprint }) => {
      if (!db.dotenv) return null;
      if (fingerprint !== db.dotenv.fingerprint) {
        throw '.env の内容が表示したものと違うため、信頼しませんでした。表示し直した内容を確かめてから、もう一度信頼してください。';
      }
      db.dotenv.trusted = true;
      return null;
    },
    current_model: () => 'glm-5.2',
    list_models: () => ['glm-5.2', 'kimi-k3'],
    // As the native side: ready when a key is stored or the provider sends none.
    api_key_registered: () => db.apiKey != null || settings.requires_auth === false,
    api_key_stored: () => (db.apiKey != null ? 'stored' : 'absent'),
    unlock_keyring: () => (db.apiKey != null ? 'stored' : 'absent'),
    set_model: () => null,
    get_context_window: () => 1000,
    list_conversations: ({ projectId, includeTasks, archived }) =>
      db.conversations
        .filter(
          (c) =>
            (projectId == null || c.project_id === projectId) &&
            (includeTasks !== false || !c.task_id) &&
            !!c.archived_at === !!archived,
        )
        .map(conv),
    create_conversation: ({ projectId }) => {
      const c: StoredConversation = {
        id: id('01C'),
        title: null,
        project_id: projectId ?? null,
        forked_from: null,
        archived_at: null,
        updated_at: now(),
      };
      db.conversations.unshift(c);
      return conv(c);
    },
    rename_conversation: ({ convId, title }) => {
      stored(convId).title = title;
      return null;
    },
    set_conversation_archived: ({ convId, archived }) => {
      stored(convId).archived_at = archived ? now() : null;
      return null;
    },
    delete_conversation: ({ convId }) => {
      db.conversations = db.conversations.filter((c) => c.id !== convId);
      return null;
    },
    move_conversation_to_project: ({ convId, projectId }) => {
      stored(convId).project_id = projectId ?? null;
      return null;
    },
    count_archived_conversations: ({ projectId, includeTasks }) =>
      db.conversations.filter(
        (c) =>
          c.archived_at && (projectId == null || c.project_id === projectId) && (includeTasks !== false || !c.task_id),
      ).length,
    export_archived_conversations: ({ projectId }) => {
      const moved = db.conversations.filter((c) => c.archived_at && (projectId == null || c.project_id === projectId));
      db.conversations = db.conversations.filter((c) => !moved.includes(c));
      db.archivesExported.push(...moved.map((c) => c.id));
      return {
        moved: moved.length,
        files: moved.length ? ['zor-archive-2026.db'] : [],
        bytes_before: 10240,
        bytes_after: moved.length ? 8704 : 10240,
      };
    },
    generate_title: ({ convId }) => {
      const title = '生成したタイトル';
      stored(convId).title = title;
      return title;
    },
    next_session: ({ convId }) => {
      const old = stored(convId);
      const c: StoredConversation = {
        id: id('01H'),
        title: '引き継ぎ',
        project_id: old.project_id,
        forked_from: convId,
        archived_at: null,
        updated_at: now(),
      };
      db.conversations.unshift(c);
      return { conv_id: c.id, issue_id: id('01I'), issue_title: '引き継ぎ', project_id: c.project_id, summary: '' };
    },
    // db.chatReplies holds a conversation's reply already written as JSON text (the program
    // writes its replies natively, so the real page only parses them); else the rows are written.
    // A page (`limit` rows, the newest of those before the row `before`) is cut from the rows and
    // handed over as text too; neither gives every row, an unknown `before` none.
    load_chat: ({ convId, before, limit }) => {
      const written = db.chatReplies?.[convId];
      if (before == null && limit == null)
        return written !== undefined ? new ReplyText(written) : (db.chats?.[convId] ?? []);
      const rows =
        written === undefined
          ? (db.chats?.[convId] ?? [])
          : (chatRowsRead[convId] ??= JSON.parse(written) as MessageReply[]);
      const end = before == null ? rows.length : rows.findIndex((r) => r.id === before);
      if (end < 0) return [];
      const page = rows.slice(limit == null ? 0 : Math.max(0, end - limit), end);
      return written !== undefined ? new ReplyText(JSON.stringify(page)) : page;
    },
    get_plan_state: () => null,
    get_current_issue: ({ convId }) => db.issues?.[convId] ?? null,
    get_usage_state: () => null,
    get_session_cwd: () => null,
    session_status: () => [],
    start_turn: () => null,
    cancel_turn: () => null,
    respond_tool_approval: () => null,
    load_tool_trace: () => null,
    load_child_traces: () => [],
    resolve_help_section: () => null,
    reveal_path: () => null,
    notify_update_available: () => false,
    fetch_changelog: () => '',
    release_notes_target: () => null,
    mark_release_notes_seen: () => null,
    list_projects: () => db.projects,
    create_project: ({ name, rootPath }) => {
      const p: Project = { id: id('01P'), name, root_path: rootPath, created_at: now(), updated_at: now() };
      db.projects.push(p);
      return p;
    },
    update_project: ({ id: pid, name, rootPath }) => {
      const p = db.projects.find((x) => x.id === pid);
      if (!p) throw `project ${pid} not found`;
      Object.assign(p, { name, root_path: rootPath });
      return null;
    },
    delete_project: ({ id: pid }) => {
      db.projects = db.projects.filter((p) => p.id !== pid);
      return null;
    },
    check_project_root_accessible: () => true,
    get_project_local_settings: ({ projectId }) => ({
      project_id: projectId,
      path: '/p/.tarn-agent/settings.local.json',
      overrides: db.projectSettings[projectId] ?? {},
      effective: settings,
      untrusted: [],
      untrusted_fingerprints: {},
    }),
    save_project_local_settings: ({ projectId, overrides }) => {
      const next = overrides as Overrides;
      db.projectSettings[projectId] = next;
      return {
        project_id: projectId,
        path: '',
        overrides: next,
        effective: settings,
        untrusted: [],
        untrusted_fingerprints: {},
      };
    },
    list_tasks: ({ projectId }) => db.tasks.filter((t) => projectId == null || t.project_id === projectId),
    create_task: (a) => {
      const t: TaskReply = {
        id: id('01T'),
        title: a.title,
        kind: a.kind,
        payload: a.payload,
        schedule: a.schedule,
        run_at: a.runAt,
        cron: a.cron,
        cwd: a.cwd ?? '',
        enabled: true,
        project_id: a.projectId ?? null,
        last_run_at: null,
        next_run_at: '2026-12-16T07:05:00+09:00',
      };
      db.tasks.unshift(t);
      return t;
    },
    set_task_enabled: ({ id: tid, enabled }) => {
      const t = db.tasks.find((x) => x.id === tid);
      if (!t) throw `task ${tid} not found`;
      t.enabled = enabled;
      return null;
    },
    delete_task: ({ id: tid }) => {
      db.tasks = db.tasks.filter((t) => t.id !== tid);
      return null;
    },
    task_runs: ({ taskId }) => db.runs[taskId] ?? [],
    get_task_local_settings: ({ taskId }) => ({
      task_id: taskId,
      path: `/data/tasks/${taskId}/.tarn-agent/settings.local.json`,
      overrides: db.taskSettings[taskId] ?? {},
      effective: settings,
    }),
    save_task_local_settings: ({ taskId, overrides }) => {
      const next = overrides as Overrides;
      db.taskSettings[taskId] = next;
      return {
        task_id: taskId,
        path: `/data/tasks/${taskId}/.tarn-agent/settings.local.json`,
        overrides: next,
        effective: settings,
      };
    },
    save_settings: ({ settings: next }) => {
      Object.assign(settings, next);
      db.savedSettings = (db.savedSettings ?? 0) + 1;
      return null;
    },
    list_fonts: () => ['Yu Gothic', 'YU Mincho', 'Noto Sans CJK JP', 'DejaVu Sans'],
    test_connection: ({ baseUrl }) => {
      if (baseUrl.includes('bad')) throw 'connect refused';
      return ['glm-5.2', 'kimi-k3'];
    },
    save_api_key: ({ key }) => {
      db.apiKey = key;
      return null;
    },
    clear_api_key: () => {
      db.apiKey = null;
      return null;
    },
    preview_system_prompt: ({ isSubagent }) => (isSubagent ? 'sub base prompt' : 'main base prompt'),
    get_global_agents_md: () => ({ path: '/data/AGENTS.md', content: db.globalAgentsMd ?? '' }),
    save_global_agents_md: ({ content }) => {
      db.globalAgentsMd = content;
      return { path: '/data/AGENTS.md', content };
    },
    get_project_agents_md: ({ projectId }) => ({
      path: '/p/AGENTS.md',
      content: db.projectAgentsMd?.[projectId] ?? '',
    }),
    save_project_agents_md: ({ projectId, content }) => {
      (db.projectAgentsMd ??= {})[projectId] = content;
      return { path: '/p/AGENTS.md', content };
    },
    get_global_skills: () => ({ skills_dir: '/data/skills', skills: [] }),
    get_project_skills: () => ({ skills_dir: '/p/.tarn-agent/skills', skills: [] }),
    set_secret: ({ projectId, key }) => {
      (db.secrets ??= []).push([projectId, key]);
      return null;
    },
    delete_secret: () => null,
    open_terminal: () => null,
    load_logs: () => ['2025-01-02T03:04:05.678Z  INFO tarn_agent::session: started', '  continued detail'],
    log_file_path: () => '/data/logs/zor.log',
    open_log_location: () => null,
    list_help_sections: () => helpSections,
    get_help_section: ({ id: sid }) => {
      const section = helpSections.find((s) => s.id === sid);
      return section ? { ...section, text: sid === 'a' ? '# Getting started' : '## Tools' } : null;
    },
    get_tool_stats: () => [
      {
        tool_name: 'read_file',
        call_count: 3,
        failure_count: 1,
        last_error: null,
        first_used_at: '2025-01-02T03:04:05.678+00:00',
        last_used_at: '2025-01-03T03:04:05.678+00:00',
      },
    ],
    reset_tool_stats: () => null,
    get_round_stats: () => ({
      response_count: 0,
      total_rounds: 0,
      avg_rounds: 0.0,
      max_rounds_used: 0,
      min_rounds_used: 0,
      recent: [],
    }),
    reset_round_stats: () => null,
    get_mcp_statuses: () =>
      settings.mcp_servers
        .filter((m) => m.enabled)
        .map((m) => ({
          id: m.id,
          state: 'ready',
          tool_count: 3,
          server_name: 'every',
          server_version: '1.0',
          error: null,
        })),
    test_mcp_server: ({ config }) =>
      config.command === 'bad'
        ? {
            id: config.id ?? '',
            state: 'error',
            tool_count: 0,
            server_name: null,
            server_version: null,
            error: 'spawn failed',
          }
        : {
            id: config.id ?? '',
            state: 'ready',
            tool_count: 3,
            server_name: 'every',
            server_version: '1.0',
            error: null,
          },
    set_mcp_secret: ({ serverId, key }) => {
      (db.mcpSecrets ??= []).push(`${serverId}/${key}`);
      return null;
    },
    delete_mcp_secret: () => null,
    detect_runtimes: () => runtimes(),
    bootstrap_runtime: () => runtimes(),
    bootstrap_manager: () => runtimes(),
    uninstall_manager: () => runtimes(),
    list_packages: () => db.packages ?? [],
    install_package: ({ manager, kind, package: name }) => {
      (db.packages ??= []).push({ manager, kind, name, version: '1.0.0', executables: [`/data/runtime/bin/${name}`] });
      return db.packages;
    },
    uninstall_package: ({ manager, kind, package: name }) => {
      db.packages = (db.packages ?? []).filter((p) => !(p.manager === manager && p.kind === kind && p.name === name));
      return db.packages;
    },
    package_tool_def: ({ name, executable, description }) => toolDef(name, description, executable),
    package_manager_tool_defs: () =>
      ['uv', 'pnpm', 'cargo', 'scoop'].map((name) => toolDef(name, `${name} を実行する`, `/data/runtime/${name}`)),
  };
  const fake: Fake = {
    db,
    handlers,
    calls: [],
    dialogAnswers: [],
    opened: [],
    emit(name, payload) {
      for (const h of listeners.get(name) ?? []) h(JSON.parse(JSON.stringify(payload)));
    },
    callsOf(name) {
      return this.calls.filter((c) => c.name === name).map((c) => c.args);
    },
  };
  const shell: ShellServices = {
    openDialog: async (options) => {
      fake.calls.push({ name: 'shell.openDialog', args: options });
      return fake.dialogAnswers.shift() ?? null;
    },
    message: async (options) => {
      fake.calls.push({ name: 'shell.message', args: options });
      return 'はい';
    },
    openUrl: async (url) => {
      fake.opened.push(url);
    },
    version: async () => '0.15.0',
    checkUpdate: async () => null,
    downloadAndInstall: async () => {},
    restart: async () => {},
  };
  const bridge: TarnBridge = {
    async invoke(name, args = {}) {
      fake.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      // A test may put a handler of any name in the table; the page only calls listed ones.
      const h = (handlers as Record<string, ((a: unknown) => unknown) | undefined>)[name];
      if (!h) throw `Command ${name} not found`;
      const reply = (await h(args)) ?? null;
      return JSON.parse(reply instanceof ReplyText ? reply.text : JSON.stringify(reply));
    },
    async listen(name, handler) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(handler);
      return () => void set.delete(handler);
    },
    shell,
  };
  window.__fake = fake;
  window.tarn = bridge;
})();
