// Streams a long answer into the built page as chat:token events. Two modes, run after
// `npm run build` in ui/ (UI_DIST=DIR serves another build of the page, to compare):
//   node bench/ui_stream_bench.mjs [tokens]
//     what each block of 1,000 tokens costs (event, store, Markdown and layout, until the page
//     is idle again), each token followed by a forced layout;
//   node bench/ui_stream_bench.mjs frames [bytes] [delta chars] [limit seconds]
//     1 MiB (by default) in pieces of 16 characters, each its own task as the window's script
//     calls are, the page drawing on its own frames; counts the frames and those over 50 ms
//     while it streams, and stops early at the limit (120 s) to report how far it got;
//   node bench/ui_stream_bench.mjs opened [bytes]
//     a stored conversation whose answer is 1 MiB (by default) of the same documents, opened
//     in a fresh page: from the click on it to its answer's last heading shown, two frames on.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  launch,
  openApp,
  startServer,
  callsOf,
  emit,
} from "../ui/e2e/harness.mjs";

const framesMode = process.argv[2] === "frames";
const openedMode = process.argv[2] === "opened";
const total = framesMode || openedMode ? 0 : Number(process.argv[2] ?? 20000);
const here = dirname(fileURLToPath(import.meta.url));
const dist = process.env.UI_DIST;

// Token-sized pieces of real Markdown: this repository's own documents, repeated as needed.
function tokens(n) {
  const text = ["README.md", "ui/README.md", "bench/README.md"]
    .map((f) => readFileSync(join(here, "..", f), "utf8"))
    .join("\n\n");
  const pieces = text.match(/\s*\S{1,4}|\s+/g);
  const out = [];
  while (out.length < n) out.push(...pieces);
  return out.slice(0, n);
}

// The documents repeated to `bytes` characters, in pieces of `size`.
function deltas(bytes, size) {
  const text = ["README.md", "ui/README.md", "bench/README.md"]
    .map((f) => readFileSync(join(here, "..", f), "utf8"))
    .join("\n\n");
  let whole = "";
  while (whole.length < bytes) whole += `${text}\n\n`;
  whole = whole.slice(0, bytes);
  const out = [];
  for (let i = 0; i < whole.length; i += size)
    out.push(whole.slice(i, i + size));
  return out;
}

// Frames while the answer streams, measured by a requestAnimationFrame loop in the page.
async function streamFrames(page, convId, list, limitMs) {
  return page.evaluate(
    async ([convId, list, limitMs]) => {
      const channel = new MessageChannel();
      const nextTask = () =>
        new Promise((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      const frames = [];
      let running = true;
      let last = 0;
      const tick = (t) => {
        if (last) frames.push(t - last);
        last = t;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await new Promise((r) =>
        requestAnimationFrame(() => requestAnimationFrame(r)),
      );
      const start = performance.now();
      let sent = 0;
      let chars = 0;
      let handlerMs = 0;
      for (; sent < list.length; sent++) {
        if (performance.now() - start > limitMs) break;
        const before = performance.now();
        window.__fake.emit("chat:token", {
          conv_id: convId,
          delta: list[sent],
        });
        handlerMs += performance.now() - before;
        chars += list[sent].length;
        await nextTask();
      }
      // The last text on screen: two frames after the last token.
      await new Promise((r) =>
        requestAnimationFrame(() => requestAnimationFrame(r)),
      );
      const streamMs = performance.now() - start;
      running = false;
      const streamed = frames.slice();
      const doneStart = performance.now();
      window.__fake.emit("chat:done", { conv_id: convId, usage: null });
      await new Promise((r) =>
        requestAnimationFrame(() => requestAnimationFrame(r)),
      );
      const doneMs = performance.now() - doneStart;
      return { sent, chars, streamMs, frames: streamed, doneMs, handlerMs };
    },
    [convId, list, limitMs],
  );
}

const served = await startServer(...(dist ? [dist] : []));
const browser = await launch();
try {
  if (openedMode) await openedRun();
  else await streamRun();
} finally {
  await browser.close();
  served.server.close();
}

async function streamRun() {
  const { page } = await openApp(browser, served.url);
  await page.locator(".composer textarea").fill("bench");
  await page.locator(".composer textarea").press("Enter");
  const [turn] = await callsOf(page, "start_turn");
  await emit(page, "session:accepted", { conv_id: turn.convId });
  if (framesMode) await framesRun(page, turn.convId);
  else await blocksRun(page, turn.convId);
}

async function openedRun() {
  const bytes = Number(process.argv[3] ?? 1048576);
  const answer = `${deltas(bytes, bytes).join("")}\n\n## 最後の見出し\n`;
  const seed = {
    content: `(${(text) => {
      window.__fake.db.conversations.push({
        id: "01BIG",
        title: "big",
        project_id: null,
        forked_from: null,
        archived_at: null,
        updated_at: "",
      });
      window.__fake.db.chats = {
        "01BIG": [
          { id: "u1", author: "user", text: "q" },
          { id: "a1", author: "assistant", text, model: "m" },
        ],
      };
    }})(${JSON.stringify(answer)});`,
  };
  const { page } = await openApp(browser, served.url, seed);
  await page
    .locator(".session-list")
    .getByText("big", { exact: true })
    .waitFor();
  const start = Date.now();
  await page.getByText("big", { exact: true }).click();
  await page.locator(".message-list h2", { hasText: "最後の見出し" }).waitFor();
  await page.evaluate(
    () =>
      new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
  );
  console.log(`page: ${dist ?? "ui/dist"}`);
  console.log(
    `opened a ${bytes}-character answer: ${Date.now() - start} ms to its last heading, two frames on`,
  );
}

async function framesRun(page, convId) {
  const bytes = Number(process.argv[3] ?? 1048576);
  const size = Number(process.argv[4] ?? 16);
  const limit = Number(process.argv[5] ?? 120);
  const list = deltas(bytes, size);
  const r = await streamFrames(page, convId, list, limit * 1000);
  const sorted = [...r.frames].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const over = r.frames.filter((f) => f > 50).length;
  console.log(`page: ${dist ?? "ui/dist"}`);
  console.log(
    `streamed: ${r.chars} of ${bytes} characters (${r.sent} of ${list.length} pieces of ${size}) in ${(r.streamMs / 1000).toFixed(2)} s${r.sent < list.length ? ` (stopped at the ${limit} s limit)` : ""}`,
  );
  console.log(
    `frames: ${r.frames.length}, over 50 ms: ${over}; p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, longest ${sorted[sorted.length - 1]?.toFixed(0) ?? 0} ms`,
  );
  const perPiece = (r.handlerMs * 1000) / Math.max(1, r.sent);
  console.log(
    `in the chat:token handlers: ${(r.handlerMs / 1000).toFixed(2)} s (${perPiece.toFixed(0)} µs a piece)`,
  );
  console.log(`chat:done to its second frame: ${r.doneMs.toFixed(0)} ms`);
}

async function blocksRun(page, convId) {
  const blockMs = await page.evaluate(
    async ([convId, list]) => {
      const times = [];
      // A message-channel turn yields without the timers' 4 ms clamp.
      const channel = new MessageChannel();
      const yieldToPage = () =>
        new Promise((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      let start = performance.now();
      for (let i = 0; i < list.length; i++) {
        window.__fake.emit("chat:token", { conv_id: convId, delta: list[i] });
        // Let the view library render, then force layout, as a real frame would.
        await yieldToPage();
        void document.body.offsetHeight;
        if ((i + 1) % 1000 === 0) {
          const now = performance.now();
          times.push(now - start);
          start = now;
        }
      }
      return times;
    },
    [convId, tokens(total)],
  );
  const first = blockMs[0];
  const last = blockMs[blockMs.length - 1];
  console.log(`tokens: ${total}`);
  console.log(
    `per 1,000 tokens (ms): ${blockMs.map((t) => t.toFixed(0)).join(" ")}`,
  );
  console.log(
    `first 1,000: ${first.toFixed(0)} ms, last 1,000: ${last.toFixed(0)} ms, ratio ${(last / first).toFixed(2)}`,
  );
}
