import { describe, expect, it } from "vitest";
import type { SearchIndex, WalletSummary } from "../api/types";
import { iconPath, WALLET_ICON_KINDS } from "./Icons";
import { activeEntry, moveColumn, readColOrder, resolveRoute, screenTitle, searchHits, sidebarWallets } from "./navigation";

describe("routes", () => {
  it.each([
    ["/carteras", "/wallets"],
    ["/cartera/w1", "/wallet/w1"],
    ["/portfolio/w1", "/wallet/w1"],
    ["/graficos", "/analysis"],
    ["/charts", "/analysis"],
    ["/pivot", "/explorer"],
    ["/retiradas", "/withdrawals"],
    ["/configuracion", "/settings"],
    ["/no-such-place", "/"],
    ["/wallet/w1/tx/t9", "/wallet/w1/tx/t9"],
  ])("%s ends on %s", (from, to) => {
    expect(resolveRoute(from)).toBe(to);
  });
  it.each([
    ["/", "/"],
    ["/wallets", "/wallets"],
    ["/wallet/abc", "/wallets"],
    ["/analysis", "/analysis"],
    ["/settings", null],
  ])("active entry of %s", (path, expected) => {
    expect(activeEntry(path, ["/", "/wallets", "/analysis", "/explorer", "/withdrawals"])).toBe(expected);
  });
});

const wallet = (i: number): WalletSummary =>
  ({ id: `w${i}`, name: `Cartera ${i}`, value: 1000 - i * 10, color: "#123", series: [] }) as unknown as WalletSummary;

describe("sidebar wallet list", () => {
  const nine = [8, 3, 1, 5, 0, 2, 7, 4, 6].map(wallet);
  it("lists six by value and counts the rest", () => {
    const { shown, notListed } = sidebarWallets(nine, null, false);
    expect(shown.map((w) => w.id)).toEqual(["w0", "w1", "w2", "w3", "w4", "w5"]);
    expect(notListed).toBe(3);
  });
  it("the open wallet joins as a seventh entry", () => {
    const { shown, notListed } = sidebarWallets(nine, "w8", false);
    expect(shown).toHaveLength(7);
    expect(shown[6]!.id).toBe("w8");
    expect(notListed).toBe(2);
  });
  it("expanded lists all", () => {
    expect(sidebarWallets(nine, null, true)).toMatchObject({ notListed: 0 });
    expect(sidebarWallets(nine, null, true).shown).toHaveLength(9);
  });
});

describe("global search", () => {
  const index: SearchIndex = {
    wallets: Array.from({ length: 10 }, (_, i) => ({ id: `w${i}`, name: i === 3 ? "Broker Ñ" : `Cartera ${i}`, currency: "EUR", color: "#000", iconType: "acciones" })),
    positions: [
      { walletId: "w1", walletName: "Cartera 1", walletColor: "#000", walletIcon: "acciones", ticker: "AAPL", name: "Apple Inc.", alias: null },
      { walletId: "w2", walletName: "Cartera 2", walletColor: "#000", walletIcon: "acciones", ticker: "SAN.MC", name: "Banco Santander", alias: "Santander" },
    ],
  };
  it("an empty query lists up to eight wallets and no positions", () => {
    const hits = searchHits(index, "  ");
    expect(hits).toHaveLength(8);
    expect(hits.every((h) => h.kind === "wallet")).toBe(true);
  });
  it("matches wallets by name and positions by ticker, name or alias, lower-cased and trimmed", () => {
    expect(searchHits(index, " BROKER ").map((h) => (h.kind === "wallet" ? h.wallet.id : ""))).toEqual(["w3"]);
    expect(searchHits(index, "apple").map((h) => h.kind)).toEqual(["position"]);
    expect(searchHits(index, "santander")).toHaveLength(1);
  });
});

describe("column order", () => {
  it.each([
    ["a permutation is used", [0, 2, 1], [0, 2, 1]],
    ["wrong length falls back", [0, 1], [0, 1, 2]],
    ["a repeated index falls back", [0, 1, 1], [0, 1, 2]],
    ["not a list falls back", "x", [0, 1, 2]],
  ])("%s", (_name, stored, expected) => {
    expect(readColOrder(stored, 3)).toEqual(expected);
  });
  it("moves a column to the target's place; first and fixed last never move", () => {
    expect(moveColumn([0, 1, 2, 3], 1, 3)).toEqual([0, 2, 3, 1]);
    expect(moveColumn([0, 1, 2, 3], 3, 1)).toEqual([0, 3, 1, 2]);
    expect(moveColumn([0, 1, 2, 3], 2, 0)).toEqual([0, 1, 2, 3]);
    expect(moveColumn([0, 1, 2, 3], 1, 3, true)).toEqual([0, 1, 2, 3]);
  });
});

describe("wallet icons", () => {
  it("every wallet icon kind has an icon of its own", () => {
    const paths = WALLET_ICON_KINDS.map(iconPath);
    expect(new Set([...paths, iconPath("wallet")]).size).toBe(WALLET_ICON_KINDS.length + 1);
    expect(iconPath("no-such-kind")).toBe(iconPath("wallet"));
  });
});

describe("screen titles", () => {
  it.each([
    ["/", "Inicio"],
    ["/wallets", "Carteras"],
    ["/wallet/abc", "Cartera"],
    ["/wallet/abc/tx/t1", "Cartera"],
    ["/analysis", "Análisis"],
    ["/explorer", "Explorador"],
    ["/withdrawals", "Reintegros"],
    ["/settings", "Configuración"],
  ])("%s is %s", (path, title) => {
    expect(screenTitle(path)).toBe(title);
  });
});
