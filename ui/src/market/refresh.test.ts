import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../api/client";
import { armAutoRefresh, autoRefresh, bannerText, bannerTitle, classifyRefresh, freshnessPill, freshnessText, getRefreshState, refreshNow, refreshOutcome, shouldRefreshOnVisible, type ToastOutcome } from "./refresh";
import type { RefreshEntry } from "../api/types";

const ok = (ticker: string): RefreshEntry => ({ ticker, price: 10, date: "2024-01-31" });
const bad = (ticker: string, error: string, code: string): RefreshEntry => ({ ticker, price: 0, date: "", error, code });

describe("refresh outcome", () => {
  it.each([
    ["every ticker offline", [bad("A", "Error: fetch failed: ECONNREFUSED", "network"), bad("B", "Error: fetch failed", "network")], true, "error", "Sin conexión a internet"],
    ["offline and unknown symbols", [bad("A", "Error: fetch failed", "network"), bad("B", "Error: HTTP 404", "unknown-symbol")], true, "error", "Sin conexión a internet"],
    ["only an unknown symbol is not a failure", [bad("A", "Error: HTTP 404", "unknown-symbol")], false, "info", "Ya estaban al día"],
    ["unknown symbols and nothing else", [bad("A", "Sin datos de histórico", "no-history"), bad("B", "Error: EODHD no conoce ese símbolo", "unknown-symbol")], false, "info", "Ya estaban al día"],
    ["nothing to refresh", [], false, "info", "Ya estaban al día"],
    ["real failures only", [bad("A", "Error: HTTP 500", "source-error")], false, "error", "No se pudo actualizar ningún precio"],
    ["the words never decide: a network-like text with a source code", [bad("A", "Error: fetch failed", "source-error")], false, "error", "No se pudo actualizar ningún precio"],
    ["a manual ticker is a failure", [bad("A", "Activo con precio manual: no se refresca desde Yahoo", "manual-price")], false, "error", "No se pudo actualizar ningún precio"],
    ["one success", [ok("A"), bad("B", "Error: HTTP 404", "unknown-symbol")], false, "success", "1 precio actualizado"],
    ["several successes", [ok("A"), ok("B"), bad("C", "Error: fetch failed", "network")], false, "success", "2 precios actualizados"],
  ] as const)("%s", (_name, entries, offline, kind, text) => {
    const c = classifyRefresh([...entries]);
    expect(c.offline).toBe(offline);
    expect(refreshOutcome(c)).toEqual({ kind, text });
  });
  it("the platform's offline flag makes any failure a network one", () => {
    expect(classifyRefresh([bad("A", "Error: HTTP 500", "source-error")], true).offline).toBe(true);
  });
});

describe("freshness mark", () => {
  const now = 10_000_000_000;
  const at = (ago: number) => ({ lastRefresh: now - ago, inProgress: false, calculating: 0 });
  it.each([
    ["just now", 5_000, "Actualizado ahora"],
    ["under a minute", 30_000, "Actualizado hace menos de un minuto"],
    ["59 minutes", 59 * 60_000, "Actualizado hace 59 min"],
    ["61 minutes", 61 * 60_000, "Actualizado hace 1 h"],
    ["25 hours", 25 * 3_600_000, "Actualizado hace 1 d"],
  ])("%s", (_name, ago, expected) => {
    expect(freshnessText(at(ago), now)).toBe(expected);
  });
  it("calculating and refreshing win; no refresh shows nothing", () => {
    expect(freshnessText({ lastRefresh: null, inProgress: true, calculating: 1 }, now)).toBe("Calculando rentabilidad…");
    expect(freshnessText({ lastRefresh: null, inProgress: true, calculating: 0 }, now)).toBe("Actualizando…");
    expect(freshnessText({ lastRefresh: null, inProgress: false, calculating: 0 }, now)).toBeNull();
  });
  it("the count pill shows only in the first six seconds", () => {
    expect(freshnessPill({ lastRefresh: now - 1000, successCount: 3 }, now)).toBe("3 precios");
    expect(freshnessPill({ lastRefresh: now - 1000, successCount: 1 }, now)).toBe("1 precio");
    expect(freshnessPill({ lastRefresh: now - 7000, successCount: 3 }, now)).toBeNull();
    expect(freshnessPill({ lastRefresh: now - 1000, successCount: 0 }, now)).toBeNull();
  });
});

describe("failure banner", () => {
  const now = 10_000_000_000;
  it.each([
    ["offline with an age", { tickers: [], offline: true, cuando: now }, now - 30_000, "Sin conexión", "Los precios que ves son los últimos que se pudieron bajar de hace 1 min."],
    ["offline hours", { tickers: [], offline: true, cuando: now }, now - 3 * 3_600_000, "Sin conexión", "Los precios que ves son los últimos que se pudieron bajar de hace 3 h."],
    ["offline without a last refresh", { tickers: [], offline: true, cuando: now }, null, "Sin conexión", "Los precios que ves son los últimos que se pudieron bajar."],
    ["one ticker", { tickers: ["AAPL"], offline: false, cuando: now }, now, "1 precio sin actualizar", "No se pudieron actualizar: AAPL."],
    ["two tickers", { tickers: ["AAPL", "MSFT"], offline: false, cuando: now }, now, "2 precios sin actualizar", "No se pudieron actualizar: AAPL, MSFT."],
  ])("%s", (_name, failure, last, title, text) => {
    expect(bannerTitle(failure)).toBe(title);
    expect(bannerText(failure, last, now)).toBe(text);
  });
});

describe("visibility rule", () => {
  const base = { inProgress: false, calculating: 0, successCount: 0, failure: null };
  it.each([
    ["never refreshed", null, false, true],
    ["14 minutes ago", 14 * 60_000, false, false],
    ["15 minutes ago", 15 * 60_000, false, true],
    ["a refresh running", 20 * 60_000, true, false],
  ])("%s", (_name, ago, inProgress, expected) => {
    const now = 1_000_000_000;
    expect(shouldRefreshOnVisible({ ...base, inProgress, lastRefresh: ago === null ? null : now - ago }, now)).toBe(expected);
  });
});

describe("the refresh time", () => {
  afterEach(() => {
    vi.useRealTimers();
  });
  // The core answers refresh-all with these entries.
  function answers(updated: RefreshEntry[]) {
    setTransport(async () => new Response(JSON.stringify({ updated }), { status: 200 }));
  }
  const toasts: ToastOutcome[] = [];
  const toaster = { progress: () => ({ end: (o: ToastOutcome) => void toasts.push(o) }) };

  it("an offline refresh keeps the time of the last one that reached the source", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const start = new Date("2024-06-14T09:00:00Z").getTime();
    vi.setSystemTime(start);
    answers([ok("A")]);
    armAutoRefresh();
    await autoRefresh();
    expect(getRefreshState().lastRefresh).toBe(start);

    const later = start + 3 * 3_600_000;
    vi.setSystemTime(later);
    answers([bad("A", "Error: fetch failed: ECONNREFUSED Could not connect", "network")]);
    await refreshNow(toaster);
    const s = getRefreshState();
    expect(toasts.at(-1)).toEqual({ kind: "error", text: "Sin conexión a internet" });
    expect(s.lastRefresh).toBe(start);
    expect(bannerText(s.failure!, s.lastRefresh, later)).toBe("Los precios que ves son los últimos que se pudieron bajar de hace 3 h.");
    expect(freshnessText(s, later)).toBe("Actualizado hace 3 h");

    // A refresh that fails for other reasons still counts as one.
    answers([bad("A", "Error: HTTP 500", "source-error")]);
    await refreshNow(toaster);
    expect(getRefreshState().lastRefresh).toBe(later);
  });

  it.each([
    ["a transport that fails is offline", () => Promise.reject(new TypeError("Failed to fetch")), true, "Sin conexión a internet"],
    ["a failed answer is not", async () => new Response(JSON.stringify({ error: "Error: x", code: "unexpected" }), { status: 500 }), false, "No se pudo conectar con la fuente de precios"],
  ] as const)("a refresh request that fails: %s", async (_name, transport, offline, text) => {
    setTransport(transport);
    await refreshNow(toaster);
    expect(toasts.at(-1)).toEqual({ kind: "error", text });
    expect(getRefreshState().failure?.offline ?? false).toBe(offline);
  });
});
