// Time from navigation to the home screen's figures in Chromium on a heavy portfolio (goal:
// under one second). Not a test: prints the median of several cold navigations.
// Usage: node bench/ui_home.mjs [build dir]. CORVENA_BENCH_DATA_DIR reuses an existing data
// folder (for example one written by the portfolio generator); otherwise a portfolio of
// 20 wallets, 300 tickers and CORVENA_BENCH_TX transactions (default 20000) over 25 years is
// entered through the Local API first.
import { benchServer, fillPortfolio, harness } from "./ui_bench.mjs";

const { launchBrowser, PINNED_NOW } = harness;

const RUNS = 7;
const WALLETS = 20;
const TICKERS = 300;
const TX = Number(process.env.CORVENA_BENCH_TX ?? 20000);

const { server, given } = await benchServer();
if (!given) await fillPortfolio(server, { wallets: WALLETS, tickers: TICKERS, tx: TX, seed: 42, buys: 0.8, currencies: ["EUR", "USD", "GBP"], walletOf: (t, ids) => ids[t % WALLETS] });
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
