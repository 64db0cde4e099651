// Written by tools/dump_wire_types from the program's record and command tables; do not edit.
// Regenerate: build-asan/bin/dump_wire_types > ui/src/generated/wire.ts

export type ErrorCode = 'refused' | 'fault';

export type McpServerState = 'stopped' | 'connecting' | 'ready' | 'error';

export type PackageKind = 'cli' | 'library';

export type PackageManager = 'pnpm' | 'uv' | 'cargo' | 'scoop';

export type SecretState = 'stored' | 'absent' | 'locked' | 'no_service' | 'unreadable';

export type AgentsMdReply = {
  path: string;
  content: string;
};

export type ArchiveExportResult = {
  moved: number;
  files: string[];
  bytes_before: number;
  bytes_after: number;
};

export type BuiltinToolInfo = {
  name: string;
  description: string;
  default_skip_approval: boolean;
};

export type CallFailure = {
  error: string;
  code?: ErrorCode;
};

export type ChatDonePayload = {
  conv_id: string;
  usage: UsageState | null;
};

export type ChatErrorPayload = {
  conv_id: string;
  message: string;
};

export type ChatTokenPayload = {
  conv_id: string;
  delta: string;
};

export type ChatToolPayload = {
  conv_id: string;
  id: string;
  name: string;
  args: string;
  phase: string;
};

export type ChildTraceReply = {
  id: string;
  name: string;
  args: string;
  failed: boolean;
  created_at: string;
};

export type ContextCutPayload = {
  conv_id: string;
  left_out: number;
  after_refusal: boolean;
  window: number | null;
};

export type ConversationReply = {
  id: string;
  title: string | null;
  project_id: string | null;
  forked_from: string | null;
  archived_at: string | null;
  updated_at: string;
};

export type DataFolders = {
  data_dir: string;
  vault: string;
  working_folder_vault: boolean;
  held_back: string[];
  settings_unreadable: string | null;
  settings_fingerprint: string | null;
  dotenv_file: string | null;
  dotenv_link_target: string | null;
  dotenv_names: string[];
  dotenv_fingerprint: string | null;
  dotenv_trusted: boolean;
};

export type DetectedRuntime = {
  name: string;
  path: string | null;
  version: string | null;
  source: string | null;
  managed_path: string | null;
  detected_path: string | null;
};

export type HandoverPayload = {
  conv_id: string;
  from_conv_id: string;
  issue_id: string;
  issue_title: string;
  project_id: string | null;
};

export type HandoverSummary = {
  conv_id: string;
  issue_id: string;
  issue_title: string;
  project_id: string | null;
  summary: string;
};

export type HelpSection = {
  id: string;
  title: string;
  text: string;
};

export type HelpSectionEntry = {
  id: string;
  title: string;
};

export type InstalledPackage = {
  manager: PackageManager;
  kind: PackageKind;
  name: string;
  version: string | null;
  executables: string[];
};

export type IssuePayload = {
  conv_id: string;
  id: string;
  title: string;
};

export type IssueReply = {
  id: string;
  title: string;
  summary: string;
};

export type LocalSettingsReply = {
  project_id: string;
  path: string;
  overrides: Record<string, unknown>;
  effective: Settings;
  untrusted: string[];
  untrusted_fingerprints: Record<string, string>;
};

export type LogLinePayload = {
  line: string;
};

export type McpServerConfig = {
  id: string;
  name: string;
  enabled: boolean;
  command: string;
  args: string[];
  cwd: string;
  skip_approval_all: boolean;
  env: Record<string, string>;
  secret_env: string[];
};

export type McpServerStatus = {
  id: string;
  state: McpServerState;
  server_name: string | null;
  server_version: string | null;
  tool_count: number;
  error: string | null;
};

export type MessageReply = {
  id: string;
  author: string;
  text: string;
  model?: string;
  status?: string;
};

export type PlanPayload = {
  conv_id: string;
  goal: string;
  steps: string[];
};

export type PlanState = {
  goal: string;
  steps: string[];
  done: boolean[];
};

export type PreUseHook = {
  regex: string;
  application: string;
};

export type Project = {
  id: string;
  name: string;
  root_path: string;
  created_at: string;
  updated_at: string;
};

export type RoundStat = {
  id: number;
  rounds_used: number;
  max_rounds: number;
  created_at: string;
};

export type RoundStats = {
  response_count: number;
  total_rounds: number;
  avg_rounds: number;
  max_rounds_used: number;
  min_rounds_used: number;
  recent: RoundStat[];
};

export type SessionAcceptedPayload = {
  conv_id: string;
};

export type SessionCwdPayload = {
  conv_id: string;
  cwd: string | null;
};

export type SessionStatus = {
  conv_id: string;
  status: string;
};

export type Settings = {
  setup_completed: boolean;
  theme: string;
  font_family: string;
  font_size: number;
  compact: boolean;
  work_roots: string[];
  runtime_paths: Record<string, string>;
  exec_enabled: boolean;
  system_instruction: string;
  reasoning_enabled: boolean;
  max_rounds: number;
  model: string;
  base_url: string;
  requires_auth: boolean;
  provider: string;
  remember_last_model: boolean;
  notifications_enabled: boolean;
  sound_turn_end: SoundSetting;
  sound_approval: SoundSetting;
  last_notified_update_version: string | null;
  last_seen_release_notes_version: string | null;
  tools: ToolDef[];
  tools_configured: boolean;
  pre_use_hooks: PreUseHook[];
  mcp_servers: McpServerConfig[];
  default_left_view: string;
  global_secret_keys: string[];
  secret_keys: string[];
  context_windows: Record<string, number>;
};

export type SkillEntry = {
  name: string;
  description: string;
  path: string;
};

export type SkillsReply = {
  skills: SkillEntry[];
  skills_dir: string;
};

export type SoundSetting = {
  kind: string;
  preset: string;
  system: string;
  path: string;
  repeat: boolean;
};

export type StepCheckedPayload = {
  conv_id: string;
  index: number;
};

export type SummaryPayload = {
  conv_id: string;
  issue_id: string;
  summary: string;
};

export type TaskLocalSettingsReply = {
  task_id: string;
  path: string;
  overrides: Record<string, unknown>;
  effective: Settings;
};

export type TaskReply = {
  id: string;
  title: string;
  kind: string;
  payload: string;
  schedule: string;
  run_at: string;
  cron: string;
  enabled: boolean;
  project_id: string | null;
  cwd: string;
  last_run_at: string | null;
  next_run_at: string | null;
};

export type TaskRunReply = {
  id: string;
  started_at: string;
  finished_at: string | null;
  status: string;
  conversation_id: string | null;
  output: string | null;
};

export type ToolApprovalPayload = {
  conv_id: string;
  call_id: string;
  name: string;
  args: string;
};

export type ToolDef = {
  name: string;
  description: string;
  skip_approval: boolean;
  path: string | null;
  args: string[];
  pass_args: boolean;
  env: Record<string, string>;
  cwd: string | null;
};

export type ToolOutputPayload = {
  conv_id: string;
  id: string;
  chunk: string;
};

export type ToolStat = {
  tool_name: string;
  call_count: number;
  failure_count: number;
  last_error: string | null;
  first_used_at: string;
  last_used_at: string;
};

export type ToolTraceReply = {
  name: string;
  args: string;
  output: string;
  created_at: string;
  parent_id: string | null;
};

export type UsageState = {
  prompt_tokens: number | null;
  completion_tokens: number | null;
  total_tokens: number | null;
  cached_tokens: number | null;
  baseline_prompt_tokens: number | null;
};

export type McpServerConfigInput = {
  id?: string;
  name?: string;
  enabled?: boolean;
  command?: string;
  args?: string[];
  cwd?: string;
  skip_approval_all?: boolean;
  env?: Record<string, string>;
  secret_env?: string[];
};

export type PreUseHookInput = {
  regex: string;
  application: string;
};

export type SettingsInput = {
  setup_completed?: boolean;
  theme?: string;
  font_family?: string;
  font_size?: number;
  compact?: boolean;
  work_roots?: string[];
  runtime_paths?: Record<string, string>;
  exec_enabled?: boolean;
  system_instruction?: string;
  reasoning_enabled?: boolean;
  max_rounds?: number;
  model?: string;
  base_url?: string;
  requires_auth?: boolean;
  provider?: string;
  remember_last_model?: boolean;
  notifications_enabled?: boolean;
  sound_turn_end?: SoundSettingInput;
  sound_approval?: SoundSettingInput;
  last_notified_update_version?: string | null;
  last_seen_release_notes_version?: string | null;
  tools?: ToolDefInput[];
  tools_configured?: boolean;
  pre_use_hooks?: PreUseHookInput[];
  mcp_servers?: McpServerConfigInput[];
  default_left_view?: string;
  global_secret_keys?: string[];
  secret_keys?: string[];
  context_windows?: Record<string, number>;
};

export type SoundSettingInput = {
  kind: string;
  preset?: string;
  system: string;
  path: string;
  repeat: boolean;
};

export type ToolDefInput = {
  name: string;
  description?: string;
  skip_approval: boolean;
  path?: string | null;
  args?: string[];
  pass_args?: boolean;
  env?: Record<string, string>;
  cwd?: string | null;
};

export interface Commands {
  create_conversation: {
    args: { projectId?: string | null; };
    reply: ConversationReply;
  };
  list_conversations: {
    args: { projectId?: string | null; includeTasks?: boolean | null; archived?: boolean | null; };
    reply: ConversationReply[];
  };
  rename_conversation: {
    args: { convId: string; title: string; };
    reply: null;
  };
  delete_conversation: {
    args: { convId: string; };
    reply: null;
  };
  set_conversation_archived: {
    args: { convId: string; archived: boolean; };
    reply: null;
  };
  count_archived_conversations: {
    args: { projectId?: string | null; includeTasks?: boolean | null; };
    reply: number;
  };
  export_archived_conversations: {
    args: { projectId?: string | null; includeTasks?: boolean | null; };
    reply: ArchiveExportResult;
  };
  move_conversation_to_project: {
    args: { convId: string; projectId?: string | null; };
    reply: null;
  };
  generate_title: {
    args: { convId: string; };
    reply: string;
  };
  summarise_session: {
    args: { convId: string; };
    reply: string;
  };
  next_session: {
    args: { convId: string; };
    reply: HandoverSummary;
  };
  start_turn: {
    args: { convId: string; text: string; };
    reply: null;
  };
  cancel_turn: {
    args: { convId: string; };
    reply: null;
  };
  respond_tool_approval: {
    args: { callId: string; allow: boolean; };
    reply: null;
  };
  session_status: {
    args: Record<string, never>;
    reply: SessionStatus[];
  };
  set_session_cwd: {
    args: { convId: string; path: string; };
    reply: string;
  };
  get_session_cwd: {
    args: { convId: string; };
    reply: string | null;
  };
  load_chat: {
    args: { convId: string; before?: string | null; limit?: number | null; };
    reply: MessageReply[];
  };
  load_messages: {
    args: { convId: string; };
    reply: MessageReply[];
  };
  load_tool_trace: {
    args: { convId: string; id: string; };
    reply: ToolTraceReply | null;
  };
  load_child_traces: {
    args: { convId: string; parentId: string; };
    reply: ChildTraceReply[];
  };
  get_plan_state: {
    args: { convId: string; };
    reply: PlanState | null;
  };
  get_usage_state: {
    args: { convId: string; };
    reply: UsageState | null;
  };
  get_current_issue: {
    args: { convId: string; };
    reply: IssueReply | null;
  };
  update_issue: {
    args: { issueId: string; title: string; };
    reply: null;
  };
  delete_issue: {
    args: { issueId: string; };
    reply: null;
  };
  list_projects: {
    args: Record<string, never>;
    reply: Project[];
  };
  create_project: {
    args: { name: string; rootPath: string; };
    reply: Project;
  };
  update_project: {
    args: { id: string; name: string; rootPath: string; };
    reply: null;
  };
  delete_project: {
    args: { id: string; deleteTasks: boolean; };
    reply: null;
  };
  check_project_root_accessible: {
    args: { projectId: string; };
    reply: boolean;
  };
  get_project_local_settings: {
    args: { projectId: string; };
    reply: LocalSettingsReply;
  };
  save_project_local_settings: {
    args: { projectId: string; overrides: unknown; acceptUntrusted?: boolean | null; untrustedShown?: unknown; };
    reply: LocalSettingsReply;
  };
  get_global_skills: {
    args: Record<string, never>;
    reply: SkillsReply;
  };
  get_project_skills: {
    args: { projectId: string; };
    reply: SkillsReply;
  };
  get_global_agents_md: {
    args: Record<string, never>;
    reply: AgentsMdReply;
  };
  save_global_agents_md: {
    args: { content: string; };
    reply: AgentsMdReply;
  };
  get_project_agents_md: {
    args: { projectId: string; };
    reply: AgentsMdReply;
  };
  save_project_agents_md: {
    args: { projectId: string; content: string; };
    reply: AgentsMdReply;
  };
  get_settings: {
    args: Record<string, never>;
    reply: Settings;
  };
  get_data_folders: {
    args: Record<string, never>;
    reply: DataFolders;
  };
  trust_vault_settings: {
    args: { fingerprint: string; };
    reply: null;
  };
  trust_dotenv: {
    args: { fingerprint: string; };
    reply: null;
  };
  save_settings: {
    args: { settings: SettingsInput; };
    reply: null;
  };
  set_model: {
    args: { model: string; };
    reply: null;
  };
  current_model: {
    args: Record<string, never>;
    reply: string;
  };
  list_models: {
    args: Record<string, never>;
    reply: string[];
  };
  get_context_window: {
    args: { model: string; };
    reply: number | null;
  };
  test_connection: {
    args: { provider: string; baseUrl: string; requiresAuth: boolean; model: string; };
    reply: string[];
  };
  save_api_key: {
    args: { key: string; };
    reply: null;
  };
  clear_api_key: {
    args: Record<string, never>;
    reply: null;
  };
  api_key_registered: {
    args: Record<string, never>;
    reply: boolean;
  };
  api_key_stored: {
    args: Record<string, never>;
    reply: SecretState;
  };
  unlock_keyring: {
    args: Record<string, never>;
    reply: SecretState;
  };
  set_secret: {
    args: { projectId?: string | null; key: string; value: string; };
    reply: null;
  };
  delete_secret: {
    args: { projectId?: string | null; key: string; };
    reply: null;
  };
  set_mcp_secret: {
    args: { serverId: string; key: string; value: string; };
    reply: null;
  };
  delete_mcp_secret: {
    args: { serverId: string; key: string; };
    reply: null;
  };
  preview_system_prompt: {
    args: { isSubagent: boolean; };
    reply: string;
  };
  get_builtin_tools: {
    args: Record<string, never>;
    reply: BuiltinToolInfo[];
  };
  detect_runtimes: {
    args: { force: boolean; };
    reply: DetectedRuntime[];
  };
  get_mcp_statuses: {
    args: Record<string, never>;
    reply: McpServerStatus[];
  };
  test_mcp_server: {
    args: { config: McpServerConfigInput; };
    reply: McpServerStatus;
  };
  list_tasks: {
    args: { projectId?: string | null; };
    reply: TaskReply[];
  };
  create_task: {
    args: { title: string; kind: string; payload: string; schedule: string; runAt: string; cron: string; projectId?: string | null; cwd?: string | null; fromConvId?: string | null; };
    reply: TaskReply;
  };
  delete_task: {
    args: { id: string; };
    reply: null;
  };
  set_task_enabled: {
    args: { id: string; enabled: boolean; };
    reply: null;
  };
  task_runs: {
    args: { taskId: string; };
    reply: TaskRunReply[];
  };
  get_task_local_settings: {
    args: { taskId: string; };
    reply: TaskLocalSettingsReply;
  };
  save_task_local_settings: {
    args: { taskId: string; overrides: unknown; };
    reply: TaskLocalSettingsReply;
  };
  get_tool_stats: {
    args: Record<string, never>;
    reply: ToolStat[];
  };
  reset_tool_stats: {
    args: Record<string, never>;
    reply: null;
  };
  get_round_stats: {
    args: Record<string, never>;
    reply: RoundStats;
  };
  reset_round_stats: {
    args: Record<string, never>;
    reply: null;
  };
  fetch_changelog: {
    args: Record<string, never>;
    reply: string;
  };
  release_notes_target: {
    args: Record<string, never>;
    reply: string | null;
  };
  mark_release_notes_seen: {
    args: Record<string, never>;
    reply: null;
  };
  notify_update_available: {
    args: { version: string; };
    reply: boolean;
  };
  list_packages: {
    args: { projectId?: string | null; };
    reply: InstalledPackage[];
  };
  install_package: {
    args: { manager: 'pnpm' | 'uv' | 'cargo' | 'scoop'; kind: 'cli' | 'library'; package: string; projectId?: string | null; };
    reply: InstalledPackage[];
  };
  uninstall_package: {
    args: { manager: 'pnpm' | 'uv' | 'cargo' | 'scoop'; kind: 'cli' | 'library'; package: string; projectId?: string | null; };
    reply: InstalledPackage[];
  };
  bootstrap_scoop: {
    args: Record<string, never>;
    reply: null;
  };
  bootstrap_manager: {
    args: { manager: string; };
    reply: DetectedRuntime[];
  };
  uninstall_manager: {
    args: { manager: string; };
    reply: DetectedRuntime[];
  };
  bootstrap_runtime: {
    args: { runtime: string; version: string; };
    reply: DetectedRuntime[];
  };
  package_manager_tool_defs: {
    args: Record<string, never>;
    reply: ToolDef[];
  };
  package_tool_def: {
    args: { name: string; executable: string; description: string; };
    reply: ToolDef;
  };
  list_fonts: {
    args: Record<string, never>;
    reply: string[];
  };
  open_terminal: {
    args: { path: string; };
    reply: null;
  };
  reveal_path: {
    args: { path: string; };
    reply: null;
  };
  open_log_location: {
    args: Record<string, never>;
    reply: null;
  };
  log_file_path: {
    args: Record<string, never>;
    reply: string;
  };
  load_logs: {
    args: Record<string, never>;
    reply: string[];
  };
  list_help_sections: {
    args: Record<string, never>;
    reply: HelpSectionEntry[];
  };
  get_help_section: {
    args: { id: string; };
    reply: HelpSection | null;
  };
  resolve_help_section: {
    args: { query: string; };
    reply: string | null;
  };
}

export interface Events {
  'chat:token': ChatTokenPayload;
  'chat:tool': ChatToolPayload;
  'tool:output': ToolOutputPayload;
  'chat:done': ChatDonePayload;
  'chat:error': ChatErrorPayload;
  'tool:approval': ToolApprovalPayload;
  'session:accepted': SessionAcceptedPayload;
  'session:cwd': SessionCwdPayload;
  'session:context_cut': ContextCutPayload;
  'session:plan': PlanPayload;
  'session:step_checked': StepCheckedPayload;
  'session:issue': IssuePayload;
  'session:summary': SummaryPayload;
  'session:handover': HandoverPayload;
  'settings:updated': Settings;
  'runtime:install': LogLinePayload;
  'log:line': LogLinePayload;
}
