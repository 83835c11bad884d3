import { describe, expect, it } from "vitest";
import { monthTick, monthTooltip, spansYears } from "./chartLabels";

const p = (ym: string, label: string) => ({ ym, label });

describe("wealth chart labels", () => {
  it.each([
    ["one year", [p("2024-01", "Ene"), p("2024-12", "Dic")], false],
    ["two years", [p("2023-09", "Sep"), p("2024-02", "Feb")], true],
    ["empty", [], false],
  ] as const)("spans years: %s", (_name, points, expected) => {
    expect(spansYears([...points])).toBe(expected);
  });
  it("ticks carry the year only across years; the tooltip always", () => {
    expect(monthTick(p("2024-02", "Feb"), false)).toBe("Feb");
    expect(monthTick(p("2024-02", "Feb"), true)).toBe("Feb 2024");
    expect(monthTick(undefined, true)).toBe("");
    expect(monthTooltip(p("2023-09", "Sep"))).toBe("Sep 2023");
  });
});
