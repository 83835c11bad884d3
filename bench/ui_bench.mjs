// Shared pieces of the browser benchmarks: a seeded random source and a `corvena serve` on a
// copy of CORVENA_BENCH_DATA_DIR when one is given (otherwise on a new data folder, which the
// benchmark fills through the Local API).
import { cpSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

if (process.argv[2]) process.env.CORVENA_BUILD_DIR = process.argv[2];
export const harness = await import("../tests/e2e/harness.mjs");

export function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

// The server and whether it runs on a given data folder.
export async function benchServer() {
  const given = process.env.CORVENA_BENCH_DATA_DIR;
  const env = {};
  if (given) {
    const copy = mkdtempSync(join(tmpdir(), "corvena-bench-"));
    cpSync(given, copy, { recursive: true });
    env.CORVENA_DATA_DIR = copy;
  }
  return { server: await harness.startServer({ env }), given: !!given };
}

// Enters `wallets` wallets and `tx` transactions over 25 years on `tickers` tickers: buys with a
// share of `buys`, dividends otherwise; `walletOf(tickerIndex, ids)` picks the wallet of a ticker.
export async function fillPortfolio(server, { wallets, tickers, tx, seed, buys, currencies = ["EUR"], walletOf }) {
  const rand = rng(seed);
  const ids = [];
  for (let i = 0; i < wallets; i++) {
    const w = await server.api("POST", "/api/wallets", { name: `Cartera ${i + 1}`, currency: currencies[i % currencies.length], color: "#2563eb", iconType: "acciones", owner: "@tú", cash: false });
    ids.push(w.id);
  }
  const start = Date.parse("1999-07-01T00:00:00Z");
  const span = Date.parse("2024-06-01T00:00:00Z") - start;
  for (let n = 0; n < tx; n++) {
    const date = new Date(start + Math.floor((n / tx) * span)).toISOString().slice(0, 10);
    const t = Math.floor(rand() * tickers);
    const kind = rand() < buys ? "Compra" : "Dividendo";
    const body = kind === "Compra" ? { date, type: kind, ticker: `T${t}`, qty: 1 + Math.floor(rand() * 20), price: 5 + rand() * 200, commission: 1 } : { date, type: kind, ticker: `T${t}`, qty: 2 + rand() * 30, price: 0 };
    await server.api("POST", `/api/wallets/${encodeURIComponent(walletOf(t, ids))}/transactions`, body);
  }
}
