// page-server's credential store, over plain HTTP: node secret_service.mjs PAGE_SERVER. Run
// inside a private session bus whose keyring holds the key "opencode" (run_secret_service.sh):
// with --secret-service the application sees that key and clearing it removes it from the
// keyring; without the option the in-memory store knows nothing of it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';

const server = process.argv[2];
assert.ok(server, 'usage: node secret_service.mjs PAGE_SERVER');

async function withServer(args, body) {
  const data = mkdtempSync(join(tmpdir(), 'page-server-secrets-'));
  const child = spawn(server, [...args, '--data', data], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  try {
    const url = await new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error(`page-server exited with ${code}`)));
      createInterface({ input: child.stdout }).once('line', resolve);
    });
    const origin = new URL(url).origin;
    const cookie = (await fetch(url)).headers.get('set-cookie').split(';')[0];
    const call = async (name, args = {}) => {
      const res = await fetch(`${origin}/__tarn/call`, {
        method: 'POST', body: JSON.stringify({ name, args }), headers: { Cookie: cookie, Origin: origin },
      });
      assert.equal(res.status, 200);
      return JSON.parse(await res.text());
    };
    await body(call);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    rmSync(data, { recursive: true, force: true });
  }
}

await withServer([], async (call) => {
  assert.deepEqual(await call('api_key_registered'), { ok: false });
});
await withServer(['--secret-service'], async (call) => {
  assert.deepEqual(await call('api_key_registered'), { ok: true });
  assert.deepEqual(await call('clear_api_key'), { ok: null });
  assert.deepEqual(await call('api_key_registered'), { ok: false });
});
console.log('page-server secret service test: ok');
