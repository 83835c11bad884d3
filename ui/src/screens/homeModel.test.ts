import { describe, expect, it } from "vitest";
import type { ActivityRow, Dashboard, WalletSummary } from "../api/types";
import { zeroTotals } from "../api/types";
import { combineAnswers, costDrawable, emptyHome, gainExplanation, homeCacheKey, recentPct, recentTone, signTone, sparkScale, tickerWalletMap, walletWeight } from "./homeModel";

const fmt = (v: number) => `${v > 0 ? "+" : ""}${Math.round(v)} €`;
const id = (s: string) => s;

describe("gain explanation", () => {
  it.each([
    ["all three below 0.5", { gain: 0.4, income: -0.49, realized: 0 }, "Todavía no hay ganancia que desglosar."],
    ["keeps the pairs of at least 0.5", { gain: 120, income: 0.2, realized: -30 }, "Sale de +120 € de revalorización de lo que tienes, -30 € de lo que ya has vendido."],
    ["exactly 0.5 counts", { gain: 0, income: 0.5, realized: 0 }, "Sale de +1 € de dividendos e intereses cobrados."],
  ])("%s", (_name, totals, expected) => {
    expect(gainExplanation(totals, fmt, id)).toBe(expected);
  });
});

describe("derived values", () => {
  it("weights are zero when the total is zero", () => {
    expect(walletWeight(50, 0)).toBe(0);
    expect(walletWeight(25, 100)).toBe(25);
  });
  it.each([
    ["no usable series", [{ series: [] }, { series: [3] }], [0, 1]],
    ["flat series", [{ series: [2, 2] }], [2, 3]],
    ["shared over cards, skipping short ones", [{ series: [1, 5] }, { series: [-2, 0] }, { series: [99] }], [-2, 5]],
  ])("spark scale: %s", (_name, wallets, expected) => {
    expect(sparkScale(wallets)).toEqual(expected);
  });
  it("the cost series is drawn only with as many points as the wealth series", () => {
    const p = [{ ym: "2024-01", label: "ene", value: 1 }, { ym: "2024-02", label: "feb", value: 2 }];
    expect(costDrawable(p, p)).toBe(true);
    expect(costDrawable(p, p.slice(1))).toBe(false);
    expect(costDrawable([], [])).toBe(false);
  });
  it.each([
    [0.004, "neutral", "pos"],
    [-0.004, "neutral", "neg"],
    [0.006, "pos", "pos"],
    [0, "neutral", "neutral"],
  ] as const)("tone of %s: recent %s, signed %s", (v, recent, signed) => {
    expect(recentTone(v)).toBe(recent);
    expect(signTone(v)).toBe(signed);
  });
  it("recent return needs a positive base", () => {
    expect(recentPct({ gain: 5, base: 100 })).toBe(5);
    expect(recentPct({ gain: 5, base: 0 })).toBeNull();
  });
  it("movers link to the first wallet that holds the ticker", () => {
    const map = tickerWalletMap({
      wallets: [],
      positions: [
        { walletId: "a", walletName: "", walletColor: "", walletIcon: "", ticker: "X" },
        { walletId: "b", walletName: "", walletColor: "", walletIcon: "", ticker: "X" },
      ],
    });
    expect(map.get("X")).toBe("a");
    expect(map.get("UNHELD")).toBeUndefined();
  });
  it("cache keys", () => {
    expect(homeCacheKey(null)).toBe("dashboard:live");
    expect(homeCacheKey("2024-01-31")).toBe("dashboard:2024-01-31");
  });
});

describe("combining the three answers", () => {
  const cached = { ...emptyHome(), wallets: [{ id: "old" } as WalletSummary], activity: [{ ticker: "OLD" } as ActivityRow], unanswered: [] };
  const fail = { status: "rejected", reason: new Error("x") } as const;
  const dash: Dashboard = { patrimonySeries: [{ ym: "2024-01", label: "ene", value: 5 }], costSeries: [], topMovers: [], totals: { ...zeroTotals(), value: 5 } };
  it("a failed call keeps the cached piece while the others update", () => {
    const r = combineAnswers([{ status: "rejected", reason: new Error("x") }, { status: "fulfilled", value: [] }, { status: "fulfilled", value: dash }], cached);
    expect(r.wallets.map((w) => w.id)).toEqual(["old"]);
    expect(r.activity).toEqual([]);
    expect(r.totals.value).toBe(5);
    expect(r.unanswered).toEqual([]);
  });
  it("with nothing cached a failure gives empty pieces and zero totals, marked as not answered", () => {
    const r = combineAnswers([fail, fail, fail], undefined);
    expect(r).toEqual(emptyHome());
    expect(r.totals.cagr).toBeNull();
    expect(r.unanswered).toEqual(["wallets", "activity", "dashboard"]);
  });
  it("a piece stays unanswered until one of its calls succeeds", () => {
    const first = combineAnswers([{ status: "fulfilled", value: [{ id: "w" } as WalletSummary] }, { status: "fulfilled", value: [] }, fail], undefined);
    expect(first.unanswered).toEqual(["dashboard"]);
    const again = combineAnswers([fail, fail, fail], first);
    expect(again.unanswered).toEqual(["dashboard"]);
    expect(again.wallets.map((w) => w.id)).toEqual(["w"]);
    expect(combineAnswers([fail, fail, { status: "fulfilled", value: dash }], again).unanswered).toEqual([]);
  });
});
