// The shell as a user meets it: honest loading and failures on the home screen, chart labels that
// stay whole at large amounts and across years, accessibility in both themes and languages,
// keyboard focus, screen titles, the address without its token, and device preferences that
// survive a restart, and the "not saved" band on a page opened after a failed save.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, buy, CHROMIUM_FLAGS, chromiumPath, closedPort, createWallet, launchBrowser, openApp, PINNED_NOW, repoRoot, seriousA11yFindings, shot, startFakeQuotes, startServer } from "./harness.mjs";

const { chromium } = createRequire(join(repoRoot, "ui", "package.json"))("playwright-core");

// Monthly closes from October 2022 to June 2024 of a fake share, so the series crosses two new years.
function monthsFrom(year, month, count, close) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const m = month - 1 + i;
    out.push({ date: `${year + Math.floor(m / 12)}-${String((m % 12) + 1).padStart(2, "0")}-01`, close: close(i) });
  }
  return out;
}
const BIG = { meta: { longName: "Big Holdings", instrumentType: "EQUITY", currency: "EUR" }, monthly: monthsFrom(2022, 10, 21, (i) => 60 + i * 2) };
const ACME = { meta: { longName: "Acme Corp", instrumentType: "EQUITY", currency: "EUR" }, monthly: monthsFrom(2024, 1, 6, (i) => 100 + i * 4) };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const value = (page) => page.getByTestId("total-value").first().innerText();

// A route handler that holds every answer until `release` is called.
function holder() {
  let release;
  const held = new Promise((ok) => (release = ok));
  return { release, hold: async (route) => { await held; await route.continue(); } };
}

describe("home screen states", () => {
  let quotes;
  let server;
  before(async () => {
    quotes = await startFakeQuotes({ ACME });
    server = await startServer({ quotes });
    const w = await createWallet(server, "Broker Uno");
    await buy(server, w.id, "ACME", 10, 100, "2024-01-15");
    await server.api("POST", "/api/prices/refresh-all");
  });
  after(async () => {
    await server?.stop();
    quotes?.stop();
  });

  it("while the answers are on their way only the loading state shows", async () => {
    const { release, hold } = holder();
    const page = await openApp(browser, server, {
      prepare: async (p) => {
        for (const path of ["**/api/wallets?*", "**/api/wallets", "**/api/dashboard*", "**/api/activity*"]) await p.route(path, hold);
      },
    });
    await page.getByTestId("home-loading").waitFor();
    assert.match(await page.getByTestId("home-loading").innerText(), /Cargando tu fondario…/);
    for (const id of ["total-value", "wallets-empty", "home-networth", "home-activity"]) {
      assert.equal(await page.getByTestId(id).count(), 0, `${id} shown while loading`);
    }
    assert.equal(await page.getByRole("button", { name: "Nueva cartera" }).count(), 0);
    assert.equal(await page.getByText("Todavía no tienes carteras.").count(), 0);
    assert.equal(await page.getByText("0 carteras").count(), 0);
    release();
    await page.getByTestId("wallet-card").waitFor();
    assert.equal(await page.getByTestId("home-loading").count(), 0);
    assert.equal(await value(page), "1.200 €");
    // The card's link is named by the name and value it shows and holds no button of its own.
    const card = page.getByRole("link", { name: "Broker Uno · 1.200 €", exact: true });
    assert.equal(await card.count(), 1);
    assert.equal(await card.getByRole("button").count(), 0);
    await card.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("wallet-screen").waitFor();
    await page.context().close();
  });

  it("a failed dashboard shows its failure instead of zeros beside the wallet cards", async () => {
    let failing = true;
    const page = await openApp(browser, server, {
      prepare: async (p) => {
        await p.route("**/api/dashboard*", (r) => (failing ? r.fulfill({ status: 500, json: { error: "fallo del núcleo" } }) : r.continue()));
      },
    });
    await page.getByTestId("home-networth-failed").waitFor();
    await page.getByTestId("wallet-card").waitFor();
    assert.equal(await page.getByTestId("total-value").count(), 0);
    assert.equal(await page.getByTestId("wallet-weight").innerText(), "—");
    assert.match(await page.getByTestId("home-distribution").innerText(), /\b1 cartera\b/);
    assert.equal((await page.getByTestId("home-distribution").innerText()).includes("0 €"), false);
    assert.deepEqual(await seriousA11yFindings(page), []);
    await shot(page, "home-dashboard-failed");
    failing = false;
    await page.getByTestId("home-networth-failed").getByRole("button", { name: "Reintentar" }).click();
    await page.getByTestId("total-value").waitFor();
    assert.equal(await value(page), "1.200 €");
    await page.context().close();
  });
});

describe("large figures across several years", () => {
  let quotes;
  let server;
  let wallet;
  before(async () => {
    quotes = await startFakeQuotes({ BIG });
    server = await startServer({ quotes });
    wallet = await createWallet(server, "Cartera grande", { color: "#0d9488" });
    // 830 shares at the last close of 100 €: 83.000 €.
    await buy(server, wallet.id, "BIG", 830, 60, "2022-10-03");
    await server.api("POST", "/api/prices/refresh-all");
    await createWallet(server, "Segunda", { color: "#d97706" });
  });
  after(async () => {
    await server?.stop();
    quotes?.stop();
  });

  // Every value tick is one whole line inside the chart, and month ticks carry their years.
  async function checkAxes(page, months) {
    const chart = page.getByTestId("networth-chart");
    await chart.locator("path.recharts-area-area").first().waitFor();
    const box = await chart.boundingBox();
    const yTicks = chart.locator(".recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value");
    assert.ok((await yTicks.count()) >= 3, "value ticks are drawn");
    for (const tick of await yTicks.all()) {
      const b = await tick.boundingBox();
      assert.ok(b.x >= box.x - 0.5, `value tick "${await tick.textContent()}" starts ${box.x - b.x}px left of the chart`);
      assert.equal(await tick.locator("tspan").count(), 1, `value tick "${await tick.textContent()}" wraps`);
    }
    const xTicks = (await chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value").allTextContents()).map((t) => t.trim());
    assert.ok(xTicks.some((t) => t.endsWith("2023")) && xTicks.some((t) => t.endsWith("2024")), `month ticks with years, got ${xTicks.join("|")}`);
    assert.ok(xTicks.every((t) => months.test(t)), `month names of the language, got ${xTicks.join("|")}`);
    // The tooltip names the month with its year.
    await chart.hover({ position: { x: box.width / 2, y: 200 } });
    const tip = chart.locator(".recharts-tooltip-label");
    await tip.waitFor();
    assert.match(await tip.innerText(), /\b20(23|24)$/);
  }

  const LOOKS = [
    { name: "es-light", storage: {}, colorScheme: "light", months: /^(Ene|Feb|Mar|Abr|May|Jun|Jul|Ago|Sep|Oct|Nov|Dic)/ },
    { name: "es-dark", storage: {}, colorScheme: "dark", months: /^(Ene|Feb|Mar|Abr|May|Jun|Jul|Ago|Sep|Oct|Nov|Dic)/ },
    { name: "en-light", storage: { pf_lang_choice: "en" }, colorScheme: "light", months: /^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/ },
    { name: "en-dark", storage: { pf_lang_choice: "en" }, colorScheme: "dark", months: /^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/ },
  ];

  it("83.000 €: whole labels, years on the months, no serious accessibility finding", async () => {
    for (const look of LOOKS) {
      const page = await openApp(browser, server, { storage: look.storage, colorScheme: look.colorScheme });
      await page.getByTestId("wallet-card").first().waitFor();
      assert.equal(await page.locator("html").getAttribute("data-theme"), look.colorScheme);
      await checkAxes(page, look.months);
      await page.mouse.move(0, 0);
      assert.deepEqual(await seriousA11yFindings(page), [], look.name);
      await shot(page, `home-83k-${look.name}`);
      // The as-of calendar in the same look, with its month names in the language.
      await page.getByTestId("asof-calendar-open").click();
      const calendar = page.getByTestId("asof-calendar");
      await calendar.waitFor();
      assert.match(await calendar.innerText(), look.storage.pf_lang_choice === "en" ? /June/ : /junio/);
      assert.deepEqual(await seriousA11yFindings(page), [], `${look.name} calendar`);
      await page.screenshot({ path: `${artifacts}/asof-calendar-${look.name}.png`, clip: { x: 240, y: 0, width: 560, height: 480 } });
      await page.keyboard.press("Escape");
      await calendar.waitFor({ state: "detached" });
      await page.context().close();
    }
  });

  it("hidden amounts and a narrow window keep the screen readable", async () => {
    const page = await openApp(browser, server, { storage: { pf_hide_amounts: "1" } });
    await page.getByTestId("wallet-card").first().waitFor();
    assert.equal(await value(page), "•••• €");
    assert.deepEqual(await seriousA11yFindings(page), []);
    await shot(page, "home-83k-hidden");
    await page.setViewportSize({ width: 380, height: 800 });
    // The charts follow the window once their size observers have run: nothing runs past it.
    await page
      .waitForFunction(() => document.documentElement.scrollWidth <= 380, null, { timeout: 5000 })
      .catch(async () => assert.fail(`the page is ${await page.evaluate(() => document.documentElement.scrollWidth)} px wide in a 380 px window`));
    assert.deepEqual(await seriousA11yFindings(page), []);
    await shot(page, "home-83k-narrow-hidden");
    await page.context().close();
    const narrow = await openApp(browser, server, { storage: { pf_lang_choice: "en" }, colorScheme: "dark", viewport: { width: 380, height: 800 } });
    await narrow.getByTestId("networth-chart").locator("path.recharts-area-area").first().waitFor();
    await narrow.getByTestId("home-distribution").locator(".recharts-pie").first().waitFor();
    assert.deepEqual(await seriousA11yFindings(narrow), []);
    await shot(narrow, "home-83k-narrow-en-dark");
    await narrow.context().close();
  });

  it("16.000.000 €: the value axis still shows every label whole", async () => {
    const second = (await server.api("GET", "/api/wallets")).find((w) => w.name === "Segunda");
    await buy(server, second.id, "BIG", 159_170, 80, "2023-06-01");
    const totals = (await server.api("GET", "/api/dashboard")).totals;
    assert.equal(Math.round(totals.value), 16_000_000);
    for (const look of [LOOKS[0], LOOKS[3]]) {
      const page = await openApp(browser, server, { storage: look.storage, colorScheme: look.colorScheme });
      await page.getByTestId("wallet-card").first().waitFor();
      await checkAxes(page, look.months);
      await page.mouse.move(0, 0);
      await shot(page, `home-16m-${look.name}`);
      await page.context().close();
    }
  });
});

describe("the shell around the screens", () => {
  let server;
  before(async () => {
    server = await startServer({ quotes: { query: `http://127.0.0.1:${await closedPort()}`, cookie: `http://127.0.0.1:${await closedPort()}` } });
  });
  after(() => server?.stop());

  it("names each screen in the title, ships its icon and asks for nothing that is missing", async () => {
    const missing = [];
    const page = await openApp(browser, server, {
      prepare: async (p) => p.on("response", (r) => r.status() === 404 && missing.push(r.url())),
    });
    assert.equal(await page.title(), "Inicio · Corvena");
    const icon = await page.locator("link[rel=icon]").getAttribute("href");
    const res = await page.request.get(new URL(icon, server.origin).href);
    assert.equal(res.status(), 200);
    assert.match(res.headers()["content-type"], /image\/svg/);
    await page.getByRole("link", { name: "Carteras" }).first().click();
    await page.getByTestId("wallets-screen").waitFor();
    assert.equal(await page.title(), "Carteras · Corvena");
    await page.goto(new URL("/analysis", server.origin).href);
    await page.getByText("Esta pantalla llegará en una próxima versión.").waitFor();
    assert.equal(await page.title(), "Análisis · Corvena");
    assert.deepEqual(missing, []);
    await page.context().close();
    const english = await openApp(browser, server, { storage: { pf_lang_choice: "en" } });
    assert.equal(await english.title(), "Home · Corvena");
    await english.context().close();
  });

  it("Escape in the search gives the focus back to where the search was opened", async () => {
    const page = await openApp(browser, server);
    const entry = page.getByRole("button", { name: /Buscar/ });
    await entry.focus();
    await page.keyboard.press("Enter");
    const input = page.getByRole("combobox", { name: "Buscar carteras y posiciones" });
    await input.waitFor();
    assert.ok(await input.evaluate((el) => el === document.activeElement));
    await page.getByText("Sin resultados").waitFor();
    assert.deepEqual(await seriousA11yFindings(page), []);
    await page.keyboard.press("Tab");
    assert.ok(await input.evaluate((el) => el === document.activeElement), "Tab stays in the open panel");
    await page.keyboard.press("Escape");
    await input.waitFor({ state: "detached" });
    assert.ok(await entry.evaluate((el) => el === document.activeElement), "focus is back on the search entry");
    await page.context().close();
  });

  it("an address without its token gets a page that says how to open Corvena", async () => {
    const context = await browser.newContext({ locale: "en-GB" });
    const page = await context.newPage();
    const res = await page.goto(new URL("/wallets", server.origin).href);
    assert.equal(res.status(), 401);
    await page.getByText("Open Corvena from its window").waitFor();
    assert.ok(await page.getByText("Abre Corvena desde su ventana").isVisible());
    assert.deepEqual(await seriousA11yFindings(page), []);
    await shot(page, "no-token");
    const api = await page.request.get(new URL("/api/me", server.origin).href);
    assert.equal(api.status(), 401);
    assert.deepEqual(await api.json(), { error: "No autorizado", code: "unauthorized" });
    await context.close();
  });
});

describe("device preferences", () => {
  it("survive a restart of Corvena on the same data folder", async () => {
    const dataDir = mkdtempSync(join(tmpdir(), "corvena-e2e-keep-"));
    const profile = mkdtempSync(join(tmpdir(), "corvena-e2e-profile-"));
    // One launch of Corvena on the data folder's own port, seen in one browser profile.
    async function launch(use) {
      const server = await startServer({ dataDir, port: null });
      const context = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath(), args: CHROMIUM_FLAGS, headless: true, locale: "es-ES", viewport: { width: 1280, height: 900 } });
      try {
        const page = context.pages()[0] ?? (await context.newPage());
        await page.clock.setFixedTime(new Date(PINNED_NOW));
        await page.goto(server.url);
        await page.getByTestId("total-value").waitFor();
        await use(page);
        return new URL(server.url).port;
      } finally {
        await context.close();
        await server.stop();
      }
    }
    try {
      const firstPort = await launch(async (page) => {
        await page.getByTestId("toggle-hide").click();
        assert.equal(await value(page), "•••• €");
      });
      const secondPort = await launch(async (page) => {
        assert.equal(await value(page), "•••• €");
      });
      assert.equal(secondPort, firstPort, "the data folder keeps its port");
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

// The host event stream of a server, subscribed once its opening comment has arrived; `until`
// resolves when the named event comes.
async function watchEvents(server) {
  const controller = new AbortController();
  const res = await fetch(server.origin + "/host/events", { headers: { Authorization: `Bearer ${server.token}` }, signal: controller.signal });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  const until = async (needle) => {
    while (!text.includes(needle)) {
      const { value, done } = await reader.read();
      if (done) throw new Error(`the event stream ended before ${needle}`);
      text += decoder.decode(value, { stream: true });
    }
    text = text.slice(text.indexOf(needle) + needle.length);
  };
  await until(": conectado");
  return { until: (name) => until(`event: ${name}\n`), close: () => controller.abort() };
}

// Runs `make` until it no longer fails because its path exists (a save's temporary file that is
// about to be renamed), for at most five seconds.
async function untilCreated(make) {
  const end = Date.now() + 5000;
  for (;;) {
    try {
      return make();
    } catch (e) {
      if (e.code !== "EEXIST" || Date.now() > end) throw e;
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
}

describe("a save that fails", () => {
  it("a page opened afterwards shows the band at once, and the band goes when a save succeeds", async () => {
    const dataDir = mkdtempSync(join(tmpdir(), "corvena-e2e-unsaved-"));
    const server = await startServer({ dataDir, quotes: { query: `http://127.0.0.1:${await closedPort()}`, cookie: `http://127.0.0.1:${await closedPort()}` } });
    const events = await watchEvents(server);
    const bandText = "Hay cambios sin guardar en este dispositivo: se vuelve a intentar cada pocos segundos";
    try {
      await createWallet(server, "Guardada");
      // A folder where the encrypted file's temporary copy goes fails every write, like a full disk.
      // The first wallet's save may still be writing that copy: take its place once it is renamed.
      const blocker = join(dataDir, "fondario.db.enc.tmp");
      await untilCreated(() => mkdirSync(blocker));
      await createWallet(server, "Sin guardar");
      await events.until("corvena:save-error");
      assert.equal((await server.api("GET", "/api/status")).saved, false);

      // With no host events reaching it, only the start-up answer can show the band.
      const deaf = await openApp(browser, server, { prepare: (p) => p.route("**/host/events", (r) => r.abort()) });
      await deaf.getByText(bandText).waitFor();
      assert.deepEqual(await seriousA11yFindings(deaf), []);
      await deaf.context().close();

      const page = await openApp(browser, server);
      await page.getByText(bandText).waitFor();
      rmSync(blocker, { recursive: true, force: true });
      await createWallet(server, "Otra");
      await events.until("corvena:saved");
      await page.getByText(bandText).waitFor({ state: "hidden" });
      assert.deepEqual(await server.api("GET", "/api/status"), { saved: true, saveError: null });
      await page.context().close();
    } finally {
      events.close();
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
