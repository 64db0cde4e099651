import { describe, expect, it } from 'vitest';
import { approvalText } from '../src/logic/approval';
import { releaseSection } from '../src/logic/releaseNotes';
import { lastSegment, toolLabel } from '../src/logic/tools';

describe('approval card text', () => {
  const a31 = 'a'.repeat(31);
  it.each([
    ['write_file', { path: '/p', content: 'あいう' }, 'ファイル書き込み', '/p', '3 文字を書き込み'],
    ['edit_file', { path: '/p', old_text: a31, new_text: 'b' }, 'ファイル編集', '/p', `${'a'.repeat(30)}… → b`],
    ['edit_file', { path: '/p', old_text: 'a'.repeat(30), new_text: '' }, 'ファイル編集', '/p', `${'a'.repeat(30)} → `],
    ['create_dir', { path: '/d' }, 'フォルダ作成', '/d', 'フォルダを作成'],
    ['delete_path', { path: '/d' }, '削除', '/d', '削除（フォルダは中身ごと）'],
    ['move_path', { from: '/a', to: '/b' }, '移動・リネーム', '', '/a → /b'],
    ['exec', { program: 'git', args: ['pull', 3, '--rebase'], cwd: '/w' }, 'コマンド実行', '/w', 'git pull --rebase'],
    ['exec_sql', { path: 'db', sql: 'x'.repeat(201) }, 'データベース書き換え', 'db', `${'x'.repeat(200)}…`],
    ['other_tool', '{"path":"/q"}', 'other_tool', '/q', ''],
    ['exec', '[1,2]', 'コマンド実行', '', '[1,2]'],
    ['exec', 'not json', 'コマンド実行', '', 'not json'],
  ])('%s %j', (name, args, label, path, detail) => {
    expect(approvalText(name, args)).toMatchObject({ label, path, detail });
  });

  it('keeps the whole arguments, re-indented', () => {
    expect(approvalText('write_file', '{"path":"/p","content":"x"}').fullArgs).toBe(
      '{\n  "path": "/p",\n  "content": "x"\n}',
    );
  });

  it('cuts by characters, not UTF-16 units', () => {
    const emoji = '😀'.repeat(31);
    expect(approvalText('edit_file', { old_text: emoji, new_text: '' }).detail).toBe(`${'😀'.repeat(30)}… → `);
  });
});

describe('tool rows', () => {
  it.each([
    ['help', '📖 ヘルプを参照'],
    ['spawn_subagent', '🤖 サブエージェントに委任'],
    ['read_file', '🔧 read_file'],
  ])('%s', (name, label) => expect(toolLabel(name)).toBe(label));

  it.each([
    ['/a/b/c.txt', 'c.txt'],
    ['C:\\x\\y\\', 'y'],
    [null, '場所を開く'],
    ['/', '場所を開く'],
  ])('last segment of %s', (path, seg) => expect(lastSegment(path)).toBe(seg));
});

describe('release notes section', () => {
  const log = '# Changelog\n\n## [0.16.0] - 2026\n\n- new\n\n## [0.15.0]\n\n- older\n  \n## [0.14.0]\n- oldest\n';
  it.each([
    ['0.16.0', '- new'],
    ['0.15.0', '- older'],
    ['0.14.0', '- oldest'],
    ['0.13.0', ''],
  ])('%s', (version, section) => expect(releaseSection(log, version)).toBe(section));

  it('gives nothing for a heading with no lines under it', () => {
    expect(releaseSection('## [1.0]\n\n## [0.9]\n- x', '1.0')).toBe('');
  });
});
