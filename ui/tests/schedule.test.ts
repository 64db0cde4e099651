declare const process: { env: Record<string, string | undefined> };
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildCron,
  createTaskArgs,
  cronText,
  emptyTaskForm,
  runAtWithOffset,
  scheduleText,
  taskFormError,
} from '../src/logic/schedule';
import { skipsApproval, taskTools, toolsWithTicks } from '../src/components/tasks/TaskSettingsPanel';

describe('cron built from the form', () => {
  it.each([
    ['daily', '07:05', 'MON', '0 5 7 * * *'],
    ['hourly', '09:30', 'MON', '0 30 * * * *'],
    ['weekly', '18:00', 'FRI', '0 0 18 * * FRI'],
    ['daily', '25:99', 'MON', '0 59 23 * * *'],
    ['daily', ' 7:5 ', 'MON', '0 5 7 * * *'],
    ['daily', 'soon', 'MON', '0 0 0 * * *'],
    ['daily', '123:00', 'MON', '0 0 0 * * *'],
    ['daily', '', 'MON', '0 0 0 * * *'],
  ] as const)('%s %j → %s', (repeat, time, day, cron) => {
    expect(buildCron(repeat, time, day)).toBe(cron);
  });
});

describe('schedule read back', () => {
  it.each([
    ['0 5 7 * * *', '毎日 07:05'],
    ['0 30 * * * *', '毎時 30 分'],
    ['0 0 18 * * FRI', '毎週金 18:00'],
    ['0 0 18 * * fri', '毎週金 18:00'],
    ['0  5   7 * * SUN', '毎週日 07:05'],
    ['0 30 9 * * MON-FRI', '0 30 9 * * MON-FRI'],
    ['*/5 * * * * *', '*/5 * * * * *'],
    ['0 0 */2 * * *', '0 0 */2 * * *'],
    ['0 */5 * * * *', '0 */5 * * * *'],
    ['0 5 7 1 * *', '0 5 7 1 * *'],
    ['5 7 * * *', '5 7 * * *'],
  ])('%j → %j', (cron, text) => expect(cronText(cron)).toBe(text));

  it.each([
    [{ schedule: 'once', run_at: '2026-03-01T09:30:00+09:00', cron: null }, '2026-03-01T09:30:00+09:00 に 1 回'],
    [{ schedule: 'once', run_at: null, cron: null }, '予定なし'],
    [{ schedule: 'cron', run_at: null, cron: '0 5 7 * * *' }, '毎日 07:05'],
  ])('%j', (task, text) => expect(scheduleText(task)).toBe(text));
});

describe('run time of a one-time task', () => {
  const tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = tz;
    vi.useRealTimers();
  });

  it.each([
    ['Asia/Tokyo', '2026-03-01T09:30', '2026-03-01T09:30:00+09:00'],
    ['Asia/Tokyo', ' 2026-03-01T09:30:15 ', '2026-03-01T09:30:15+09:00'],
    ['UTC', '2026-03-01T09:30', '2026-03-01T09:30:00+00:00'],
    ['America/St_Johns', '2026-01-10T08:00', '2026-01-10T08:00:00-03:30'],
    ['Asia/Tokyo', '', null],
    ['Asia/Tokyo', '2026-02-30T09:30', null],
    ['Asia/Tokyo', '2026-03-01 09:30', null],
    ['Asia/Tokyo', '2026-03-01T24:00', null],
  ])('%s %j → %j', (zone, field, want) => {
    process.env.TZ = zone;
    expect(runAtWithOffset(field)).toBe(want);
  });

  it('takes the offset of the chosen date, not of today', () => {
    process.env.TZ = 'Europe/Berlin';
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-15T12:00:00Z'));
    expect(runAtWithOffset('2026-07-01T09:00')).toBe('2026-07-01T09:00:00+02:00');
    expect(runAtWithOffset('2026-12-01T09:00')).toBe('2026-12-01T09:00:00+01:00');
  });
});

describe('task form', () => {
  const form = (patch: Partial<ReturnType<typeof emptyTaskForm>>) => ({ ...emptyTaskForm(), ...patch });

  it.each([
    [{}, 'タスク名を入力してください'],
    [{ title: ' ', kind: 'tool' as const }, 'タスク名を入力してください'],
    [{ title: 't', kind: 'tool' as const, payload: '  ' }, '実行するツール（JSON）を入力してください'],
    [{ title: 't', payload: '' }, 'プロンプトを入力してください'],
    [{ title: 't', payload: 'p', repeat: 'once' as const, runAt: '' }, '実行時刻を選んでください'],
    [{ title: 't', payload: 'p', repeat: 'daily' as const, runAt: '' }, null],
    [{ title: 't', payload: 'p', runAt: '2026-03-01T09:30' }, null],
  ])('%j → %j', (patch, error) => expect(taskFormError(form(patch))).toBe(error));

  it('sends a cron task with an empty run time and a once task with an empty cron', () => {
    process.env.TZ = 'Asia/Tokyo';
    expect(
      createTaskArgs(form({ title: ' T ', payload: 'p', repeat: 'weekly', weekday: 'FRI', time: '18:00' }), 'p1'),
    ).toEqual({
      title: ' T ',
      kind: 'prompt',
      payload: 'p',
      schedule: 'cron',
      runAt: '',
      cwd: '',
      projectId: 'p1',
      fromConvId: null,
      cron: '0 0 18 * * FRI',
    });
    expect(
      createTaskArgs(form({ title: 'T', payload: 'p', runAt: '2026-03-01T09:30', cwd: '/w' }), null),
    ).toMatchObject({
      schedule: 'once',
      runAt: '2026-03-01T09:30:00+09:00',
      cron: '',
      cwd: '/w',
    });
  });
});

describe('task tool settings', () => {
  const builtin = [
    { name: 'read_file', description: 'r', default_skip_approval: true },
    { name: 'exec', description: 'e', default_skip_approval: false },
  ];
  const effective = { tools: [{ name: 'read_file', skip_approval: true }] } as never;

  it('reads the task own list when it has one, else the effective one', () => {
    expect(skipsApproval(taskTools({ overrides: {}, effective, path: '' }), 'read_file')).toBe(true);
    const own = taskTools({ overrides: { tools: [{ name: 'exec', skip_approval: true }] }, effective, path: '' });
    expect([skipsApproval(own, 'read_file'), skipsApproval(own, 'exec')]).toEqual([false, true]);
  });

  it('writes every built-in tool, only the ticked ones skipping approval', () => {
    expect(toolsWithTicks(builtin, new Set(['exec']))).toEqual([
      { name: 'read_file', description: 'r', skip_approval: false },
      { name: 'exec', description: 'e', skip_approval: true },
    ]);
  });
});
