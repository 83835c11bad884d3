// Shared pieces of the browser tests: a real `corvena serve` on a temporary data folder with a
// pinned clock, a fake quote service, the Local API over HTTP, and Chromium driven by
// playwright-core.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const buildDir = resolve(repoRoot, process.env.CORVENA_BUILD_DIR ?? "build/asan");
export const artifacts = join(here, "artifacts");
export const PINNED_NOW = "2024-06-14T12:00:00.000Z";

const requireUi = createRequire(join(repoRoot, "ui", "package.json"));
const { chromium } = requireUi("playwright-core");
const { AxeBuilder } = requireUi("@axe-core/playwright");

// The serious and critical findings of axe-core on the page as it stands, one line each.
export async function seriousA11yFindings(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(", ")}`);
}

function firstLine(child, prefix, what) {
  return new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    lines.on("line", (line) => {
      if (line.startsWith(prefix)) ok(line.slice(prefix.length).trim());
    });
    child.on("exit", (code) => fail(new Error(`${what} exited with ${code} before it was ready\n${err.slice(-2000)}`)));
  });
}

// A free loopback port that nothing listens on (connections are refused).
export async function closedPort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

export async function startFakeQuotes(script = {}) {
  const dir = mkdtempSync(join(tmpdir(), "corvena-fake-"));
  const file = join(dir, "script.json");
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(join(buildDir, "tests/e2e/fake_quotes"), [file], { stdio: ["pipe", "pipe", "pipe"] });
  const [query, cookie] = (await firstLine(child, "FAKE_YAHOO ", "fake_quotes")).split(" ");
  return {
    query,
    cookie,
    stop: () => {
      child.stdin.end();
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Starts `corvena serve`; `quotes` is {query, cookie} base URLs for the quote service. With a
// `dataDir` of the caller's the folder is kept when the server stops; `port` null lets the server
// take the data folder's own port.
export async function startServer({ quotes, env = {}, dataDir: givenDir, port = 0 } = {}) {
  const dataDir = givenDir ?? mkdtempSync(join(tmpdir(), "corvena-e2e-"));
  // The logo service is a refused loopback port unless a test brings its own fake: a start-up
  // logo refresh never leaves the machine.
  const logoService = `http://127.0.0.1:${await closedPort()}`;
  const portArgs = port === null ? [] : ["--port", String(port)];
  const child = spawn(join(buildDir, "app/corvena"), ["serve", ...portArgs, "--no-browser"], {
    cwd: repoRoot,
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      CORVENA_DATA_DIR: dataDir,
      CORVENA_NOW: PINNED_NOW,
      CORVENA_SECRET_STORE: "file",
      ASAN_OPTIONS: "detect_leaks=0",
      CORVENA_URL_BRANDFETCH: logoService,
      ...(quotes
        ? { CORVENA_URL_YAHOO_QUERY1: quotes.query, CORVENA_URL_YAHOO_QUERY2: quotes.query, CORVENA_URL_YAHOO_COOKIE: quotes.cookie }
        : {}),
      ...env,
    },
  });
  const url = await firstLine(child, "Corvena:", "corvena serve");
  const parsed = new URL(url);
  const origin = parsed.origin;
  const token = parsed.searchParams.get("token");
  async function api(method, path, body) {
    const res = await fetch(origin + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body !== undefined ? { "Content-Type": "application/json" } : {}) },
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path} → ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }
  return {
    url,
    origin,
    token,
    api,
    stop: () =>
      new Promise((ok) => {
        child.once("exit", () => {
          if (!givenDir) rmSync(dataDir, { recursive: true, force: true });
          ok();
        });
        child.kill("SIGTERM");
      }),
  };
}

export const CHROMIUM_FLAGS = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-sandbox",
];

export function chromiumPath() {
  return process.env.CORVENA_CHROMIUM ?? "/usr/bin/chromium";
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_FLAGS, headless: true });
}

// A page on the server with the browser clock pinned to the server's day; `storage` seeds
// localStorage before the interface boots; `prepare` (page) runs before the first load.
export async function openApp(browser, server, { storage = {}, locale = "es-ES", prepare, colorScheme = "light", viewport = { width: 1280, height: 900 } } = {}) {
  const context = await browser.newContext({ locale, viewport, colorScheme });
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date(PINNED_NOW));
  if (prepare) await prepare(page);
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(server.url);
  await page.getByTestId("home").waitFor();
  return page;
}

export async function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

export async function createWallet(server, name, extra = {}) {
  return server.api("POST", "/api/wallets", { name, currency: "EUR", color: "#2563eb", iconType: "acciones", owner: "@tú", cash: false, ...extra });
}

export async function buy(server, walletId, ticker, qty, price, date) {
  return server.api("POST", `/api/wallets/${encodeURIComponent(walletId)}/transactions`, { date, type: "Compra", ticker, qty, price, commission: 0 });
}

// The routes of `needed` ("METHOD /api/path") that this build's router does not serve yet: the
// router answers 404 "Sin ruta: <path>" for those. A scenario that needs them is reported as
// skipped with their names until they exist; every served route is tested for real.
export async function unservedRoutes(server, needed) {
  const missing = [];
  for (const entry of needed) {
    const [method, path] = entry.split(" ");
    const res = await fetch(server.origin + path, {
      method,
      headers: { Authorization: `Bearer ${server.token}`, "Content-Type": "application/json" },
      body: method === "GET" ? undefined : "{}",
    });
    const text = await res.text();
    if (res.status === 404 && text.includes("Sin ruta:")) missing.push(entry);
  }
  return missing;
}
