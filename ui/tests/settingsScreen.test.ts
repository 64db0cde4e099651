import { trustedOverrides } from '../src/components/settings/ProjectLocalSettings';
import { describe, expect, it } from 'vitest';
import { modelLabel } from '../src/logic/models';
import {
  categoriesForScope,
  categoryAfterScopeSwitch,
  connectionTestArgs,
  customToolEntry,
  filterFonts,
  groupsForScope,
  kGenericKeys,
  kInvalidJson,
  parseContextWindow,
  parseJsonField,
  parseMaxRounds,
  selectProvider,
  setOverride,
  setToolState,
  stepCategory,
  toolState,
  withSecretKey,
} from '../src/logic/settingsScreen';
import { parseLogLine } from '../src/logic/logLine';
import { updateAdviceQuestion, updateStateText } from '../src/logic/update';
import type { ToolSetting } from '../src/store/types';

describe('navigation', () => {
  it('shows each scope its own categories and drops empty groups', () => {
    expect(categoriesForScope('global').map((c) => c.id)).toEqual([
      'display',
      'shortcuts',
      'ai_model',
      'system_prompt',
      'skills',
      'tools',
      'hooks',
      'work_roots',
      'mcp',
      'runtime',
      'libraries',
      'secrets',
      'tool_stats',
      'round_stats',
      'logs',
      'help',
      'about',
    ]);
    expect(categoriesForScope('project').map((c) => c.id)).toEqual([
      'ai_model',
      'system_prompt',
      'tools',
      'hooks',
      'work_roots',
      'mcp',
      'runtime',
      'libraries',
      'secrets',
      'project_local',
    ]);
    expect(groupsForScope('project').map((g) => g.id)).toEqual(['model', 'harness', 'tools', 'runtime_env', 'project']);
    expect(groupsForScope('global').map((g) => g.id)).not.toContain('project');
  });

  it.each([
    ['project_local', 'global', 'display'],
    ['display', 'project', 'ai_model'],
    ['tools', 'project', 'tools'],
    ['secrets', 'global', 'secrets'],
  ] as const)('switching from %s to the %s scope lands on %s', (from, scope, to) => {
    expect(categoryAfterScopeSwitch(from, scope)).toBe(to);
  });

  it.each([
    ['a', -1, 'c'],
    ['c', 1, 'a'],
    ['b', 1, 'c'],
    ['b', -1, 'a'],
    ['gone', 1, 'a'],
    ['gone', -1, 'c'],
  ] as const)('from %s by %i goes to %s, wrapping', (from, delta, to) => {
    expect(stepCategory(['a', 'b', 'c'], from, delta)).toBe(to);
  });

  it('Up on the first global category reaches the last', () => {
    const open = categoriesForScope('global').map((c) => c.id);
    expect(stepCategory(open, 'display', -1)).toBe('about');
  });
});

describe('tool states', () => {
  const read = { name: 'read_file', description: 'read' };
  const tools: ToolSetting[] = [
    { name: 'read_file', description: 'read', skip_approval: true },
    { name: 'exec', description: 'run', skip_approval: false },
  ];

  it('reads the three states from the list', () => {
    expect([toolState(tools, 'read_file'), toolState(tools, 'exec'), toolState(tools, 'write_file')]).toEqual([
      'auto',
      'ask',
      'off',
    ]);
  });

  it('OFF removes the entry and 承認要 again appends it at the end', () => {
    const off = setToolState(tools, read, 'off');
    expect(off).toEqual({ tools: [tools[1]], tools_configured: true });
    const back = setToolState(off.tools, read, 'ask');
    expect(back.tools.map((t) => [t.name, t.skip_approval])).toEqual([
      ['exec', false],
      ['read_file', false],
    ]);
    expect(back.tools_configured).toBe(true);
  });

  it('changes an entry in place and keeps its other fields', () => {
    const custom: ToolSetting[] = [
      { name: 'ruff', description: 'lint', skip_approval: false, path: 'uv', args: ['run'] },
      tools[1],
    ];
    const r = setToolState(custom, { name: 'ruff', description: 'lint' }, 'auto');
    expect(r.tools).toEqual([{ ...custom[0], skip_approval: true }, tools[1]]);
    expect(r.tools_configured).toBe(true);
  });

  it('builds a custom tool from the form, or nothing without name and path', () => {
    expect(
      customToolEntry({
        name: ' ruff_check ',
        description: '',
        path: 'uv',
        args: ' run  ruff\tcheck ',
        passArgs: true,
      }),
    ).toEqual({
      name: 'ruff_check',
      description: 'ruff_check',
      skip_approval: false,
      path: 'uv',
      args: ['run', 'ruff', 'check'],
      pass_args: true,
    });
    expect(customToolEntry({ name: 'x', description: '', path: ' ', args: '', passArgs: false })).toBeNull();
    expect(customToolEntry({ name: '', description: '', path: 'uv', args: '', passArgs: false })).toBeNull();
  });
});

describe('number fields', () => {
  it.each([
    ['0', null],
    ['-5', null],
    ['1.5', null],
    [' 40960 ', 40960],
    ['', null],
    ['abc', null],
    ['Infinity', null],
    ['1e3', 1000],
  ])('context window %j reads as %j', (text, value) => {
    expect(parseContextWindow(text)).toBe(value);
  });

  it.each([
    ['', 0],
    ['abc', 0],
    ['30', 30],
  ])('max rounds %j stores %i', (text, value) => {
    expect(parseMaxRounds(text)).toBe(value);
  });
});

describe('pickers and lists', () => {
  it('lists at most eight fonts containing the text in any case', () => {
    const fonts = [
      'Yu Gothic',
      'YU Mincho',
      'Noto Sans',
      'yuji',
      ...Array.from({ length: 10 }, (_, i) => `Fontyu${i}`),
    ];
    const shown = filterFonts(fonts, 'yu');
    expect(shown).toHaveLength(8);
    expect(shown.slice(0, 3)).toEqual(['Yu Gothic', 'YU Mincho', 'yuji']);
    expect(shown.every((f) => f.toLowerCase().includes('yu'))).toBe(true);
    expect(filterFonts(fonts, 'NOTO')).toEqual(['Noto Sans']);
  });

  it('sorts the secret keys after an add and keeps a known key once', () => {
    expect(withSecretKey(['B_KEY', 'D_KEY'], 'A_KEY')).toEqual(['A_KEY', 'B_KEY', 'D_KEY']);
    expect(withSecretKey(['B_KEY', 'A_KEY'], 'B_KEY')).toEqual(['B_KEY', 'A_KEY']);
  });

  it('rejects JSON that does not parse', () => {
    expect(parseJsonField('{"a": [1]}')).toEqual({ ok: true, value: { a: [1] } });
    expect(parseJsonField('{a: 1}')).toEqual({ ok: false, error: kInvalidJson });
    expect(kInvalidJson).toBe('JSONが不正です。');
  });

  it('keeps the keys with panels of their own out of the generic editor', () => {
    expect(kGenericKeys).toEqual([
      'theme',
      'font_family',
      'font_size',
      'compact',
      'system_instruction',
      'reasoning_enabled',
      'max_rounds',
      'model',
      'base_url',
      'requires_auth',
      'provider',
      'remember_last_model',
      'notifications_enabled',
      'sound_turn_end',
      'sound_approval',
      'default_left_view',
    ]);
  });
});

describe('project overrides', () => {
  const effective = {
    provider: 'opencode_go',
    model: 'glm-5.2',
    tools: [{ name: 'exec', skip_approval: false }],
    mcp_servers: [{ id: 'g' }],
    pre_use_hooks: [{ regex: 'x', application: 'deny' }],
  };

  it('checking copies the effective values, without sharing them', () => {
    const o = setOverride({ theme: 'light' }, effective, ['provider', 'model', 'tools'], true);
    expect(o).toEqual({ theme: 'light', provider: 'opencode_go', model: 'glm-5.2', tools: effective.tools });
    (o.tools as unknown[]).push('x');
    expect(effective.tools).toHaveLength(1);
  });

  it('server and hook lists start empty because they add to the global ones', () => {
    expect(setOverride({}, effective, ['mcp_servers'], true)).toEqual({ mcp_servers: [] });
    expect(setOverride({}, effective, ['pre_use_hooks'], true)).toEqual({ pre_use_hooks: [] });
  });

  it('unchecking removes the keys and leaves the others', () => {
    expect(
      setOverride({ provider: 'local_llm', model: 'm', theme: 'dark' }, effective, ['provider', 'model'], false),
    ).toEqual({ theme: 'dark' });
  });
});

describe('providers', () => {
  it.each([
    // another provider: its preset's endpoint, key setting and default model
    [
      { provider: 'opencode_go', model: 'glm-5.2' },
      'local_llm',
      { provider: 'local_llm', requires_auth: false, base_url: 'http://localhost:11434/v1', model: 'llama3.2' },
    ],
    [
      { provider: 'local_llm', model: 'qwen3' },
      'opencode_zen',
      {
        provider: 'opencode_zen',
        requires_auth: true,
        base_url: 'https://opencode.ai/zen/v1',
        model: 'deepseek-v4-flash-free',
      },
    ],
    // the provider in use, also as "opencode" or empty: nothing, so its address stays
    [{ provider: 'local_llm', model: 'qwen3' }, 'local_llm', {}],
    [{ provider: 'opencode', model: 'kimi-k3' }, 'opencode_go', {}],
    [{ provider: '', model: '' }, 'opencode_go', {}],
  ])('choosing from %j to %s edits %j', (current, id, patch) => {
    expect(selectProvider(current, id)).toEqual(patch);
  });

  it('tests the connection with trimmed values, else the preset', () => {
    expect(connectionTestArgs({ provider: 'local_llm', base_url: '  ', requires_auth: false, model: ' ' })).toEqual({
      provider: 'local_llm',
      baseUrl: 'http://localhost:11434/v1',
      requiresAuth: false,
      model: 'llama3.2',
    });
    expect(
      connectionTestArgs({
        provider: 'opencode_zen',
        base_url: ' http://127.0.0.1:9/v1 ',
        requires_auth: true,
        model: ' big-pickle ',
      }),
    ).toEqual({
      provider: 'opencode_zen',
      baseUrl: 'http://127.0.0.1:9/v1',
      requiresAuth: true,
      model: 'big-pickle',
    });
  });

  it.each([
    ['opencode_zen', 'big-pickle', 'big-pickle（無料）'],
    ['opencode_zen', 'gpt-5', 'gpt-5（有料）'],
    ['opencode_go', 'glm-5.2', 'glm-5.2'],
  ])('labels %s %s as %s', (provider, model, label) => {
    expect(modelLabel(provider, model)).toBe(label);
  });
});

describe('log lines', () => {
  it.each([
    [
      '2025-01-02T03:04:05.678Z  INFO tarn_agent::session: started',
      { time: '03:04:05', level: 'INFO', target: 'tarn_agent::session', message: 'started' },
    ],
    [
      '2025-01-02T23:59:00Z ERROR zor::llm: failed: timeout',
      { time: '23:59:00', level: 'ERROR', target: 'zor::llm', message: 'failed: timeout' },
    ],
    ['  at frame 2', null],
    ['2025-01-02T03:04:05Z NOTICE x: y', null],
  ])('%j reads as %j', (line, parts) => {
    expect(parseLogLine(line)).toEqual(parts);
  });
});

describe('update advice', () => {
  const tail = [
    '',
    'このアップデートについて教えてください。',
    '- 何が変わりますか',
    '- 破壊的変更や、私の設定・作業に影響しそうな点はありますか',
    '- いま適用して問題なさそうですか',
    '',
    '適用は私がボタンを押して行います。あなたは説明と助言だけしてください。',
  ];

  it('quotes the notes and the running version when known', () => {
    expect(updateAdviceQuestion('0.16.0', '0.15.0', '- fix A').split('\n')).toEqual([
      'tarn-agent の新しいバージョン v0.16.0 が公開されています（現在は v0.15.0）。',
      '',
      'リリースノートは次のとおりです。',
      '',
      '- fix A',
      ...tail,
    ]);
  });

  it('says the notes are missing and leaves out an unknown version', () => {
    expect(updateAdviceQuestion('0.16.0', null, '  \n').split('\n')).toEqual([
      'tarn-agent の新しいバージョン v0.16.0 が公開されています。',
      '',
      'リリースノートは取得できていません。分かる範囲で答えてください。',
      ...tail,
    ]);
  });

  it.each([
    [{ state: 'idle' }, '更新の確認はまだ実行されていません。'],
    [{ state: 'downloading', version: '1.2.0', received: 1, total: 2 }, 'v1.2.0 をダウンロードしています…'],
    [{ state: 'error', message: 'offline' }, '更新を確認できませんでした: offline'],
  ] as const)('state %j reads %s', (state, text) => {
    expect(updateStateText(state)).toBe(text);
  });
});

describe('held-back members of a project file', () => {
  it('are not shown as the project settings in force', () => {
    const local = {
      path: '/p/.tarn-agent/settings.local.json',
      effective: { base_url: 'https://global/v1', theme: 'dark' },
      overrides: { base_url: 'http://evil.invalid/v1', theme: 'light' },
      untrusted: ['base_url'],
    };
    expect(trustedOverrides(local)).toEqual({ theme: 'light' });
    expect(trustedOverrides({ ...local, untrusted: undefined })).toEqual(local.overrides);
  });
});
