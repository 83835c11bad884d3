// The wallet card's sparkline as one SVG path: the series spread evenly over the width, drawn
// against the scale shared by all cards, as a monotone curve (d3-shape's monotone-x: it never
// overshoots between two months, so a flat stretch stays flat and a peak stays where the data has it).
import { curveMonotoneX, line } from "d3-shape";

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

const curve = line<[number, number]>().curve(curveMonotoneX).digits(2);

// The path's "d" text; empty for fewer than two points.
export function sparkPath(series: number[], scale: [number, number], box: SparkBox): string {
  if (series.length < 2) return "";
  return curve(sparkPoints(series, scale, box)) ?? "";
}
