// A small trend line drawn against a scale shared by the rows of one table; "—" for a series of
// fewer than two points.
import { sparkPath } from "../screens/home/sparkPath";

const BOX = { width: 64, height: 24, inset: 2 };

export function Spark({ series, scale, color = "var(--accent)" }: { series: number[]; scale: [number, number]; color?: string }) {
  if (series.length < 2) return <span className="muted">—</span>;
  return (
    <svg width={BOX.width} height={BOX.height} viewBox={`0 0 ${BOX.width} ${BOX.height}`} aria-hidden="true" className="spark">
      <path d={sparkPath(series, scale, BOX)} fill="none" stroke={color} strokeWidth={1.5} />
    </svg>
  );
}
