import { describe, expect, it } from "vitest";
import { sparkPath, sparkPoints } from "./sparkPath";

const BOX = { width: 100, height: 54, inset: 4 };

describe("sparkline path", () => {
  it("places the points on the shared scale, evenly over the width", () => {
    expect(sparkPoints([0, 5, 10], [0, 10], BOX)).toEqual([[0, 50], [50, 27], [100, 4]]);
    // A card whose values sit in the middle of the shared scale stays in the middle.
    expect(sparkPoints([5, 5], [0, 10], BOX).map(([, y]) => y)).toEqual([27, 27]);
  });

  it("draws nothing for fewer than two points and a straight line for two", () => {
    expect(sparkPath([], [0, 1], BOX)).toBe("");
    expect(sparkPath([3], [0, 1], BOX)).toBe("");
    expect(sparkPath([0, 10], [0, 10], BOX)).toBe("M0,50L100,4");
  });

  it("runs from the first month to the last through one curve segment per month", () => {
    const series = [10, 40, 35, 80, 80, 20, 60];
    const scale: [number, number] = [10, 80];
    const d = sparkPath(series, scale, BOX);
    const pts = sparkPoints(series, scale, BOX);
    expect(d.startsWith(`M${pts[0]![0]},${pts[0]![1]}`)).toBe(true);
    expect(d.match(/C/g)).toHaveLength(series.length - 1);
    const end = d.match(/(-?[\d.]+),(-?[\d.]+)$/)!;
    expect(Number(end[1])).toBeCloseTo(100, 1);
    expect(Number(end[2])).toBeCloseTo(pts[6]![1], 1);
  });
});
