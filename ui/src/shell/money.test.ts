import { describe, expect, it } from "vitest";
import { INITIAL_RATES, money, price, ratesFromFx, signedMoney, symbolOf } from "./money";

describe("money", () => {
  const usd = { rate: 1.08, symbol: "$", hidden: false };
  it.each([
    ["100 euros in dollars", usd, 100, 0, "108 $"],
    ["hidden amounts show dots and the symbol", { ...usd, hidden: true }, 100, 0, "•••• $"],
    ["euro with decimals", { rate: 1, symbol: "€", hidden: false }, 1234.5, 2, "1.234,50 €"],
    ["tiny negative is zero", { rate: 1, symbol: "€", hidden: false }, -0.3, 0, "0 €"],
  ])("%s", (_name, view, value, decimals, expected) => {
    expect(money(view, value, decimals)).toBe(expected);
  });
  it("price stays visible while amounts are hidden", () => {
    expect(price({ ...usd, hidden: true }, 100)).toBe("108,00 $");
  });
  it("signed form adds a plus only above zero", () => {
    expect(signedMoney(usd, 10)).toBe("+11 $");
    expect(signedMoney(usd, -10)).toBe("-11 $");
    expect(signedMoney({ ...usd, hidden: true }, 10)).toBe("•••• $");
  });
  it("symbols, and other codes as themselves", () => {
    expect([symbolOf("EUR"), symbolOf("GBP"), symbolOf("CHF")]).toEqual(["€", "£", "CHF"]);
  });
  it("keeps a rate only when the answer gives a usable number", () => {
    expect(ratesFromFx(INITIAL_RATES, { eurusd: 1.1, eurgbp: "x" })).toEqual({ EUR: 1, USD: 1.1, GBP: 0.85 });
    expect(ratesFromFx(INITIAL_RATES, { eurusd: 0 })).toEqual(INITIAL_RATES);
  });
});
