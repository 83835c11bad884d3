// The shell and the home screen in Chromium against a real `corvena serve`.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { buy, closedPort, createWallet, launchBrowser, openApp, shot, startFakeQuotes, startServer, unservedRoutes } from "./harness.mjs";

const HOME_ROUTES = ["GET /api/wallets", "GET /api/activity", "GET /api/dashboard", "GET /api/search", "POST /api/wallets"];
const REFRESH_ROUTES = [...HOME_ROUTES, "POST /api/prices/refresh-all"];

// Skips the test while routes it needs are not served; returns true when it may run.
function needs(t, missing) {
  if (missing.length === 0) return true;
  t.skip(`not served yet: ${missing.join(", ")}`);
  return false;
}

const month = (date, close) => ({ date, close });
// Monthly closes of the fake ACME, January to June 2024.
const ACME = {
  meta: { longName: "Acme Corp", instrumentType: "EQUITY", currency: "EUR" },
  monthly: [month("2024-01-01", 100), month("2024-02-01", 110), month("2024-03-01", 90), month("2024-04-01", 105), month("2024-05-01", 115), month("2024-06-01", 120)],
};

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function text(page, testId) {
  return (await page.getByTestId(testId).first().innerText()).trim();
}

describe("empty data folder", () => {
  let server;
  let missing;
  before(async () => {
    server = await startServer({ quotes: { query: `http://127.0.0.1:${await closedPort()}`, cookie: `http://127.0.0.1:${await closedPort()}` } });
    missing = await unservedRoutes(server, REFRESH_ROUTES);
  });
  after(() => server?.stop());

  it("offers a new wallet, shows zeros and a dash", async () => {
    const page = await openApp(browser, server);
    await page.getByTestId("wallets-empty").waitFor();
    assert.equal(await page.getByRole("button", { name: "Nueva cartera" }).count(), 2);
    assert.equal(await text(page, "total-value"), "0 €");
    assert.equal(await text(page, "total-cagr"), "—");
    await shot(page, "home-empty");
    await page.context().close();
  });

  it("an old route lands on its new place", async () => {
    const page = await openApp(browser, server);
    await page.goto(new URL("/carteras", server.origin).href);
    await page.getByTestId("wallets-screen").waitFor();
    assert.equal(new URL(page.url()).pathname, "/wallets");
    await page.context().close();
  });

  it("three seconds after the frame the automatic refreshes run, logos for saved identifiers only", async () => {
    const context = await browser.newContext({ locale: "es-ES" });
    const page = await context.newPage();
    const logos = page.waitForRequest("**/api/logos/refresh");
    const prices = page.waitForRequest((r) => r.url().includes("/api/prices/refresh-all"));
    await page.goto(server.url);
    await page.getByTestId("home").waitFor();
    assert.deepEqual((await logos).postDataJSON(), { saved: true });
    assert.equal(new URL((await prices).url()).searchParams.get("auto"), "1");
    await context.close();
  });

  it("the app lock keeps the interface out of reach until the owner check passes", async () => {
    // The owner check is the system's prompt: the host's two commands answer here as a user who
    // first cancels it and then passes it.
    let passes = false;
    let asked = 0;
    const page = await openApp(browser, server, {
      storage: { pf_app_lock: "1" },
      prepare: async (p) => {
        await p.route("**/host/owner_check_status", (r) => r.fulfill({ json: { available: true, reason: null } }));
        await p.route("**/host/authenticate", (r) => {
          asked++;
          return passes ? r.fulfill({ json: null }) : r.fulfill({ status: 500, json: { error: "cancel" } });
        });
      },
    });
    const unlock = page.getByRole("button", { name: "Desbloquear" });
    await unlock.waitFor();
    assert.equal(asked, 1, "the prompt is shown at once");
    // Only the cover's button takes the keyboard; the screens under it are not reachable.
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      const where = await page.evaluate(() => document.activeElement?.closest("[data-testid=lock-cover]") !== null || document.activeElement === document.body);
      assert.ok(where, `focus went under the cover after ${i + 1} Tab`);
    }
    passes = true;
    await unlock.click();
    await page.getByTestId("lock-cover").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Actualizar precios" }).focus();
    // Locking again from the header asks again.
    await Promise.all([page.waitForRequest("**/host/authenticate"), page.getByRole("button", { name: "Bloquear" }).click()]);
    await page.getByTestId("lock-cover").waitFor({ state: "detached" });
    assert.equal(asked, 3);
    await page.context().close();
  });

  it("the lock cover follows the language the database's preferences choose", async () => {
    await server.api("PUT", "/api/settings/preferences", { value: { language: "en" } });
    try {
      const page = await openApp(browser, server, {
        storage: { pf_app_lock: "1" },
        prepare: async (p) => {
          await p.route("**/host/owner_check_status", (r) => r.fulfill({ json: { available: true, reason: null } }));
          await p.route("**/host/authenticate", (r) => r.fulfill({ status: 500, json: { error: "cancel" } }));
        },
      });
      await page.waitForFunction(() => document.documentElement.lang === "en");
      await page.getByRole("button", { name: "Unlock" }).waitFor({ timeout: 5000 });
      await page.context().close();
    } finally {
      await server.api("PUT", "/api/settings/preferences", { value: {} });
    }
  });

  it("a refresh while the quote service is unreachable reads offline", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    // A wallet with a priced ticker so the refresh has something to download.
    const w = await createWallet(server, "Offline");
    await buy(server, w.id, "ACME", 1, 10, "2024-01-15");
    await page.getByRole("button", { name: "Actualizar precios" }).click();
    await page.getByTestId("toast").filter({ hasText: "Sin conexión a internet" }).waitFor();
    await page.getByTestId("price-issues").filter({ hasText: "Sin conexión" }).waitFor();
    await shot(page, "refresh-offline");
    await page.context().close();
  });
});

describe("a wallet with a buy", () => {
  let quotes;
  let server;
  let wallet;
  let missing;
  before(async () => {
    quotes = await startFakeQuotes({ ACME: ACME });
    server = await startServer({ quotes });
    missing = await unservedRoutes(server, [...REFRESH_ROUTES, "POST /api/wallets/x/transactions"]);
    if (missing.length) return;
    wallet = await createWallet(server, "Broker Uno");
    await buy(server, wallet.id, "ACME", 10, 100, "2024-01-15");
    await server.api("POST", "/api/prices/refresh-all");
  });
  after(async () => {
    await server?.stop();
    quotes?.stop();
  });

  it("shows the totals, the wallet card and the chart", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.getByTestId("wallet-card").waitFor();
    const totals = (await server.api("GET", "/api/dashboard")).totals;
    assert.equal(totals.value, 1200);
    assert.equal(await text(page, "total-value"), "1.200 €");
    assert.equal(await text(page, "total-invested"), "1.000 €");
    assert.match(await text(page, "total-gain"), /^\+200 €/);
    assert.equal(await text(page, "wallet-value"), "1.200 €");
    assert.equal(await text(page, "wallet-weight"), "100,0%");
    // The chart is drawn after the figures, once the charting code has loaded.
    const chart = page.getByTestId("networth-chart");
    await chart.locator("path.recharts-area-area").first().waitFor();
    assert.equal(await chart.getAttribute("data-points"), "6");
    assert.equal(await chart.getAttribute("data-cost-drawn"), "1");
    assert.ok((await chart.locator("path.recharts-area-area").count()) >= 1, "the wealth area is drawn");
    assert.ok((await chart.locator("[stroke-dasharray='3 4']").count()) >= 1, "the dotted cost line is drawn");
    await page.getByTestId("activity-row").first().waitFor();
    assert.match(await page.getByTestId("activity-row").first().innerText(), /Compra · Broker Uno/);
    await shot(page, "home-wallet");
    await page.context().close();
  });

  it("a price refresh reloads the figures in place, without the first-load spinner", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.getByTestId("wallet-card").waitFor();
    await page.evaluate(() => {
      window.sawSpinner = false;
      new MutationObserver(() => {
        if (document.querySelector("[data-testid=home-loading]")) window.sawSpinner = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole("button", { name: "Actualizar precios" }).click();
    await page.getByTestId("toast").filter({ hasText: "1 precio actualizado" }).waitFor();
    // The refresh wrote prices, so the screen reloads with nothing cached ("Calculando…").
    await page.getByTestId("recalculating").waitFor({ state: "detached" });
    assert.equal(await text(page, "total-value"), "1.200 €");
    assert.equal(await page.evaluate(() => window.sawSpinner), false);
    await page.context().close();
  });

  it("an older load that settles last does not put its figures back in the cache", async (t) => {
    if (!needs(t, missing)) return;
    // The first dashboard answer is held, and then given with other figures; the automatic
    // refresh never answers, so only the header's refresh reloads the screen in between.
    let release;
    const held = new Promise((ok) => (release = ok));
    let first = true;
    const page = await openApp(browser, server, {
      prepare: async (p) => {
        await p.route("**/api/prices/refresh-all?auto=1", () => undefined);
        await p.route("**/api/dashboard", async (route) => {
          if (!first) return route.continue();
          first = false;
          const res = await route.fetch();
          const body = await res.json();
          body.totals.value = 1;
          await held;
          await route.fulfill({ response: res, json: body });
        });
      },
    });
    await page.getByRole("button", { name: "Actualizar precios" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=total-value]")?.textContent === "1.200 €");
    release();
    await page.getByTestId("recalculating").waitFor({ state: "detached" });
    assert.equal(await text(page, "total-value"), "1.200 €");
    await page.evaluate(() => {
      window.sawOld = false;
      new MutationObserver(() => {
        if (document.querySelector("[data-testid=total-value]")?.textContent === "1 €") window.sawOld = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    // Back on the home screen the cached figures are painted at once.
    await page.getByRole("link", { name: "Carteras" }).first().click();
    await page.getByTestId("wallets-screen").waitFor();
    await page.getByRole("link", { name: "Inicio" }).click();
    await page.getByTestId("wallet-card").waitFor();
    assert.equal(await page.evaluate(() => window.sawOld), false);
    await page.context().close();
  });

  it("an earlier as-of date changes the figures", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.getByTestId("wallet-card").waitFor();
    const field = page.getByTestId("asof-date");
    assert.equal(await field.getAttribute("placeholder"), "Hoy");
    assert.equal(await field.inputValue(), "");
    await field.fill("31/03/2024");
    await field.press("Enter");
    await page.waitForFunction(() => document.querySelector("[data-testid=total-value]")?.textContent?.trim() === "900 €");
    assert.equal(await page.getByTestId("recalculating").count(), 0);
    assert.equal(await field.inputValue(), "31/03/2024");
    await shot(page, "home-asof");
    // The calendar speaks the interface's language, offers no day after today, and a day picked
    // there becomes the as-of date in the app's date order.
    await page.getByTestId("asof-calendar-open").click();
    const calendar = page.getByTestId("asof-calendar");
    await calendar.waitFor();
    assert.match(await calendar.innerText(), /marzo/i);
    // It opens on the month of the chosen date (March): one month back.
    await calendar.getByRole("button", { name: "Ir al mes anterior" }).click();
    await calendar.getByRole("button", { name: /29 de febrero de 2024/i }).click();
    await calendar.waitFor({ state: "detached" });
    assert.equal(await field.inputValue(), "29/02/2024");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "asof-calendar-open");
    // An unreadable date is marked and changes nothing; the clear button goes back to today.
    await field.fill("31/02/2024");
    await field.press("Enter");
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    assert.equal(await field.inputValue(), "31/02/2024");
    await page.getByRole("button", { name: "Volver a hoy" }).click();
    assert.equal(await field.inputValue(), "");
    await page.waitForFunction(() => document.querySelector("[data-testid=total-value]")?.textContent?.trim() === "1.200 €");
    await page.context().close();
  });

  it("hidden amounts show dots and the symbol", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.getByTestId("wallet-card").waitFor();
    await page.getByTestId("toggle-hide").click();
    assert.equal(await text(page, "total-value"), "•••• €");
    assert.equal(await text(page, "wallet-value"), "•••• €");
    await shot(page, "home-hidden");
    await page.context().close();
  });

  it("English switches labels and month names", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server, { storage: { pf_lang_choice: "en" } });
    await page.getByTestId("wallet-card").waitFor();
    await page.getByRole("button", { name: "Update prices" }).waitFor();
    assert.ok(await page.getByText("Net worth").first().isVisible());
    const chart = page.getByTestId("networth-chart");
    await chart.locator("path.recharts-area-area").first().waitFor();  // drawn after the figures
    const ticks = await chart.locator(".recharts-cartesian-axis-tick-value").allTextContents();
    assert.ok(ticks.some((t) => /^(Jan|Feb|Mar|Apr|May|Jun)/.test(t.trim())), `English month ticks, got ${ticks.join("|")}`);
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    await shot(page, "home-english");
    await page.context().close();
  });

  it("the sidebar runs the whole height of a page longer than the window", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.setViewportSize({ width: 1280, height: 480 });
    await page.getByTestId("wallet-card").waitFor();
    const sidebar = page.getByRole("navigation");
    const pageHeight = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(pageHeight > 480 * 2, `a long page, got ${pageHeight}`);
    assert.equal(Math.round((await sidebar.boundingBox()).height), pageHeight);
    // Scrolled to the end, the account row is still in the window.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const account = await page.locator(".account-row").boundingBox();
    assert.ok(account.y >= 0 && account.y + account.height <= 480, `account row at ${account.y}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, "home-long");
    await page.context().close();
  });

  it("global search opens a wallet", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.keyboard.press("Control+k");
    await page.getByPlaceholder("Buscar carteras y posiciones").fill("uno");
    // Enter picks a shown result: wait until the panel's index has arrived.
    const option = page.getByRole("option", { name: /Broker Uno/ }).first();
    await option.waitFor();
    // The input keeps the focus and points screen readers at the chosen result.
    const input = page.getByRole("combobox", { name: "Buscar carteras y posiciones" });
    assert.equal(await input.getAttribute("aria-activedescendant"), await option.getAttribute("id"));
    assert.equal(await option.getAttribute("aria-selected"), "true");
    await page.keyboard.press("Enter");
    await page.getByTestId("wallet-screen").waitFor();
    assert.equal(new URL(page.url()).pathname, `/wallet/${encodeURIComponent(wallet.id)}`);
    await page.getByRole("heading", { name: "Broker Uno" }).waitFor();
    await page.context().close();
  });
});

describe("a refresh where only unknown symbols fail", () => {
  let quotes;
  let server;
  let missing;
  before(async () => {
    quotes = await startFakeQuotes({});
    server = await startServer({ quotes });
    missing = await unservedRoutes(server, [...REFRESH_ROUTES, "POST /api/wallets/x/transactions"]);
    if (missing.length) return;
    const w = await createWallet(server, "Solo 404");
    await buy(server, w.id, "NOPE", 1, 10, "2024-01-15");
  });
  after(async () => {
    await server?.stop();
    quotes?.stop();
  });

  it("reads that prices were already up to date", async (t) => {
    if (!needs(t, missing)) return;
    const page = await openApp(browser, server);
    await page.getByRole("button", { name: "Actualizar precios" }).click();
    await page.getByTestId("toast").filter({ hasText: "Ya estaban al día" }).waitFor();
    assert.equal(await page.getByTestId("price-issues").count(), 0);
    await page.context().close();
  });
});
