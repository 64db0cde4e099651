// A scripted stand-in for window.tarn: answers commands from a table and records the calls.
import type { ShellServices, TarnBridge } from '../src/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends TarnBridge {
  calls: { name: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown): void;
}

export function fakeBridge(handlers: Record<string, Handler>, shell: Partial<ShellServices> = {}): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: FakeBridge['calls'] = [];
  return {
    calls,
    async invoke(name, args = {}) {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h(args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    shell: {
      openDialog: async () => null,
      message: async () => '',
      openUrl: async () => {},
      version: async () => '0.15.0',
      checkUpdate: async () => null,
      downloadAndInstall: async () => {},
      restart: async () => {},
      ...shell,
    },
  };
}
