// Time to open the largest wallet of a heavy portfolio to its positions table with figures (goal:
// under 500 ms) and to open the transaction dialog to a ready form (goal: under 150 ms), in
// Chromium. Not a test: prints the medians of several runs.
// Usage: node bench/ui_wallets.mjs [build dir]. CORVENA_BENCH_DATA_DIR reuses an existing data
// folder; otherwise 6 wallets, 300 tickers and CORVENA_BENCH_TX transactions (default 20000)
// over 25 years are entered through the Local API first.
import { benchServer, fillPortfolio, harness } from "./ui_bench.mjs";

const { launchBrowser, PINNED_NOW } = harness;

const RUNS = 7;
const WALLETS = 6;
const TICKERS = 300;
const TX = Number(process.env.CORVENA_BENCH_TX ?? 20000);

const { server, given } = await benchServer();
if (!given) {
  // The first wallet holds half of the tickers: the largest.
  await fillPortfolio(server, { wallets: WALLETS, tickers: TICKERS, tx: TX, seed: 7, buys: 0.85, walletOf: (t, ids) => (t < TICKERS / 2 ? ids[0] : ids[1 + (t % (WALLETS - 1))]) });
}
const list = await server.api("GET", "/api/wallets");
const largest = list.reduce((a, b) => (b.positionCount > a.positionCount ? b : a));
const browser = await launchBrowser();
const open = [];
const dialog = [];
const inPage = [];
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ locale: "es-ES", viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date(PINNED_NOW));
  // The app is loaded on the home screen first; then the wallet is opened from the address.
  await page.goto(server.url);
  await page.getByTestId("home").waitFor();
  const t0 = performance.now();
  await page.evaluate((path) => {
    history.pushState({}, "", path);
    dispatchEvent(new PopStateEvent("popstate"));
  }, `/wallet/${encodeURIComponent(largest.id)}`);
  await page.waitForFunction(() => {
    const value = document.querySelector("[data-testid=kpi-value]");
    return value !== null && /[1-9]/.test(value.textContent ?? "") && document.querySelectorAll("[data-testid=position-row]").length > 0;
  }, null, { timeout: 120000, polling: "raf" });
  open.push(performance.now() - t0);
  // The first opening is timed inside the page, from the click to the first frame with the ready
  // form; the second through the driver's click, which adds its own waits before clicking
  // (visibility, stability, hit test).
  inPage.push(
    await page.evaluate(
      () =>
        new Promise((ok) => {
          const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Añadir transacción");
          const t0 = performance.now();
          button.click();
          const ready = () => {
            const d = document.querySelector("[data-testid=tx-dialog]");
            if (d && (d.querySelector("select")?.options.length ?? 0) > 0 && d.querySelector("[role=combobox]")) requestAnimationFrame(() => ok(performance.now() - t0));
            else requestAnimationFrame(ready);
          };
          ready();
        }),
    ),
  );
  await page.keyboard.press("Escape");
  await page.getByTestId("tx-dialog").waitFor({ state: "detached" });
  const t1 = performance.now();
  await page.getByRole("button", { name: "Añadir transacción" }).first().click();
  // Ready: the wallet choice is filled and the asset field is there.
  await page.waitForFunction(() => {
    const d = document.querySelector("[data-testid=tx-dialog]");
    return d !== null && (d.querySelector("select")?.options.length ?? 0) > 0 && d.querySelector("[role=combobox]") !== null;
  }, null, { timeout: 60000, polling: "raf" });
  dialog.push(performance.now() - t1);
  await context.close();
}
await browser.close();
await server.stop();
const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const what = given ? "given data folder" : `${WALLETS} wallets, ${TICKERS} tickers, ${TX} transactions; largest wallet ${largest.positionCount} positions`;
console.log(`ui_wallets: open the largest wallet to its positions, ${what}: median ${med(open).toFixed(0)} ms (min ${Math.min(...open).toFixed(0)}, max ${Math.max(...open).toFixed(0)}, ${RUNS} runs)`);
console.log(`ui_wallets: open the transaction dialog again to a ready form through the driver's click: median ${med(dialog).toFixed(0)} ms (min ${Math.min(...dialog).toFixed(0)}, max ${Math.max(...dialog).toFixed(0)}, ${RUNS} runs)`);
console.log(`ui_wallets: open the transaction dialog to a ready form, timed in the page from the click to the painted form: median ${med(inPage).toFixed(0)} ms (min ${Math.min(...inPage).toFixed(0)}, max ${Math.max(...inPage).toFixed(0)}, ${RUNS} runs)`);
