// The wallet card's sparkline as one SVG path: the series spread evenly over the width, drawn
// against the scale shared by all cards, as a monotone cubic curve (it never overshoots between
// two months, so a flat stretch stays flat and a peak stays where the data has it).

export interface SparkBox {
  width: number;
  height: number;
  // Space kept free above and below the line.
  inset: number;
}

// The points in box coordinates: x evenly spaced, y with the scale's top at `inset`.
export function sparkPoints(series: number[], [min, max]: [number, number], box: SparkBox): [number, number][] {
  const span = max - min || 1;
  const step = series.length > 1 ? box.width / (series.length - 1) : 0;
  const usable = box.height - 2 * box.inset;
  return series.map((v, i) => [i * step, box.inset + (1 - (v - min) / span) * usable]);
}

// Tangents of a monotone curve through evenly spaced points (slope per step): zero where the
// series turns, never steeper than the neighbouring rises allow.
function tangents(ys: number[]): number[] {
  const n = ys.length;
  const d = ys.slice(1).map((y, i) => y - ys[i]!);
  const m = new Array<number>(n).fill(0);
  for (let i = 1; i < n - 1; i++) {
    const a = d[i - 1]!;
    const b = d[i]!;
    if (a === 0 || b === 0 || Math.sign(a) !== Math.sign(b)) continue;
    m[i] = Math.sign(a) * Math.min(Math.abs(a), Math.abs(b), Math.abs(a + b) / 4) * 2;
  }
  if (n >= 2) {
    m[0] = n > 2 ? (3 * d[0]! - m[1]!) / 2 : d[0]!;
    m[n - 1] = n > 2 ? (3 * d[n - 2]! - m[n - 2]!) / 2 : d[n - 2]!;
  }
  return m;
}

function fixed(v: number): string {
  return Number(v.toFixed(2)).toString();
}

// The path's "d" text; empty for fewer than two points.
export function sparkPath(series: number[], scale: [number, number], box: SparkBox): string {
  if (series.length < 2) return "";
  const pts = sparkPoints(series, scale, box);
  const m = tangents(pts.map(([, y]) => y));
  const third = pts[1]![0] / 3;
  let d = `M${fixed(pts[0]![0])},${fixed(pts[0]![1])}`;
  for (let i = 0; i < pts.length - 1; i++) {
    const [x0, y0] = pts[i]!;
    const [x1, y1] = pts[i + 1]!;
    d += `C${fixed(x0 + third)},${fixed(y0 + m[i]! / 3)},${fixed(x1 - third)},${fixed(y1 - m[i + 1]! / 3)},${fixed(x1)},${fixed(y1)}`;
  }
  return d;
}
