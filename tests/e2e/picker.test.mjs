// The asset picker of the transaction dialog in Chromium against a real `corvena serve`, the
// shipped catalogue and a fake Yahoo Finance that answers searches: an online hit picked into a
// buy from the keyboard, an ISIN picked from the catalogue and resolved to its fund code, the
// ISIN notices, and how the open list looks.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closedPort, createWallet, launchBrowser, openApp, seriousA11yFindings, shot, startFakeQuotes, startServer } from "./harness.mjs";

// A listed fund of the shipped catalogue, known by its ISIN, and one that the source cannot price.
const FUND_ISIN = "LU1437017350";
const FUND_NAME = "AMUNDI MSCI EM DR";
const FUND_CODE = "0P0001EMDR.F";
const UNPRICED_ISIN = "LU1589349734";

const QUOTES = {
  "@search": {
    ZORBLAX: [
      { symbol: "ZRB.DE", longname: "Zorblax Industries AG", exchDisp: "XETRA", quoteType: "EQUITY" },
      { symbol: "ZRB.F", longname: "Zorblax Industries AG", exchDisp: "Frankfurt", quoteType: "EQUITY" },
    ],
    [FUND_ISIN]: [{ symbol: FUND_CODE, longname: "Amundi MSCI Emerging Markets", quoteType: "MUTUALFUND" }],
  },
};

const enc = encodeURIComponent;
let browser;
let server;
let quotes;
let walletId;
before(async () => {
  browser = await launchBrowser();
  quotes = await startFakeQuotes(QUOTES);
  server = await startServer({ quotes });
  walletId = (await createWallet(server, "Broker")).id;
});
after(async () => {
  await browser?.close();
  await server?.stop();
  quotes?.stop();
});

async function accessible(page, what) {
  assert.deepEqual(await seriousA11yFindings(page), [], `${what}: accessibility violations`);
}

async function openDialog(page, on = server, wallet = walletId) {
  await page.goto(new URL(`/wallet/${enc(wallet)}`, on.origin).href);
  await page.getByRole("button", { name: /Añadir transacción|Add transaction/ }).first().click();
  const dialog = page.getByTestId("tx-dialog");
  await dialog.waitFor();
  return { dialog, field: dialog.getByRole("combobox", { name: /Código del activo|Asset code/ }) };
}

// The picker requests the page makes, with their bodies.
function pickerRequests(page) {
  const seen = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().includes("/api/catalog/picker")) seen.push(r.postDataJSON());
  });
  return seen;
}

async function txsOf(id) {
  return server.api("GET", `/api/wallets/${enc(id)}/transactions`);
}

describe("the asset picker", () => {
  let page;
  before(async () => {
    page = await openApp(browser, server);
  });
  after(() => page?.context().close());

  it("buys an online hit of the price source chosen from the keyboard", async () => {
    const asked = pickerRequests(page);
    const { dialog, field } = await openDialog(page);
    await field.focus();
    await dialog.getByTestId("picker-notice").getByText("Escribe el nombre o el código con el que Yahoo Finance publica el precio:").waitFor();
    await shot(page, "picker-empty-es-light");
    await page.keyboard.type("zorblax");
    const listbox = dialog.getByRole("listbox");
    await listbox.getByRole("group", { name: "En Yahoo Finance" }).waitFor();
    const options = listbox.getByRole("option");
    assert.match(await options.nth(0).innerText(), /Zorblax Industries AG\s+ZRB\.DE · XETRA · Acción/);
    // One online search for the text at rest, not one per keystroke.
    assert.deepEqual(asked.filter((b) => b.online).map((b) => b.text), ["ZORBLAX"]);
    await accessible(page, "picker with online hits");
    await shot(page, "picker-online-es-light");

    // The arrows move the active option (wrapping round), Enter picks it.
    const activeText = () => page.evaluate(() => document.getElementById(document.activeElement?.getAttribute("aria-activedescendant") ?? "")?.textContent ?? "");
    assert.match(await activeText(), /ZRB\.DE/);
    await page.keyboard.press("ArrowDown");
    assert.match(await activeText(), /ZRB\.F/);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.match(await activeText(), /Seguir sin código/);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.equal(await field.inputValue(), "ZRB.DE");
    assert.equal(await dialog.getByRole("listbox").count(), 0, "the list closes on a pick");
    assert.match(await dialog.getByTestId("picker-picked").innerText(), /Zorblax Industries AG · ZRB\.DE/);

    await dialog.getByLabel("Cantidad", { exact: true }).fill("2");
    await dialog.getByLabel("Precio unidad", { exact: true }).fill("12,5");
    await dialog.getByTestId("tx-save").click();
    await dialog.waitFor({ state: "detached" });
    const buy = (await txsOf(walletId)).find((t) => t.ticker === "ZRB.DE");
    assert.deepEqual([buy?.type, buy?.qty, buy?.price], ["Compra", 2, 12.5]);
  });

  it("resolves a fund picked by its ISIN to the source's code", async () => {
    const { dialog, field } = await openDialog(page);
    await field.fill(FUND_ISIN.toLowerCase());
    const option = dialog.getByRole("listbox").getByRole("option").filter({ hasText: FUND_NAME }).first();
    await option.waitFor();
    assert.match(await option.innerText(), new RegExp(`${FUND_NAME}\\s+${FUND_ISIN} · ETF`));
    await option.click();
    await page.waitForFunction(
      ([code]) => document.querySelector('[data-testid="tx-dialog"] input[role="combobox"]')?.value === code,
      [FUND_CODE],
    );
    // The chosen hit stays in sight with the code it resolved to.
    assert.match(await dialog.getByTestId("picker-picked").innerText(), new RegExp(`${FUND_NAME} · ${FUND_ISIN} · ${FUND_CODE.replace(".", "\\.")}`));
    await dialog.getByLabel("Cantidad", { exact: true }).fill("3");
    await dialog.getByLabel("Precio unidad", { exact: true }).fill("20");
    const applied = page.waitForRequest((r) => r.method() === "POST" && r.url().includes("/api/catalog/apply"));
    await dialog.getByTestId("tx-save").click();
    // The catalogue hints come from the row that was picked, under the resolved code.
    assert.deepEqual((await applied).postDataJSON().ticker, FUND_CODE);
    await dialog.waitFor({ state: "detached" });
    assert.ok((await txsOf(walletId)).some((t) => t.ticker === FUND_CODE && t.qty === 3));
  });

  it("lists a held asset with the type its catalogue row gave it", async () => {
    const { dialog, field } = await openDialog(page);
    await field.fill("0p0001em");
    const held = dialog.getByRole("group", { name: "En tu lista" }).getByRole("option", { name: new RegExp(FUND_CODE.replace(".", "\\.")) });
    await held.waitFor();
    assert.match(await held.innerText(), /· ETF/);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("says so when a picked ISIN has no code at the source", async () => {
    const { dialog, field } = await openDialog(page);
    await field.fill(UNPRICED_ISIN);
    await dialog.getByRole("option").filter({ hasText: UNPRICED_ISIN }).first().click();
    await page.getByText("Este fondo no tiene precio automático en Yahoo Finance. Elige otro o escribe su código.").waitFor();
    assert.equal(await dialog.getByTestId("picker-picked").count(), 0);
    await page.keyboard.press("Escape");
  });

  it("guides an ISIN being typed and never searches a malformed one", async () => {
    const asked = pickerRequests(page);
    const { dialog, field } = await openDialog(page);
    const notice = dialog.getByTestId("picker-notice");
    for (const [text, title, body] of [
      ["ES01234", "Parece un ISIN · 7 de 12", "Sigue escribiendo; se comprobará al completarlo."],
      ["IE00B03HCZ62", "«IE00B03HCZ62» no es un ISIN válido", "Algún carácter no cuadra"],
      ["IE00B03HCZ6111", "Sobran 2 caracteres", "Un ISIN tiene exactamente 12."],
    ]) {
      await field.fill(text);
      await notice.getByText(title).waitFor();
      assert.match(await notice.innerText(), new RegExp(body));
    }
    // A correct ISIN the source does not know: searched once, then the way out through its site.
    await field.fill("IE00B03HCZ61");
    await notice.getByText("ISIN correcto, pero Yahoo Finance no tiene su precio").waitFor();
    await dialog.getByRole("option", { name: /Abrir Yahoo Finance en el navegador/ }).waitFor();
    assert.deepEqual(asked.filter((b) => b.online).map((b) => b.text), ["IE00B03HCZ61"]);
    await accessible(page, "picker notice");

    // Escape closes the list first and the dialog only after.
    await page.keyboard.press("Escape");
    assert.equal(await dialog.getByTestId("picker-notice").count(), 0);
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("searches the source also when the list has a match, from the footer", async () => {
    const asked = pickerRequests(page);
    const { dialog, field } = await openDialog(page);
    // The wallet holds ZRB.DE since the first buy: a code it starts with is a real match.
    await field.fill("zrb");
    await dialog.getByRole("group", { name: "En tu lista" }).getByRole("option", { name: /ZRB\.DE/ }).waitFor();
    const also = dialog.getByRole("option", { name: /Buscar «ZRB» también en Yahoo Finance/ });
    await also.waitFor();
    assert.deepEqual(asked.filter((b) => b.online), [], "no search of its own");
    await also.click();
    await dialog.getByRole("option", { name: /Abrir Yahoo Finance en el navegador/ }).waitFor();
    assert.deepEqual(asked.filter((b) => b.online).map((b) => b.text), ["ZRB"]);
    assert.equal(await also.count(), 0);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("offers to go on without a code", async () => {
    const { dialog, field } = await openDialog(page);
    await field.fill("piso");
    await dialog.getByRole("option", { name: /Seguir sin código/ }).click();
    await dialog.getByLabel("Nombre activo").waitFor();
    await page.keyboard.press("Escape");
  });
});

describe("how the open picker looks", () => {
  for (const [name, storage, width, colorScheme] of [
    ["en-dark", { pf_lang_choice: "en", pf_theme_choice: "dark" }, 1280, "dark"],
    ["es-narrow", {}, 420, "light"],
    ["en-hidden-narrow", { pf_lang_choice: "en", pf_hide_amounts: "1" }, 420, "light"],
  ]) {
    it(`the online hits and the footer: ${name}`, async () => {
      const page = await openApp(browser, server, { storage, colorScheme, viewport: { width, height: 900 } });
      const { dialog, field } = await openDialog(page);
      await field.fill("zorblax");
      await dialog.getByRole("group", { name: storage.pf_lang_choice ? "On Yahoo Finance" : "En Yahoo Finance" }).waitFor();
      if (storage.pf_lang_choice) await dialog.getByRole("option", { name: /Continue without a code/ }).waitFor();
      await accessible(page, `picker ${name}`);
      await shot(page, `picker-online-${name}`);
      await field.fill("IE00B03HCZ62");
      await dialog.getByTestId("picker-notice").getByText(storage.pf_lang_choice ? "“IE00B03HCZ62” is not a valid ISIN" : "«IE00B03HCZ62» no es un ISIN válido").waitFor();
      await shot(page, `picker-isin-notice-${name}`);
      await page.context().close();
    });
  }
});

describe("the picker when the price source cannot be reached", () => {
  let offline;
  let page;
  before(async () => {
    const port = await closedPort();
    const nowhere = `http://127.0.0.1:${port}`;
    offline = await startServer({ quotes: { query: nowhere, cookie: nowhere } });
    const wallet = await createWallet(offline, "Sin red");
    page = await openApp(browser, offline);
    page.walletId = wallet.id;
  });
  after(async () => {
    await page?.context().close();
    await offline?.stop();
  });

  it("says the search failed and retries it at once", async () => {
    const asked = pickerRequests(page);
    const { dialog, field } = await openDialog(page, offline, page.walletId);
    await field.fill("zorblax");
    const notice = dialog.getByTestId("picker-notice");
    await notice.getByText("No se pudo buscar en Yahoo Finance").waitFor();
    assert.match(await notice.innerText(), /Comprueba la conexión e inténtalo de nuevo\./);
    const retry = dialog.getByRole("option", { name: "Reintentar" });
    const again = page.waitForResponse((r) => r.url().includes("/api/catalog/picker") && r.request().postDataJSON()?.online === true);
    await retry.click();
    assert.equal((await again).status(), 500);
    await notice.getByText("No se pudo buscar en Yahoo Finance").waitFor();
    assert.deepEqual(asked.filter((b) => b.online).map((b) => b.text), ["ZORBLAX", "ZORBLAX"]);
    await accessible(page, "picker after a failed search");
  });
});
