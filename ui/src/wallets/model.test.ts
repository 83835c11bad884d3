import { describe, expect, it } from "vitest";
import type { PositionRecord, WalletSummary } from "../api/types";
import { holderChoices, holderSuffix, ownerText, sortPositions, sortWallets, toggleHolder } from "./model";

// `holders` and `ownerKey` as the core answers them for the owner text.
const w = (name: string, holders: string[] = [""], value = 0, gainTotal = 0, gainTotalPct = 0) =>
  ({ name, holders, ownerKey: holders.map((h) => h.toLowerCase()).join(";"), value, gainTotal, gainTotalPct, positionCount: 0 }) as WalletSummary;

describe("holders", () => {
  it("writes the usual holder as @tú in the owner text it sends", () => {
    expect(ownerText(["", "Ana"])).toBe("@tú;Ana");
  });
  it("the picker never removes the last holder", () => {
    expect(toggleHolder([""], "")).toEqual([""]);
    expect(toggleHolder(["", "Ana"], "ana")).toEqual([""]);
    expect(toggleHolder([""], "Ana")).toEqual(["", "Ana"]);
  });
  it("merges the saved names and the wallets' holders ignoring case, sorted after the usual one", () => {
    expect(holderChoices(["luis", "Ana"], [w("a", ["", "Luis"]), w("b", ["Álvaro"])])).toEqual(["", "Álvaro", "Ana", "luis"]);
  });
  it("shows the holders after the currency only with two owner keys and for the others' wallets", () => {
    const mine = w("Mía");
    const shared = w("Común", ["", "Ana"]);
    expect(holderSuffix(shared, [mine, shared], "Tú")).toBe("Tú · Ana");
    expect(holderSuffix(mine, [mine, shared], "Tú")).toBeNull();
    expect(holderSuffix(shared, [shared], "Tú")).toBeNull();
  });
});

describe("sorting", () => {
  it("the wallets list sorts by gain amount and by percentage separately", () => {
    const list = [w("a", [""], 100, 50, 5), w("b", [""], 100, 10, 40), w("c", [""], 100, -5, 1)];
    expect(sortWallets(list, "gain", true).map((x) => x.name)).toEqual(["a", "b", "c"]);
    expect(sortWallets(list, "pct", true).map((x) => x.name)).toEqual(["b", "a", "c"]);
    expect(sortWallets(list, "name", false).map((x) => x.name)).toEqual(["a", "b", "c"]);
  });
  it("positions without an annual return sort lowest", () => {
    const p = (ticker: string, cagr: number | null) => ({ ticker, cagr }) as PositionRecord;
    expect(sortPositions([p("A", null), p("B", -3), p("C", 2)], "cagr", true).map((x) => x.ticker)).toEqual(["C", "B", "A"]);
    expect(sortPositions([p("A", null), p("B", -3), p("C", 2)], "cagr", false).map((x) => x.ticker)).toEqual(["A", "B", "C"]);
  });
});
