import { describe, expect, it } from "vitest";
import { calculate, computedField, contrastRatio, discColor, dividendQty, letterColor, lockUntil, madeUpTicker, touch, transferFigures, type CalcField, type CalcInput } from "./entry";

// Types values into the calculator field by field, in order, as a user would.
function typeIn(kind: CalcInput["kind"], steps: [CalcField, number][], extra: Partial<CalcInput> = {}): CalcInput {
  const values: [number, number, number] = [NaN, NaN, NaN];
  let order: CalcField[] = [];
  for (const [f, v] of steps) {
    values[f] = v;
    order = touch(order, f, String(v));
  }
  return { kind, values, order, ...extra };
}

describe("the trade calculator", () => {
  it.each([
    ["a buy adds the fee", false, 51],
    ["a sale takes it off", true, 49],
  ])("%s: 10 × 5 with a fee of 1", (_n, sale, total) => {
    const r = calculate(typeIn("trade", [[1, 10], [2, 5]], { fee: 1, sale }));
    expect(r).toEqual({ computed: 0, value: total });
  });
  it("a total typed after quantity and price computes the quantity from it and the price last edited", () => {
    const r = calculate(typeIn("trade", [[1, 10], [2, 5], [0, 60]], { fee: 1 }));
    expect(r.computed).toBe(1);
    expect(r.value).toBeCloseTo(11.8, 10);
  });
  it("computes nothing when only the headline is typed, and nothing below or at 0", () => {
    expect(calculate(typeIn("trade", [[0, 60]]))).toEqual({ computed: null, value: null });
    expect(calculate(typeIn("trade", [[0, 1], [2, 5]], { fee: 2 }))).toEqual({ computed: 1, value: null });
    expect(calculate(typeIn("trade", [[1, 10]])).value).toBeNull();
  });
  it("an emptied field is forgotten", () => {
    let order = touch(touch([], 1, "10"), 2, "5");
    order = touch(order, 1, "");
    expect(order).toEqual([2]);
    expect(computedField("trade", order)).toBe(0);
  });
});

describe("the dividend calculator", () => {
  it("the net alone gives a gross equal to it", () => {
    expect(calculate(typeIn("dividend", [[0, 80]]))).toEqual({ computed: 1, value: 80 });
  });
  it("net 80 and withholding 20 give gross 100, and the request's quantity is the net", () => {
    expect(calculate(typeIn("dividend", [[0, 80], [2, 20]]))).toEqual({ computed: 1, value: 100 });
    expect(dividendQty(100, 20)).toBe(80);
  });
  it("a withholding above the gross leaves the net empty and sends 0", () => {
    expect(calculate(typeIn("dividend", [[1, 50], [2, 60]]))).toEqual({ computed: 0, value: null });
    expect(dividendQty(50, 60)).toBe(0);
  });
  it("the withholding is shown at 0 but not below", () => {
    expect(calculate(typeIn("dividend", [[1, 50], [0, 50]])).value).toBe(0);
    expect(calculate(typeIn("dividend", [[1, 50], [0, 60]])).value).toBeNull();
  });
});

describe("the reinvestment calculator", () => {
  it("has no fee: units × price, and the units from the gross", () => {
    expect(calculate(typeIn("reinvest", [[1, 4], [2, 2.5]], { fee: 9 })).value).toBe(10);
    expect(calculate(typeIn("reinvest", [[2, 2.5], [0, 10]])).value).toBe(4);
  });
});

describe("an asset without a code", () => {
  it.each([
    ["Piso Calle Mayor, 3º", "PISO-CALLE-MAYOR-3"],
    ["  Ático en Cádiz  ", "ATICO-EN-CADIZ"],
    ["¿¡%&!?", "MANUAL"],
    ["", "MANUAL"],
    ["Una finca rústica muy grande en Extremadura", "UNA-FINCA-RUSTICA-MUY-GR"],
    ["abcdefghijklmnopqrstuvw xyz", "ABCDEFGHIJKLMNOPQRSTUVW"],
  ])("%j gets the ticker %s", (name, ticker) => {
    expect(madeUpTicker(name)).toBe(ticker);
  });
});

describe("the lock-up date", () => {
  it.each([
    ["2024-02-29", 3, "2027-03-01"],
    ["2024-02-29", 4, "2028-02-29"],
    ["2023-06-15", 1, "2024-06-15"],
    ["2023-06-15", 0, null],
    ["2023-06-15", 1.5, null],
    ["15/06/2023", 1, null],
  ])("%s + %d years → %s", (date, years, expected) => {
    expect(lockUntil(date, years)).toBe(expected);
  });
});

describe("the asset letter", () => {
  it.each([
    ["#0078D4", false],
    ["#FFC107", false],
    ["#FFC107", true],
    ["#3F51B5", true],
    ["#9E9E9E", false],
  ])("%s on %s theme reaches 4.7:1 against its disc", (color, dark) => {
    expect(contrastRatio(letterColor(color, dark), discColor(color, dark))).toBeGreaterThanOrEqual(4.7);
  });
  it("keeps a colour that already stands out and darkens a pale one on light themes", () => {
    expect(letterColor("#3F51B5", false)).toBe("#3F51B5");
    const pale = letterColor("#FFC107", false);
    expect(pale).not.toBe("#FFC107");
    expect(contrastRatio(pale, "#FFFFFF")).toBeGreaterThan(contrastRatio("#FFC107", "#FFFFFF"));
  });
});

describe("the transfer form", () => {
  const base = { available: 10, avg: 20, originClose: 60, destClose: 30, receivedTyped: NaN, destValueTyped: NaN };
  it("50 % of 10 units sends 5 out, valued at the origin's close and received at the destination's", () => {
    expect(transferFigures({ ...base, outBy: "pct", typed: 50 })).toEqual({ unitsOut: 5, pct: 50, marketValue: 300, unitsIn: 10, inheritedCost: 100, newAvg: 10 });
  });
  it("a market value of 300 with a close of 60 sets the units out to 5 and the percentage to 50", () => {
    const f = transferFigures({ ...base, outBy: "value", typed: 300 });
    expect([f.unitsOut, f.pct]).toEqual([5, 50]);
  });
  it("keeps the units between 0 and those available, and the percentage within 100", () => {
    expect(transferFigures({ ...base, outBy: "units", typed: 14 }).unitsOut).toBe(10);
    expect(transferFigures({ ...base, outBy: "units", typed: -1 }).unitsOut).toBe(0);
    expect(transferFigures({ ...base, outBy: "pct", typed: 140 }).pct).toBe(100);
  });
  it("without closes the units come from the typed figures only", () => {
    const f = transferFigures({ ...base, originClose: null, destClose: null, outBy: "pct", typed: 100 });
    expect([f.unitsOut, f.marketValue, f.unitsIn, f.newAvg]).toEqual([10, null, null, null]);
    const typed = transferFigures({ ...base, originClose: null, destClose: null, outBy: "units", typed: 4, receivedTyped: 8 });
    expect([typed.unitsIn, typed.newAvg]).toEqual([8, 10]);
  });
  it("a destination value typed gives the units received at the destination's close", () => {
    expect(transferFigures({ ...base, outBy: "pct", typed: 100, destValueTyped: 90 }).unitsIn).toBe(3);
  });
});
