// The page's reading of a streamed answer, alone in Node: 1 MiB of English (this repository's
// documents, as BM_StreamedAnswer streams them) and of Japanese Markdown (headings, paragraphs and
// numbered lists, as bench/store_corpus.h's japanese_markdown makes it) in deltas of 16 bytes,
// handed to the reader in batches of N deltas as the bubble takes them a draw at a time (a draw
// the reader left text unread in is followed by another, as the bubble asks for one), then the
// stored answer's groups taken from the reading (`markdownGroupSources`).
//   node bench/markdown_reader_bench.mjs [path/to/logic/markdown.ts ...]
// Each module given is bundled alone (ui/node_modules) and run in turn, rounds alternated; by
// default this tree's ui/src/logic/markdown.ts. A module of the older page (the line splitter:
// `rememberStreamedBlocks` beside `StreamSplitter` in streamSplit.ts) is read the way its
// bubble read it. Prints per text and batch: CPU of all the draws' reading, the longest single
// call, the stored answer's groups, and the calls (medians over the rounds; max of the longest);
// then per text the render of the stored answer's units one by one, markdown-it, highlight.js
// and KaTeX without the sanitizer (Node has no DOM for DOMPurify: it passes the HTML through).
import { readFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const uiModules = join(here, '..', 'ui', 'node_modules');
const { rolldown } = await import(pathToFileURL(join(uiModules, 'rolldown', 'dist', 'index.mjs')).href);

const kSize = 1 << 20;
const kDeltaBytes = 16;
const kBatches = [1, 64, 1024];
const kRounds = Number(process.env.ROUNDS ?? 5);

function english() {
  return ['README.md', 'ui/README.md', 'bench/README.md']
    .map((f) => readFileSync(join(here, '..', f), 'utf8'))
    .join('');
}

// A small seeded generator (the C++ one's mt19937 is not needed for the shape).
function rng(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

function japanese(size) {
  const kanji = [...'会議資料検索設定開発報告予算確認作成問題処理変更管制情運用計画品質分析結果対応連絡準備完了利経営技術調査業務方法時間場所社員顧客市統環境安全期限'];
  const n = kanji.length;
  const words = [];
  for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) if (i !== j) words.push(kanji[(i * 7 + j) % n] + kanji[(j * 5 + i) % n]);
  const sentences = ['私は学生です', '今日は会議があります', 'この資料を確認してください', 'エラーが発生しました'];
  const particles = ['は', 'が', 'を', 'に', 'で', 'の', 'と', 'も'];
  const pick = rng(20261218);
  const sentence = () => {
    let s = pick(4) === 0 ? `${sentences[pick(sentences.length)]}。` : '';
    for (let w = 0, m = 4 + pick(8); w < m; w++) s += words[pick(words.length)] + particles[pick(particles.length)];
    return `${s}です。`;
  };
  let text = '';
  for (let section = 1; Buffer.byteLength(text) < size; section++) {
    text += `## 第${section}節の${words[pick(words.length)]}\n\n`;
    for (let p = 0, m = 1 + pick(3); p < m; p++) {
      for (let k = 0, q = 2 + pick(4); k < q; k++) text += sentence();
      text += '\n\n';
    }
    for (let i = 1, m = pick(4); i <= m; i++) text += `${i}. ${sentence()}\n`;
    text += '\n';
  }
  return text;
}

// `size` bytes of `text` (repeated as needed) in deltas of about 16 bytes on whole characters.
function deltas(text, size) {
  const chars = [...text];
  const out = [];
  let piece = '';
  let bytes = 0;
  let sent = 0;
  for (let i = 0; sent < size; i = (i + 1) % chars.length) {
    piece += chars[i];
    bytes += Buffer.byteLength(chars[i]);
    if (bytes >= kDeltaBytes) {
      out.push(piece);
      sent += bytes;
      piece = '';
      bytes = 0;
    }
  }
  return out;
}

async function load(path) {
  const stub = join(mkdtempSync(join(tmpdir(), 'reader-purify-')), 'purify.mjs');
  writeFileSync(stub, 'export default { sanitize: (html) => html };\n');
  const bundle = await rolldown({
    input: path,
    platform: 'node',
    resolve: { modules: [uiModules], alias: { dompurify: stub } },
    logLevel: 'silent',
  });
  const dir = mkdtempSync(join(tmpdir(), 'reader-bench-'));
  await bundle.write({ dir, format: 'esm', entryFileNames: 'reader.mjs' });
  return import(pathToFileURL(join(dir, 'reader.mjs')).href);
}

// One streamed answer: its pieces, batched, through the module's reading, then its groups.
function stream(mod, pieces, batch, run) {
  const first = `Run ${run}\n\n`; // a text of its own, so no cache holds its groups
  const calls = [];
  const time = (f) => {
    const t = performance.now();
    const out = f();
    calls.push(performance.now() - t);
    return out;
  };
  let source = first;
  const store = { streamed: null };
  let streamedReader = null;
  if (mod.MarkdownReader) {
    const reader = new mod.MarkdownReader();
    store.streamed = reader;
    streamedReader = reader;
    time(() => reader.append(first));
    for (let i = 0; i < pieces.length; i += batch) {
      const added = batch === 1 ? pieces[i] : pieces.slice(i, i + batch).join('');
      source += added;
      time(() => reader.append(added));
      while (reader.unread) time(() => reader.append(''));
    }
  } else {
    const splitter = new mod.StreamSplitter();
    time(() => mod.rememberStreamedBlocks(splitter.append(first).blocks));
    for (let i = 0; i < pieces.length; i += batch) {
      const added = batch === 1 ? pieces[i] : pieces.slice(i, i + batch).join('');
      source += added;
      time(() => mod.rememberStreamedBlocks(splitter.append(added).blocks));
    }
  }
  const t = performance.now();
  const groups = mod.markdownGroupSources(source, store);
  const done = performance.now() - t;
  let total = 0;
  let longest = 0;
  for (const c of calls) {
    total += c;
    longest = Math.max(longest, c);
  }
  const parsed = streamedReader?.parsedChars;
  return { total, longest, done, calls: calls.length, units: groups ? groups.flat() : [], parsed };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const paths = process.argv.length > 2 ? process.argv.slice(2) : [join(here, '..', 'ui', 'src', 'logic', 'markdown.ts')];
const logic = paths.map((p) => resolve(p));
const mods = [];
for (const p of logic) {
  const dir = dirname(p);
  // The older page's splitter lives beside its markdown.ts; both are bundled into one module.
  const entry = join(mkdtempSync(join(tmpdir(), 'reader-entry-')), 'entry.ts');
  const old = (() => {
    try {
      readFileSync(join(dir, 'streamSplit.ts'));
      return true;
    } catch {
      return false;
    }
  })();
  writeFileSync(
    entry,
    `export * from ${JSON.stringify(p)};\n` + (old ? `export { StreamSplitter } from ${JSON.stringify(join(dir, 'streamSplit.ts'))};\n` : ''),
  );
  mods.push(await load(entry));
}

const texts = [
  ['English', deltas(english(), kSize)],
  ['Japanese', deltas(japanese(kSize + 4096), kSize)],
];
console.log(`rounds ${kRounds}, ${kSize} bytes in ${kDeltaBytes}-byte deltas`);
console.log('| text | deltas a draw | module | reading, all draws (ms) | longest call (med / max ms) | groups at the end (ms) | calls | units | parsed / text |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const [name, pieces] of texts) {
  for (const batch of kBatches) {
    const results = mods.map(() => []);
    for (let run = 0; run <= kRounds; run++) {
      mods.forEach((mod, m) => {
        const r = stream(mod, pieces, batch, run);
        if (run > 0) results[m].push(r); // the first round warms up
      });
    }
    results.forEach((rs, m) => {
      const f = (k) => median(rs.map((r) => r[k])).toFixed(1);
      const max = Math.max(...rs.map((r) => r.longest)).toFixed(1);
      console.log(`| ${name} | ${batch} | ${m} | ${f('total')} | ${f('longest')} / ${max} | ${f('done')} | ${rs[0].calls} | ${rs[0].units.length} | ${rs[0].parsed === undefined ? '-' : (rs[0].parsed / pieces.join('').length).toFixed(2)} |`);
    });
  }
}
// The stored answer's units rendered one by one, as its groups draw them (not cached).
console.log('| text | module | render of the units (med ms) | longest unit (med / max ms) | units |');
console.log('|---|---|---|---|---|');
for (const [name, pieces] of texts) {
  const units = stream(mods[0], pieces, 1024, 0).units;
  const results = mods.map(() => []);
  for (let run = 0; run <= kRounds; run++) {
    mods.forEach((mod, m) => {
      let longest = 0;
      const t = performance.now();
      for (const unit of units) {
        const u = performance.now();
        mod.renderMarkdown(unit);
        longest = Math.max(longest, performance.now() - u);
      }
      if (run > 0) results[m].push({ total: performance.now() - t, longest });
    });
  }
  results.forEach((rs, m) => {
    const f = (k) => median(rs.map((r) => r[k])).toFixed(1);
    const max = Math.max(...rs.map((r) => r.longest)).toFixed(1);
    console.log(`| ${name} | ${m} | ${f('total')} | ${f('longest')} / ${max} | ${units.length} |`);
  });
}
console.log(logic.map((p, m) => `module ${m}: ${p}`).join('\n'));
