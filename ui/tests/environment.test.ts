import { describe, expect, it } from 'vitest';
import {
  appendRunLog,
  emptyMcpForm,
  executableToolName,
  kindsFor,
  kMcpBadId,
  kMcpRequired,
  kRunLogLimit,
  mcpRecordFromForm,
  mcpStatusText,
  looksLikeSecret,
  mergeToolDefs,
  moveEnvToSecret,
  parseEnvLines,
  secretEnvSuggestions,
  sortPackages,
  type McpForm,
  type McpServerConfig,
} from '../src/logic/environment';
import { applyPreset, canStart, kReadFocusedTools } from '../src/logic/setupWizard';
import { initialSettings } from '../src/store/initial';
import type { BuiltinToolInfo, McpServerStatus, PackageKind, PackageManager } from '../src/generated/wire';
import type { Settings } from '../src/store/types';

const form = (patch: Partial<McpForm>): McpForm => ({ ...emptyMcpForm(), command: 'npx', ...patch });

describe('MCP server records from the form', () => {
  it.each([
    ['My Server!', '', 'my_server'],
    ['!!! ???', '', 'mcp'],
    ['whatever', 'a b', 'a_b'],
    ['  Git--Hub  ', '', 'git--hub'],
  ])('name %j with ID field %j gets id %j', (name, id, expected) => {
    const r = mcpRecordFromForm(form({ name, id }), null, []);
    expect(r.ok && r.record.id).toBe(expected);
  });

  it('keeps an edited server id and rejects one with other characters', () => {
    expect(mcpRecordFromForm(form({ name: 'x' }), 'old_id', ['old_id'])).toMatchObject({
      ok: true,
      record: { id: 'old_id' },
    });
    expect(mcpRecordFromForm(form({ name: 'x' }), 'has space', ['has space'])).toEqual({ ok: false, error: kMcpBadId });
  });

  it('refuses a new id in use and a missing name or command', () => {
    expect(mcpRecordFromForm(form({ name: 'Taken' }), null, ['taken'])).toEqual({
      ok: false,
      error: 'ID「taken」は既に使われています。',
    });
    expect(mcpRecordFromForm(form({ name: '  ' }), null, [])).toEqual({ ok: false, error: kMcpRequired });
    expect(mcpRecordFromForm(form({ name: 'n', command: ' ' }), null, [])).toEqual({ ok: false, error: kMcpRequired });
  });

  it('builds the record: trimmed arguments and cwd, the pending secret key joined once', () => {
    const r = mcpRecordFromForm(
      form({
        name: ' Every ',
        command: ' npx ',
        args: ' -y \n\n pkg ',
        cwd: ' /tmp ',
        secretEnv: ['TOKEN'],
        pendingSecretKey: ' API ',
      }),
      null,
      [],
    );
    expect(r).toEqual({
      ok: true,
      record: {
        id: 'every',
        name: 'Every',
        enabled: true,
        command: 'npx',
        args: ['-y', 'pkg'],
        cwd: '/tmp',
        skip_approval_all: false,
        env: {},
        secret_env: ['TOKEN', 'API'],
      },
    });
    const again = mcpRecordFromForm(form({ name: 'e', secretEnv: ['API'], pendingSecretKey: 'API' }), null, []);
    expect(again.ok && again.record.secret_env).toEqual(['API']);
  });

  it('reads environment lines: comments, a leading "=" and lines without one are skipped', () => {
    expect(parseEnvLines(['A=1', ' B = x=y', '#C=3', '=4', 'D', ''].join('\n'))).toEqual({ A: '1', B: ' x=y' });
  });

  it.each([
    [{ enabled: false }, { state: 'ready', tool_count: 3 }, '停止中'],
    [
      {},
      { state: 'ready', tool_count: 3, server_name: 'every', server_version: '1.0' },
      '接続済み・3 tools · every 1.0',
    ],
    [{}, { state: 'ready', tool_count: 0 }, '接続済み・0 tools'],
    [{}, { state: 'connecting', tool_count: 0 }, '接続中…'],
    [{}, { state: 'error', tool_count: 0 }, '接続エラー'],
    [{}, undefined, '適用後に接続'],
  ])('status text of %j with %j', (patch, status, text) => {
    const server = {
      id: 's',
      name: 's',
      enabled: true,
      command: 'c',
      args: [],
      cwd: '',
      skip_approval_all: false,
      env: {},
      secret_env: [],
      ...patch,
    } as McpServerConfig;
    const full =
      status && ({ id: 's', server_name: null, server_version: null, error: null, ...status } as McpServerStatus);
    expect(mcpStatusText(server, full)).toBe(text);
  });
});

describe('env values that look like keys', () => {
  it.each([
    ['OPENAI_API_KEY', 'anything', true],
    ['github_token', 'x', true],
    ['DB_PASSWORD', 'hunter2', true],
    ['CLIENT_SECRET', 'abc', true],
    ['AUTH', 'ghp_16C7e42F292c6912E7710c838347Ae178B4a', true],
    ['AUTH', 'sk-proj-abcdefgh', true],
    ['X', 'Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==', true],
    ['OPENAI_API_KEY', '$OPENAI_API_KEY', false], // already names a stored secret
    ['API_KEY', '  ', false],
    ['NODE_ENV', 'production', false],
    ['HOME_DIR', '/home/user/projects/tools/a1b2c3d4e5f6', false],
    ['ENDPOINT', 'https://example.com/a1b2c3d4e5f6g7h8i9j0', false],
    ['LABEL', 'a short phrase with spaces 1234567890', false],
  ])('%s=%s is %s', (name, value, expected) => {
    expect(looksLikeSecret(name, value)).toBe(expected);
  });

  it('offers only what is not yet a secret, and a move takes the line out of env into secret_env', () => {
    const f = form({
      name: 'x',
      env: 'PORT=8080\nAPI_KEY=abc\n# TOKEN=old\nTOKEN=t1\nAPI_KEY=abc2',
      secretEnv: ['TOKEN'],
    });
    expect(secretEnvSuggestions(f)).toEqual([{ name: 'API_KEY', value: 'abc2' }]);
    const moved = moveEnvToSecret(f, 'API_KEY');
    expect(moved.env).toBe('PORT=8080\n# TOKEN=old\nTOKEN=t1');
    expect(moved.secretEnv).toEqual(['TOKEN', 'API_KEY']);
    expect(secretEnvSuggestions(moved)).toEqual([]);
    const r = mcpRecordFromForm(moved, null, []);
    expect(r.ok && r.record).toMatchObject({ env: { PORT: '8080', TOKEN: 't1' }, secret_env: ['TOKEN', 'API_KEY'] });
  });
});

describe('packages and tools', () => {
  it('sorts cli before library, then by manager, then by name', () => {
    const p = (kind: PackageKind, manager: PackageManager, name: string) => ({
      kind,
      manager,
      name,
      version: null,
      executables: [],
    });
    const sorted = sortPackages([
      p('library', 'uv', 'a'),
      p('cli', 'uv', 'b'),
      p('cli', 'pnpm', 'z'),
      p('cli', 'uv', 'a'),
      p('library', 'pnpm', 'q'),
    ]);
    expect(sorted.map((x) => `${x.kind}/${x.manager}/${x.name}`)).toEqual([
      'cli/pnpm/z',
      'cli/uv/a',
      'cli/uv/b',
      'library/pnpm/q',
      'library/uv/a',
    ]);
  });

  it("keeps an existing entry's approval choice when merging and appends new names", () => {
    const tools = [
      { name: 'uv', description: 'old', skip_approval: true, path: '/old/uv' },
      { name: 'keep', skip_approval: false },
    ];
    const merged = mergeToolDefs(tools, [
      { name: 'uv', description: 'new', skip_approval: false, path: '/new/uv' },
      { name: 'pnpm', description: 'p', skip_approval: false },
    ]);
    expect(merged).toEqual([
      { name: 'uv', description: 'new', skip_approval: true, path: '/new/uv' },
      { name: 'keep', skip_approval: false },
      { name: 'pnpm', description: 'p', skip_approval: false },
    ]);
  });

  it('keeps only the last lines of the run log', () => {
    let log: string[] = [];
    for (let i = 0; i < kRunLogLimit + 7; i++) log = appendRunLog(log, `line ${i}`);
    expect(log).toHaveLength(kRunLogLimit);
    expect(log[0]).toBe('line 7');
    expect(log.at(-1)).toBe(`line ${kRunLogLimit + 6}`);
  });

  it.each([
    ['/data/runtime/uv/bin/ruff', 'ruff'],
    ['C:\\tools\\rg.exe', 'rg'],
    ['.hidden', '.hidden'],
  ])('tool name of %j is %j', (exe, name) => expect(executableToolName(exe)).toBe(name));

  it('offers kinds per manager and scope', () => {
    expect(['uv', 'pnpm', 'cargo', 'scoop'].map((m) => kindsFor(m, 'global'))).toEqual([
      ['cli', 'library'],
      ['cli'],
      ['cli'],
      ['cli'],
    ]);
    expect(['uv', 'pnpm', 'cargo', 'scoop'].map((m) => kindsFor(m, 'project'))).toEqual([
      ['library'],
      ['library'],
      [],
      [],
    ]);
  });
});

describe('setup wizard presets', () => {
  const builtin: BuiltinToolInfo[] = [
    { name: 'write_file', description: 'w', default_skip_approval: false },
    ...kReadFocusedTools.map((name) => ({ name, description: name, default_skip_approval: true })),
    { name: 'exec', description: 'x', default_skip_approval: false },
  ];
  const base: Settings = {
    ...initialSettings(),
    tools: [{ name: 'mine', skip_approval: true }],
    tools_configured: false,
  };

  it.each([
    ['chat_only', []],
    ['read_focused', kReadFocusedTools],
    ['dev', builtin.map((t) => t.name)],
    ['custom', ['mine']],
  ] as const)('%s sets the tools and marks them configured', (preset, names) => {
    const next = applyPreset(base, preset, builtin);
    expect(next.tools.map((t) => t.name)).toEqual(names);
    expect(next.tools_configured).toBe(true);
  });

  it('takes approval defaults from the built-in list', () => {
    const tools = applyPreset(base, 'dev', builtin).tools;
    expect(tools[0]).toEqual({ name: 'write_file', description: 'w', skip_approval: false });
    expect(tools[1].skip_approval).toBe(true);
  });

  it.each([
    [false, builtin, false],
    [true, builtin, true],
    [false, [], true],
  ])('start with tools_configured %j and %# built-in list is %j', (configured, list, expected) => {
    expect(canStart({ ...base, tools_configured: configured }, list)).toBe(expected);
  });
});
