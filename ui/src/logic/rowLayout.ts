// Where each row of a long list sits, for a list that draws only the rows near its view: the
// heights measured so far by row key, an estimate for the rows never drawn (the mean of the
// measured rows of the same kind), and the rows a view needs. Offsets count each row with the
// gap that follows it, as a flex column with `gap` lays them out.

export interface RowRange {
  start: number;
  end: number;
}

const kDefaultEstimate: Record<string, number> = { user: 44, assistant: 140, tool: 26, error: 44 };
const kFallbackEstimate = 60;

export class RowLayout<T> {
  private rows: readonly T[] = [];
  private readonly index = new Map<string, number>();
  private readonly measured = new Map<string, number>();
  private readonly sums = new Map<string, { total: number; count: number }>();
  // The estimate each kind's unmeasured rows count with now.
  private readonly applied = new Map<string, number>();
  private heights = new Float64Array(0);
  private isMeasured = new Uint8Array(0);
  private offsets = new Float64Array(1);
  // offsets[0..validTo] are up to date.
  private validTo = 0;
  private gapPx = 0;

  // `keyOf` names a row for as long as it lives; `kindOf` groups rows of like height.
  constructor(
    private readonly keyOf: (row: T) => string,
    private readonly kindOf: (row: T) => string,
  ) {}

  setRows(rows: readonly T[]): void {
    if (rows === this.rows) return;
    const old = this.rows;
    const n = rows.length;
    // A message appended (the common change) keeps every row before it.
    const appended = n >= old.length && old.length > 0 && rows[old.length - 1] === old[old.length - 1];
    const from = appended ? old.length : 0;
    if (!appended) this.index.clear();
    if (this.heights.length < n || !appended) {
      const heights = new Float64Array(Math.max(n, 16) * (appended ? 2 : 1));
      const flags = new Uint8Array(heights.length);
      const offsets = new Float64Array(heights.length + 1);
      if (appended) {
        heights.set(this.heights.subarray(0, from));
        flags.set(this.isMeasured.subarray(0, from));
        offsets.set(this.offsets.subarray(0, from + 1));
      }
      this.heights = heights;
      this.isMeasured = flags;
      this.offsets = offsets;
    }
    for (let i = from; i < n; i++) {
      const row = rows[i];
      const key = this.keyOf(row);
      this.index.set(key, i);
      const h = this.measured.get(key);
      this.heights[i] = h ?? this.estimateFor(this.kindOf(row));
      this.isMeasured[i] = h === undefined ? 0 : 1;
    }
    this.rows = rows;
    this.validTo = Math.min(this.validTo, from);
  }

  indexOf(key: string): number | undefined {
    return this.index.get(key);
  }

  row(i: number): T {
    return this.rows[i];
  }

  get count(): number {
    return this.rows.length;
  }

  get gap(): number {
    return this.gapPx;
  }

  setGap(gap: number): void {
    if (gap === this.gapPx) return;
    this.gapPx = gap;
    this.validTo = 0;
  }

  // Records a drawn row's height; answers whether it differs from what the layout assumed.
  measure(key: string, height: number): boolean {
    const at = this.index.get(key);
    if (at === undefined) return false;
    const old = this.measured.get(key);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    const kind = this.kindOf(this.rows[at]);
    const sum = this.sums.get(kind) ?? { total: 0, count: 0 };
    if (old !== undefined) sum.total -= old;
    else sum.count += 1;
    sum.total += height;
    this.sums.set(kind, sum);
    this.measured.set(key, height);
    this.heights[at] = height;
    this.isMeasured[at] = 1;
    this.validTo = Math.min(this.validTo, at);
    // Once the measured mean leaves the estimate far behind, the unmeasured rows follow it.
    const applied = this.applied.get(kind);
    const mean = sum.total / sum.count;
    if (applied === undefined || Math.abs(mean - applied) > 0.2 * applied) this.applyEstimate(kind, mean);
    return true;
  }

  heightMeasured(key: string): number | undefined {
    return this.measured.get(key);
  }

  // After a change of width every height not drawn now is stale; those rows fall back to the
  // estimate until they are drawn again.
  forgetExcept(keep: ReadonlySet<string>): void {
    for (const [key] of this.measured) if (!keep.has(key)) this.measured.delete(key);
    this.sums.clear();
    for (const [key, height] of this.measured) {
      const at = this.index.get(key);
      const kind = at === undefined ? '' : this.kindOf(this.rows[at]);
      const sum = this.sums.get(kind) ?? { total: 0, count: 0 };
      sum.total += height;
      sum.count += 1;
      this.sums.set(kind, sum);
    }
    this.applied.clear();
    for (let i = 0; i < this.rows.length; i++) {
      const h = this.measured.get(this.keyOf(this.rows[i]));
      this.heights[i] = h ?? this.estimateFor(this.kindOf(this.rows[i]));
      this.isMeasured[i] = h === undefined ? 0 : 1;
    }
    this.validTo = 0;
  }

  private estimateFor(kind: string): number {
    let e = this.applied.get(kind);
    if (e === undefined) {
      const sum = this.sums.get(kind);
      e = sum && sum.count > 0 ? sum.total / sum.count : (kDefaultEstimate[kind] ?? kFallbackEstimate);
      this.applied.set(kind, e);
    }
    return e;
  }

  private applyEstimate(kind: string, estimate: number): void {
    this.applied.set(kind, estimate);
    for (let i = 0; i < this.rows.length; i++) {
      if (!this.isMeasured[i] && this.kindOf(this.rows[i]) === kind) this.heights[i] = estimate;
    }
    this.validTo = 0;
  }

  heightOf(i: number): number {
    return this.heights[i];
  }

  private build(upTo: number): void {
    if (upTo <= this.validTo) return;
    let y = this.offsets[this.validTo];
    for (let i = this.validTo; i < upTo; i++) {
      y += this.heights[i] + this.gapPx;
      this.offsets[i + 1] = y;
    }
    this.validTo = upTo;
  }

  // The top of row i (i = count: the end of the last row's gap).
  offsetOf(i: number): number {
    const at = Math.max(0, Math.min(i, this.rows.length));
    this.build(at);
    return this.offsets[at];
  }

  total(): number {
    return this.offsetOf(this.rows.length);
  }

  // The row whose extent (with its gap) holds y; 0 above the list, count - 1 below it.
  indexAt(y: number): number {
    const n = this.rows.length;
    if (n === 0) return 0;
    this.build(n);
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid + 1] > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // The rows that meet [top, bottom].
  rangeFor(top: number, bottom: number): RowRange {
    const n = this.rows.length;
    if (n === 0) return { start: 0, end: 0 };
    const start = this.indexAt(Math.max(0, top));
    const end = Math.min(n, this.indexAt(bottom) + 1);
    return { start, end: Math.max(end, start + 1) };
  }
}

// Whether the drawn range still covers what a view needs.
export function covers(drawn: RowRange, needed: RowRange): boolean {
  return drawn.start <= needed.start && drawn.end >= needed.end;
}
