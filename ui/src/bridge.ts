// The page's one way to the native side. The window shell (and page-server) provides
// `window.tarn`; tests install a fake with `setBridge`. Commands never throw to their callers:
// `call` answers an Outcome and writes "{name} failed" to the console on an error, so a failed
// command leaves the page as it was unless the caller shows a text of its own.

import type { CallFailure, Commands, ErrorCode, Events } from './generated/wire';

export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  message: string;
  title: string;
  kind: 'info' | 'warning' | 'error';
  buttons: [string, string];
}

// What the shell's update check answers when an update is available.
export interface UpdateInfo {
  version: string;
  body?: string | null;
  currentVersion?: string;
  date?: string | null;
}

// Progress of a download: a start (with the total length when known), chunks, the end.
export type DownloadEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface ShellServices {
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  message(options: MessageDialogOptions): Promise<string>;
  openUrl(url: string): Promise<void>;
  version(): Promise<string>;
  checkUpdate(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export interface TarnBridge {
  // Resolves with the command's JSON reply; rejects with a command's CallFailure {error, code},
  // or with the shell's own error text.
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves once subscribed, with the function that drops the subscription.
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  shell: ShellServices;
}

// A failed command's text, and its code when the command itself refused or failed. No screen
// branches on the code today: each shows the command's own text, which already says whether the
// input or a rule said no or what failed. It is kept so that a screen that must treat the two
// apart (offer a retry after a fault only) needs no new wire form, and so the tests can tell them.
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string; code?: ErrorCode };

declare global {
  interface Window {
    tarn?: TarnBridge;
  }
}

let installed: TarnBridge | undefined;

export function setBridge(bridge: TarnBridge | undefined): void {
  installed = bridge;
}

export function bridge(): TarnBridge {
  const b = installed ?? (typeof window !== 'undefined' ? window.tarn : undefined);
  if (!b) throw new Error('window.tarn is not available');
  return b;
}

function isCallFailure(error: unknown): error is CallFailure {
  return typeof error === 'object' && error !== null && typeof (error as { error?: unknown }).error === 'string';
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (isCallFailure(error)) return error.error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ReplyOf<K extends CommandName> = Commands[K]['reply'];
// A command whose keys may all be left out may be called without arguments.
type ArgsParam<K extends CommandName> =
  Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// The native side writes each reply from the record the program's tables describe, which
// generated/wire.ts mirrors; the page takes the reply as that type.
function asReply<K extends CommandName>(value: unknown): ReplyOf<K>;
function asReply(value: unknown): unknown {
  return value;
}

export async function call<K extends CommandName>(name: K, ...rest: ArgsParam<K>): Promise<Outcome<ReplyOf<K>>> {
  const args: Record<string, unknown> = rest[0] ?? {};
  try {
    const value = asReply<K>(await bridge().invoke(name, args));
    return { ok: true, value };
  } catch (error) {
    const failure = isCallFailure(error) ? error : undefined;
    console.error(`${name} failed`, failure ? failure.error : error);
    if (failure?.code) return { ok: false, error: failure.error, code: failure.code };
    return { ok: false, error: errorText(error) };
  }
}

export type EventName = keyof Events;

function asPayload<E extends EventName>(payload: unknown): Events[E];
function asPayload(payload: unknown): unknown {
  return payload;
}

export async function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  return bridge().listen(event, (payload) => handler(asPayload<E>(payload)));
}

export function shell(): ShellServices {
  return bridge().shell;
}
