import { describe, expect, it } from "vitest";
import type { PositionRecord, WalletSummary } from "../api/types";
import { holderChoices, holderSuffix, holdersOf, ownerText, sortPositions, sortWallets, toggleHolder } from "./model";

const w = (name: string, owner: string | null, value = 0, gainTotal = 0, gainTotalPct = 0) => ({ name, owner, value, gainTotal, gainTotalPct, positionCount: 0 }) as WalletSummary;

describe("holders", () => {
  it("reads an owner text as the core does", () => {
    expect(holdersOf("Ana; ana;@tú")).toEqual(["", "Ana"]);
    expect(holdersOf(null)).toEqual([""]);
    expect(holdersOf(" ; ")).toEqual([""]);
    expect(ownerText(["", "Ana"])).toBe("@tú;Ana");
  });
  it("the picker never removes the last holder", () => {
    expect(toggleHolder([""], "")).toEqual([""]);
    expect(toggleHolder(["", "Ana"], "ana")).toEqual([""]);
    expect(toggleHolder([""], "Ana")).toEqual(["", "Ana"]);
  });
  it("merges the saved names and the wallets' holders ignoring case, sorted after the usual one", () => {
    expect(holderChoices(["luis", "Ana"], [w("a", "@tú;Luis"), w("b", "Álvaro")])).toEqual(["", "Álvaro", "Ana", "luis"]);
  });
  it("shows the holders after the currency only with two owner keys and for the others' wallets", () => {
    const mine = w("Mía", null);
    const shared = w("Común", "@tú;Ana");
    expect(holderSuffix(shared, [mine, shared], "Tú")).toBe("Tú · Ana");
    expect(holderSuffix(mine, [mine, shared], "Tú")).toBeNull();
    expect(holderSuffix(shared, [shared], "Tú")).toBeNull();
  });
});

describe("sorting", () => {
  it("the wallets list sorts by gain amount and by percentage separately", () => {
    const list = [w("a", null, 100, 50, 5), w("b", null, 100, 10, 40), w("c", null, 100, -5, 1)];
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
