// Scheduled tasks: the form's checks, the run time of a one-time task, the cron expression
// built from the form, and the text a schedule reads as.
import type { ArgsOf } from '../bridge';
import type { TaskView } from '../store/types';

export const kWeekdays = [
  ['SUN', '日'],
  ['MON', '月'],
  ['TUE', '火'],
  ['WED', '水'],
  ['THU', '木'],
  ['FRI', '金'],
  ['SAT', '土'],
] as const;

export type Repeat = 'once' | 'hourly' | 'daily' | 'weekly';
export type TaskKind = 'prompt' | 'tool';

export interface TaskFormValues {
  title: string;
  kind: TaskKind;
  repeat: Repeat;
  weekday: string;
  runAt: string; // the local date and time field
  time: string; // the time field
  cwd: string;
  payload: string;
}

export const emptyTaskForm = (): TaskFormValues => ({
  title: '',
  kind: 'prompt',
  repeat: 'once',
  weekday: 'MON',
  runAt: '',
  time: '09:00',
  cwd: '',
  payload: '',
});

const pad2 = (n: number | string): string => String(n).padStart(2, '0');

function offsetText(minutesEast: number): string {
  const sign = minutesEast < 0 ? '-' : '+';
  const m = Math.abs(minutesEast);
  return `${sign}${pad2(Math.floor(m / 60))}:${pad2(m % 60)}`;
}

// "YYYY-MM-DDTHH:MM[:SS]" in local time with the UTC offset in force at that date and time
// (not at the present moment, which may lie on the other side of a daylight-saving change).
export function runAtWithOffset(field: string): string | null {
  const text = field.trim();
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? '0'].map(Number);
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return null;
  const local = new Date(y, mo - 1, d, h, mi, s);
  if (
    Number.isNaN(local.getTime()) ||
    local.getFullYear() !== y ||
    local.getMonth() !== mo - 1 ||
    local.getDate() !== d
  ) {
    return null;
  }
  const withSeconds = text.length === 16 ? `${text}:00` : text;
  return withSeconds + offsetText(-local.getTimezoneOffset());
}

export function buildCron(repeat: Exclude<Repeat, 'once'>, time: string, weekday: string): string {
  const m = /^(\d{1,2}):(\d{1,2})$/.exec(time.trim());
  const hour = m ? Math.min(23, Number(m[1])) : 0;
  const minute = m ? Math.min(59, Number(m[2])) : 0;
  if (repeat === 'hourly') return `0 ${minute} * * * *`;
  if (repeat === 'daily') return `0 ${minute} ${hour} * * *`;
  return `0 ${minute} ${hour} * * ${weekday}`;
}

// The first failing check of the form, or null when it may be sent.
export function taskFormError(f: TaskFormValues): string | null {
  if (f.title.trim() === '') return 'タスク名を入力してください';
  if (f.payload.trim() === '') {
    return f.kind === 'tool' ? '実行するツール（JSON）を入力してください' : 'プロンプトを入力してください';
  }
  if (f.repeat === 'once' && runAtWithOffset(f.runAt) === null) return '実行時刻を選んでください';
  return null;
}

// The arguments of `create_task` for a form that passed its checks.
export function createTaskArgs(f: TaskFormValues, projectId: string | null): ArgsOf<'create_task'> {
  const once = f.repeat === 'once';
  return {
    title: f.title,
    kind: f.kind,
    payload: f.payload,
    schedule: once ? 'once' : 'cron',
    // taskFormError refuses a once task without a readable time before this is sent.
    runAt: once ? (runAtWithOffset(f.runAt) ?? '') : '',
    cwd: f.cwd,
    projectId,
    fromConvId: null,
    cron: once ? '' : buildCron(f.repeat as Exclude<Repeat, 'once'>, f.time, f.weekday),
  };
}

const isNumber = (field: string): boolean => /^\d{1,2}$/.test(field);

export function cronText(cron: string): string {
  const f = cron.trim().split(/\s+/);
  if (f.length !== 6 || f[0] !== '0' || f[3] !== '*' || f[4] !== '*') return cron;
  const [, minute, hour, , , day] = f;
  // Only plain numbers read as a time; steps, ranges and lists are shown as written.
  if (!isNumber(minute)) return cron;
  if (hour === '*') return `毎時 ${pad2(minute)} 分`;
  if (!isNumber(hour)) return cron;
  const time = `${pad2(hour)}:${pad2(minute)}`;
  const weekday = kWeekdays.find(([code]) => code === day.toUpperCase());
  if (weekday) return `毎週${weekday[1]} ${time}`;
  if (day === '*') return `毎日 ${time}`;
  return cron;
}

export function scheduleText(task: Pick<TaskView, 'schedule' | 'run_at' | 'cron'>): string {
  if (task.schedule !== 'cron') return task.run_at ? `${task.run_at} に 1 回` : '予定なし';
  return cronText(task.cron ?? '');
}
