// A stand-in for the window shell's bridge, injected before the page's scripts. It keeps a
// small in-memory data set, answers the commands the page calls, records every call, and lets
// a test emit events: window.__fake.{handlers, calls, emit(name, payload), dialogAnswers}.
(() => {
  // A reply handed over as JSON text.
  class ReplyText {
    constructor(text) {
      this.text = text;
    }
  }
  let seq = 0;
  const id = (prefix) => `${prefix}${String(++seq).padStart(6, '0')}ABCDEFGHJK`;
  const db = {
    conversations: [],
    projects: [],
    tasks: [],
    runs: {},
    taskSettings: {},
    projectSettings: {},
    archivesExported: [],
    apiKey: 'stored-key',
  };
  const builtinTools = [
    { name: 'read_file', description: 'ファイルを読む', default_skip_approval: true },
    { name: 'write_file', description: 'ファイルを書く', default_skip_approval: false },
    { name: 'exec', description: 'コマンドを実行', default_skip_approval: false },
  ];
  const settings = {
    setup_completed: true,
    theme: 'dark',
    font_family: '',
    font_size: 14,
    compact: false,
    work_roots: [],
    runtime_paths: {},
    exec_enabled: false,
    system_instruction: '',
    reasoning_enabled: false,
    max_rounds: 0,
    model: 'glm-5.2',
    base_url: '',
    requires_auth: true,
    provider: 'opencode_go',
    remember_last_model: true,
    notifications_enabled: true,
    sound_turn_end: { kind: 'off', preset: 'ambient', system: 'SystemAsterisk', path: '', repeat: false },
    sound_approval: { kind: 'off', preset: 'ambient', system: 'SystemAsterisk', path: '', repeat: false },
    tools: [],
    tools_configured: false,
    pre_use_hooks: [],
    mcp_servers: [],
    default_left_view: 'sessions',
    global_secret_keys: [],
    secret_keys: [],
    context_windows: {},
  };
  // db.chatReplies read back into rows, once per conversation, to cut pages from.
  const chatRowsRead = {};
  const now = () => new Date().toISOString();
  const conv = (c) => ({
    id: c.id,
    title: c.title,
    project_id: c.project_id,
    forked_from: c.forked_from,
    archived_at: c.archived_at,
    updated_at: c.updated_at,
  });
  const listeners = new Map();
  const handlers = {
    get_builtin_tools: () => builtinTools,
    get_settings: () => settings,
    current_model: () => 'glm-5.2',
    list_models: () => ['glm-5.2', 'kimi-k3'],
    // As the native side: ready when a key is stored or the provider sends none.
    api_key_registered: () => db.apiKey != null || settings.requires_auth === false,
    api_key_stored: () => db.apiKey != null,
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
      const c = {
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
      db.conversations.find((c) => c.id === convId).title = title;
      return null;
    },
    set_conversation_archived: ({ convId, archived }) => {
      db.conversations.find((c) => c.id === convId).archived_at = archived ? now() : null;
      return null;
    },
    delete_conversation: ({ convId }) => {
      db.conversations = db.conversations.filter((c) => c.id !== convId);
      return null;
    },
    move_conversation_to_project: ({ convId, projectId }) => {
      db.conversations.find((c) => c.id === convId).project_id = projectId ?? null;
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
      const c = db.conversations.find((x) => x.id === convId);
      c.title = '生成したタイトル';
      return c.title;
    },
    next_session: ({ convId }) => {
      const old = db.conversations.find((c) => c.id === convId);
      const c = {
        id: id('01H'),
        title: '引き継ぎ',
        project_id: old.project_id,
        forked_from: convId,
        archived_at: null,
        updated_at: now(),
      };
      db.conversations.unshift(c);
      return { conv_id: c.id, issue_title: c.title, project_id: c.project_id };
    },
    // db.chatReplies holds a conversation's reply already written as JSON text (the program
    // writes its replies natively, so the real page only parses them); else the rows are written.
    // A page (`limit` rows, the newest of those before the row `before`) is cut from the rows and
    // handed over as text too; neither gives every row, an unknown `before` none.
    load_chat: ({ convId, before, limit }) => {
      const written = db.chatReplies?.[convId];
      if (before == null && limit == null)
        return written !== undefined ? new ReplyText(written) : (db.chats?.[convId] ?? []);
      const rows = written === undefined ? (db.chats?.[convId] ?? []) : (chatRowsRead[convId] ??= JSON.parse(written));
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
    notify_update_available: () => null,
    fetch_changelog: () => '',
    release_notes_target: () => null,
    mark_release_notes_seen: () => null,
    list_projects: () => db.projects,
    create_project: ({ name, rootPath }) => {
      const p = { id: id('01P'), name, root_path: rootPath, created_at: now(), updated_at: now() };
      db.projects.push(p);
      return p;
    },
    update_project: ({ id: pid, name, rootPath }) => {
      Object.assign(
        db.projects.find((p) => p.id === pid),
        { name, root_path: rootPath },
      );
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
    }),
    save_project_local_settings: ({ projectId, overrides }) => {
      db.projectSettings[projectId] = overrides;
      return { project_id: projectId, path: '', overrides, effective: settings };
    },
    list_tasks: ({ projectId }) => db.tasks.filter((t) => projectId == null || t.project_id === projectId),
    create_task: (a) => {
      const t = {
        id: id('01T'),
        title: a.title,
        kind: a.kind,
        payload: a.payload,
        schedule: a.schedule,
        run_at: a.runAt || null,
        cron: a.cron || null,
        cwd: a.cwd || null,
        enabled: true,
        next_run_at: '2026-12-16T07:05:00+09:00',
        project_id: a.projectId ?? null,
      };
      db.tasks.unshift(t);
      return t;
    },
    set_task_enabled: ({ id: tid, enabled }) => {
      db.tasks.find((t) => t.id === tid).enabled = enabled;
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
    list_help_sections: () => [
      { id: 'a', title: 'はじめに' },
      { id: 'b', title: 'ツール' },
    ],
    get_help_section: ({ id }) => ({ text: id === 'a' ? '# Getting started' : '## Tools' }),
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
            id: config.id,
            state: 'error',
            tool_count: 0,
            server_name: null,
            server_version: null,
            error: 'spawn failed',
          }
        : { id: config.id, state: 'ready', tool_count: 3, server_name: 'every', server_version: '1.0', error: null },
    set_mcp_secret: ({ serverId, key }) => {
      (db.mcpSecrets ??= []).push(`${serverId}/${key}`);
      return null;
    },
    delete_mcp_secret: () => null,
    detect_runtimes: () => [
      { name: 'scoop', version: null, path: null, source: null, managed_path: null, detected_path: null },
      {
        name: 'python',
        version: 'Python 3.11.2',
        path: '/usr/bin/python3',
        source: 'detected',
        managed_path: null,
        detected_path: '/usr/bin/python3',
      },
      {
        name: 'node',
        version: 'v18.19.0',
        path: '/usr/bin/node',
        source: 'detected',
        managed_path: null,
        detected_path: '/usr/bin/node',
      },
      { name: 'pnpm', version: null, path: null, source: null, managed_path: null, detected_path: null },
      { name: 'uv', version: null, path: null, source: null, managed_path: null, detected_path: null },
      { name: 'cargo', version: null, path: null, source: null, managed_path: null, detected_path: null },
      {
        name: 'git',
        version: 'git version 2.39.5',
        path: '/usr/bin/git',
        source: 'detected',
        managed_path: null,
        detected_path: '/usr/bin/git',
      },
      { name: 'docker', version: null, path: null, source: null, managed_path: null, detected_path: null },
    ],
    bootstrap_runtime: () => null,
    bootstrap_manager: () => null,
    uninstall_manager: () => null,
    list_packages: () => db.packages ?? [],
    install_package: ({ manager, kind, package: name }) => {
      (db.packages ??= []).push({ manager, kind, name, version: '1.0.0', executables: [`/data/runtime/bin/${name}`] });
      return db.packages;
    },
    uninstall_package: ({ manager, kind, package: name }) => {
      db.packages = (db.packages ?? []).filter((p) => !(p.manager === manager && p.kind === kind && p.name === name));
      return db.packages;
    },
    package_tool_def: ({ name, executable, description }) => ({
      name,
      description,
      path: executable,
      args: [],
      pass_args: true,
      skip_approval: false,
    }),
    package_manager_tool_defs: () =>
      ['uv', 'pnpm', 'cargo', 'scoop'].map((name) => ({
        name,
        description: `${name} を実行する`,
        path: `/data/runtime/${name}`,
        args: [],
        pass_args: true,
        skip_approval: false,
      })),
    save_task_local_settings: ({ taskId, overrides }) => {
      db.taskSettings[taskId] = overrides;
      return {
        task_id: taskId,
        path: `/data/tasks/${taskId}/.tarn-agent/settings.local.json`,
        overrides,
        effective: settings,
      };
    },
  };
  const fake = {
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
  window.__fake = fake;
  window.tarn = {
    async invoke(name, args = {}) {
      fake.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      const reply = (await h(args)) ?? null;
      return JSON.parse(reply instanceof ReplyText ? reply.text : JSON.stringify(reply));
    },
    async listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
    shell: {
      openDialog: async (options) => {
        fake.calls.push({ name: 'shell.openDialog', args: options });
        return fake.dialogAnswers.shift() ?? null;
      },
      message: async () => 'はい',
      openUrl: async (url) => {
        fake.opened.push(url);
      },
      version: async () => '0.15.0',
      checkUpdate: async () => null,
      downloadAndInstall: async () => {},
      restart: async () => {},
    },
  };
})();
