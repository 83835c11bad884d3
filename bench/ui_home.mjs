// Time from navigation to the home screen's figures in Chromium on a heavy portfolio (goal:
// under one second). Not a test: prints the median of several cold navigations.
// Usage: node bench/ui_home.mjs [build dir]. CORVENA_BENCH_DATA_DIR reuses an existing data
// folder (for example one written by the portfolio generator); otherwise a portfolio of
// 20 wallets, 300 tickers and CORVENA_BENCH_TX transactions (default 20000) over 25 years is
// entered through the Local API first.
import { cpSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

if (process.argv[2]) process.env.CORVENA_BUILD_DIR = process.argv[2];
const { launchBrowser, PINNED_NOW, startServer } = await import("../tests/e2e/harness.mjs");

const RUNS = 7;
const WALLETS = 20;
const TICKERS = 300;
const TX = Number(process.env.CORVENA_BENCH_TX ?? 20000);

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

async function fill(server) {
  const rand = rng(42);
  const wallets = [];
  for (let i = 0; i < WALLETS; i++) {
    const w = await server.api("POST", "/api/wallets", { name: `Cartera ${i + 1}`, currency: ["EUR", "USD", "GBP"][i % 3], color: "#2563eb", iconType: "acciones", owner: "@tú", cash: false });
    wallets.push(w.id);
  }
  const start = Date.parse("1999-07-01T00:00:00Z");
  const span = Date.parse("2024-06-01T00:00:00Z") - start;
  for (let n = 0; n < TX; n++) {
    const date = new Date(start + Math.floor((n / TX) * span)).toISOString().slice(0, 10);
    const t = Math.floor(rand() * TICKERS);
    const wallet = wallets[t % WALLETS];
    const kind = rand() < 0.8 ? "Compra" : "Dividendo";
    const body = kind === "Compra" ? { date, type: kind, ticker: `T${t}`, qty: 1 + Math.floor(rand() * 20), price: 5 + rand() * 200, commission: 1 } : { date, type: kind, ticker: `T${t}`, qty: 2 + rand() * 30, price: 0 };
    await server.api("POST", `/api/wallets/${encodeURIComponent(wallet)}/transactions`, body);
  }
}

const given = process.env.CORVENA_BENCH_DATA_DIR;
const env = {};
if (given) {
  const copy = mkdtempSync(join(tmpdir(), "corvena-bench-"));
  cpSync(given, copy, { recursive: true });
  env.CORVENA_DATA_DIR = copy;
}
const server = await startServer({ env });
if (!given) await fill(server);
const browser = await launchBrowser();
const times = [];
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date(PINNED_NOW));
  const t0 = performance.now();
  await page.goto(server.url);
  // Shown: the total is on screen with a figure other than zero (the answer, not the empty record
  // the screen starts from) and the wallet cards are there. Checked on every animation frame.
  await page.waitForFunction(() => {
    const total = document.querySelector("[data-testid=total-value]");
    const shown = total !== null && total.checkVisibility() && /[1-9]/.test(total.textContent ?? "");
    return shown && document.querySelectorAll("[data-testid=wallet-card]").length > 0;
  }, null, { timeout: 120000 });
  times.push(performance.now() - t0);
  await context.close();
}
await browser.close();
await server.stop();
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`ui_home: navigation to home figures, ${given ? "given data folder" : `${WALLETS} wallets, ${TICKERS} tickers, ${TX} transactions`}: median ${median.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)}, ${RUNS} runs)`);
