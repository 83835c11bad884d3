import { describe, expect, it } from "vitest";
import { sparkPath, sparkPoints } from "./sparkPath";

const BOX = { width: 100, height: 54, inset: 4 };

// The numbers of a path "M x,y C c1x,c1y,c2x,c2y,x,y C …" as [start, segments].
function segments(d: string): { from: [number, number]; c1: [number, number]; c2: [number, number]; to: [number, number] }[] {
  const nums = d.match(/-?\d+(\.\d+)?/g)!.map(Number);
  const out = [];
  let from: [number, number] = [nums[0]!, nums[1]!];
  for (let i = 2; i + 5 < nums.length + 1; i += 6) {
    const seg = { from, c1: [nums[i]!, nums[i + 1]!] as [number, number], c2: [nums[i + 2]!, nums[i + 3]!] as [number, number], to: [nums[i + 4]!, nums[i + 5]!] as [number, number] };
    out.push(seg);
    from = seg.to;
  }
  return out;
}

describe("sparkline path", () => {
  it("places the points on the shared scale, evenly over the width", () => {
    expect(sparkPoints([0, 5, 10], [0, 10], BOX)).toEqual([[0, 50], [50, 27], [100, 4]]);
    // A card whose values sit in the middle of the shared scale stays in the middle.
    expect(sparkPoints([5, 5], [0, 10], BOX).map(([, y]) => y)).toEqual([27, 27]);
  });

  it("draws nothing for fewer than two points and a straight line for two", () => {
    expect(sparkPath([], [0, 1], BOX)).toBe("");
    expect(sparkPath([3], [0, 1], BOX)).toBe("");
    const [only] = segments(sparkPath([0, 10], [0, 10], BOX));
    expect(only!.from).toEqual([0, 50]);
    expect(only!.to).toEqual([100, 4]);
    expect(only!.c1[1]).toBeCloseTo(50 - 46 / 3, 1);
    expect(only!.c2[1]).toBeCloseTo(4 + 46 / 3, 1);
  });

  it.each([
    ["rise, dip and recovery", [10, 40, 35, 80, 80, 20, 60]],
    ["a flat stretch between moves", [5, 5, 5, 9, 9, 1]],
    ["a single spike", [0, 0, 100, 0, 0]],
  ])("passes through every month without overshooting: %s", (_name, series) => {
    const scale: [number, number] = [Math.min(...series), Math.max(...series)];
    const segs = segments(sparkPath(series, scale, BOX));
    const pts = sparkPoints(series, scale, BOX);
    expect(segs).toHaveLength(series.length - 1);
    segs.forEach((s, i) => {
      expect(s.from[0]).toBeCloseTo(pts[i]![0], 1);
      expect(s.from[1]).toBeCloseTo(pts[i]![1], 1);
      expect(s.to[1]).toBeCloseTo(pts[i + 1]![1], 1);
      const lo = Math.min(s.from[1], s.to[1]) - 0.01;
      const hi = Math.max(s.from[1], s.to[1]) + 0.01;
      for (const c of [s.c1, s.c2]) {
        expect(c[1]).toBeGreaterThanOrEqual(lo);
        expect(c[1]).toBeLessThanOrEqual(hi);
      }
    });
  });
});
