// The wallet screens and the transaction and transfer dialogs in Chromium against a real
// `corvena serve` with a fake quote service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { createWallet, launchBrowser, openApp, seriousA11yFindings, shot, startFakeQuotes, startServer } from "./harness.mjs";

const month = (date, close) => ({ date, close });
const chart = (name, closes) => ({
  meta: { longName: name, instrumentType: "EQUITY", currency: "EUR" },
  monthly: closes.map(([d, c]) => month(d, c)),
  daily: closes.map(([d, c]) => month(d, c)),
});
const QUOTES = {
  ACME: chart("Acme Corp", [["2024-01-02", 90], ["2024-03-01", 95], ["2024-06-03", 100], ["2024-06-13", 100]]),
  BETA: chart("Beta Fund", [["2024-01-02", 40], ["2024-06-03", 50], ["2024-06-13", 50]]),
};

// No serious or critical accessibility violation on the page as it stands.
async function assertAccessible(page, what) {
  assert.deepEqual(await seriousA11yFindings(page), [], `${what}: accessibility violations`);
}

const enc = encodeURIComponent;
let browser;
let server;
let quotes;
before(async () => {
  browser = await launchBrowser();
  quotes = await startFakeQuotes(QUOTES);
  server = await startServer({ quotes });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  quotes?.stop();
});

async function walletNamed(name) {
  return (await server.api("GET", "/api/wallets")).find((w) => w.name === name);
}
async function txsOf(id) {
  return server.api("GET", `/api/wallets/${enc(id)}/transactions`);
}

describe("recording by hand", () => {
  let page;
  let walletId;
  before(async () => {
    page = await openApp(browser, server);
  });
  after(() => page?.context().close());

  it("creates a wallet with two holders from the wallets list", async () => {
    await page.goto(new URL("/wallets", server.origin).href);
    await page.getByTestId("wallets-none").waitFor();
    await page.getByRole("button", { name: "Nueva cartera" }).first().click();
    const dialog = page.getByTestId("wallet-dialog");
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null), true, "focus moves into the dialog");
    // An empty name keeps it from saving.
    await dialog.getByRole("button", { name: "Crear cartera" }).click();
    await dialog.getByText("Ponle un nombre a la cartera").waitFor();
    await dialog.getByLabel("Nombre").fill("Acciones");
    await dialog.getByRole("textbox", { name: "Añadir titular" }).fill("Ana");
    await dialog.getByRole("button", { name: "Añadir titular" }).click();
    await dialog.getByText("Cartera compartida: cada titular declara la parte que le corresponde, a partes iguales.").waitFor();
    // The usual holder can be dropped while another stays, and the last one is never removed.
    await dialog.getByRole("button", { name: "Ana", pressed: true }).click();
    assert.equal(await dialog.getByRole("button", { name: "Tú", pressed: true }).count(), 1);
    await dialog.getByRole("button", { name: "Tú", pressed: true }).click();
    assert.equal(await dialog.getByRole("button", { name: "Tú", pressed: true }).count(), 1, "the last holder stays");
    await dialog.getByRole("button", { name: "Ana" }).click();
    await assertAccessible(page, "new wallet dialog");
    await shot(page, "wallet-new-dialog");
    await dialog.getByRole("button", { name: "Crear cartera" }).click();
    await page.getByTestId("wallet-screen").waitFor();
    const w = await walletNamed("Acciones");
    assert.equal(w.owner, "@tú;Ana");
    walletId = w.id;
    assert.equal(new URL(page.url()).pathname, `/wallet/${enc(walletId)}`);
  });

  it("adds a buy with the calculator and shows the position with its figures", async () => {
    await page.getByRole("button", { name: "Añadir transacción" }).first().click();
    const dialog = page.getByTestId("tx-dialog");
    await dialog.waitFor();
    await dialog.getByRole("combobox", { name: "Código del activo" }).fill("acme");
    await dialog.getByLabel("Cantidad", { exact: true }).fill("10");
    await dialog.getByLabel("Comisión", { exact: true }).fill("1");
    await dialog.getByLabel("Precio unidad", { exact: true }).fill("5");
    assert.equal(await dialog.locator("#calc-0").inputValue(), "51,00");
    await dialog.getByRole("radio", { name: "Venta" }).click();
    assert.equal(await dialog.locator("#calc-0").inputValue(), "49,00");
    await dialog.getByRole("radio", { name: "Compra" }).click();
    // A total typed with the price last edited computes the quantity.
    await dialog.locator("#calc-0").fill("60");
    assert.equal(await dialog.getByLabel("Cantidad", { exact: true }).inputValue(), "11,8");
    await dialog.getByRole("button", { name: "Manual · Recalcular" }).click();
    assert.equal(await dialog.locator("#calc-0").inputValue(), "51,00");
    await dialog.getByLabel("Años").fill("3");
    assert.equal(await dialog.getByLabel("Bloqueada para vender hasta").inputValue(), "2027-06-14");
    await assertAccessible(page, "transaction dialog");
    await shot(page, "wallet-tx-dialog");
    const sent = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith(`/api/wallets/${enc(walletId)}/transactions`));
    await dialog.getByTestId("tx-save").click();
    const body = (await sent).postDataJSON();
    assert.deepEqual([body.type, body.ticker, body.qty, body.price, body.commission, body.lockedUntil], ["Compra", "ACME", 10, 5, 1, "2027-06-14"]);
    await page.getByTestId("position-row").first().waitFor();
    const row = page.locator('[data-testid="position-row"][data-ticker="ACME"]');
    await row.waitFor();
    assert.match(await row.innerText(), /Acme Corp|ACME/);
    assert.match(await page.getByTestId("kpi-invested").innerText(), /51/);
    await assertAccessible(page, "wallet page");
    // A column is widened from the keyboard and its width kept in the user's settings.
    // The first reorderable header: "Activo" in the stored order of a new user.
    const header = page.getByTestId("positions-table").locator('th[draggable="true"]').first();
    const before = (await header.boundingBox()).width;
    const saved = page.waitForRequest((r) => r.method() === "PUT" && r.url().includes("colWidths"));
    await page.getByRole("separator", { name: "Cambiar el ancho de la columna: Activo" }).press("ArrowRight");
    await saved;
    const stored = await server.api("GET", `/api/settings/${enc("colWidths:positions")}`);
    assert.equal(stored.value[0], Math.round(before + 16));
    assert.ok((await header.boundingBox()).width > before, "the column grew");
  });

  it("edits the transaction from its page", async () => {
    const [tx] = await txsOf(walletId);
    await page.goto(new URL(`/wallet/${enc(walletId)}/tx/${enc(tx.id)}?edit=1`, server.origin).href);
    const dialog = page.getByTestId("tx-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("Cantidad", { exact: true }).inputValue(), "10");
    await dialog.getByLabel("Cantidad", { exact: true }).fill("12");
    await assertAccessible(page, "edit dialog");
    await dialog.getByRole("button", { name: "Guardar cambios" }).click();
    await page.getByTestId("toast").filter({ hasText: "Transacción actualizada" }).waitFor();
    const [after] = await txsOf(walletId);
    assert.equal(after.qty, 12);
    await page.getByTestId("tx-screen").waitFor();
    assert.match(await page.getByTestId("tx-total").innerText(), /61,00/);
  });

  it("records a dividend with withholding and a split", async () => {
    await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
    await page.getByRole("button", { name: "Añadir transacción" }).first().click();
    let dialog = page.getByTestId("tx-dialog");
    await dialog.getByRole("radio", { name: "Dividendo" }).click();
    await dialog.getByRole("combobox", { name: "Código del activo" }).fill("ACME");
    await dialog.locator("#calc-0").fill("80");
    await dialog.getByLabel("Retención", { exact: true }).fill("20");
    assert.equal(await dialog.getByLabel("Importe bruto", { exact: true }).inputValue(), "100,00");
    const sent = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith("/transactions"));
    await dialog.getByTestId("tx-save").click();
    const body = (await sent).postDataJSON();
    assert.deepEqual([body.type, body.qty, body.withholding], ["Dividendo", 80, 20]);
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Añadir transacción" }).first().click();
    dialog = page.getByTestId("tx-dialog");
    await dialog.getByRole("radio", { name: "Split" }).click();
    await dialog.getByRole("combobox", { name: "Código del activo" }).fill("ACME");
    await dialog.getByLabel("Nuevas").fill("2");
    await dialog.getByLabel("Por cada antigua").fill("1");
    await dialog.getByTestId("tx-save").click();
    await dialog.waitFor({ state: "detached" });
    const kinds = (await txsOf(walletId)).map((t) => t.type).sort();
    assert.deepEqual(kinds, ["Compra", "Dividendo", "Split"]);
    const detail = await server.api("GET", `/api/wallets/${enc(walletId)}`);
    assert.equal(detail.positions.find((p) => p.ticker === "ACME").qty, 24);
  });

  it("transfers half to a wallet of another holder with the warning, and undoes it from one leg", async () => {
    const other = await createWallet(server, "De Luis", { owner: "Luis" });
    await page.reload();
    await page.getByRole("button", { name: "Añadir transacción" }).first().click();
    const dialog = page.getByTestId("tx-dialog");
    await dialog.getByTestId("open-transfer").click();
    const form = page.getByTestId("transfer-dialog");
    await form.waitFor();
    await form.getByRole("combobox", { name: "Origen" }).fill("ACME");
    await form.getByTestId("transfer-origin").waitFor();
    await form.getByLabel("Cartera destino").selectOption(other.id);
    await form.getByTestId("other-owner").waitFor();
    await form.getByRole("combobox", { name: "Activo destino" }).fill("ACME");
    await form.getByTestId("transfer-pct").fill("50");
    assert.equal(await form.getByTestId("transfer-units").inputValue(), "12");
    await assertAccessible(page, "transfer form");
    await shot(page, "wallet-transfer");
    const sent = page.waitForRequest((r) => r.method() === "POST" && r.url().includes("/transfer"));
    await form.getByTestId("transfer-save").click();
    const body = (await sent).postDataJSON();
    assert.deepEqual([body.sellQty, body.targetAsset, body.targetWallet, body.otherOwner], [12, "ACME", other.id, true]);
    await form.waitFor({ state: "detached" });
    const leg = (await txsOf(walletId)).find((t) => t.type === "Traspaso salida");
    assert.ok(leg?.transferId, "the out leg is stored");
    assert.equal((await txsOf(other.id)).length, 1);

    await page.goto(new URL(`/wallet/${enc(walletId)}/tx/${enc(leg.id)}`, server.origin).href);
    await page.getByTestId("tx-delete").click();
    const confirm = page.getByTestId("confirm");
    await confirm.getByText("Es una de las dos patas de un traspaso.", { exact: false }).waitFor();
    await assertAccessible(page, "delete confirmation");
    await confirm.getByRole("button", { name: "Deshacer el traspaso" }).click();
    await page.getByTestId("toast").filter({ hasText: "Traspaso deshecho" }).waitFor();
    assert.equal((await txsOf(walletId)).some((t) => t.transferId), false);
    assert.equal((await txsOf(other.id)).length, 0);
  });

  it("changes an asset's code, switches it to a manual price and records a value", async () => {
    await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
    await page.locator('[data-testid="position-row"][data-ticker="ACME"]').getByTestId("edit-asset").click();
    let editor = page.getByTestId("asset-editor");
    await editor.getByRole("button", { name: "Cambiar" }).click();
    await editor.getByTestId("new-code").fill("ACMX");
    await editor.getByRole("button", { name: "Guardar", exact: true }).click();
    await page.getByTestId("toast").filter({ hasText: "Código cambiado a ACMX" }).waitFor();
    assert.equal((await txsOf(walletId)).every((t) => t.ticker === "ACMX"), true);

    const row = page.locator('[data-testid="position-row"][data-ticker="ACMX"]');
    await row.waitFor();
    await row.getByTestId("edit-asset").click();
    editor = page.getByTestId("asset-editor");
    await editor.getByRole("radio", { name: "No" }).click();
    const manual = editor.getByTestId("manual-price");
    await manual.waitFor();
    await manual.getByLabel("Valor", { exact: true }).fill("7,5");
    await manual.getByRole("button", { name: "Guardar valor" }).click();
    await page.getByTestId("toast").filter({ hasText: "Valor actualizado" }).waitFor();
    await manual.getByText("7,50").first().waitFor();
    await assertAccessible(page, "asset editor");
    await shot(page, "wallet-asset-editor");
    const prices = await server.api("GET", "/api/prices/ACMX");
    assert.ok(prices.some((p) => p.date === "2024-06-14" && p.close === 7.5));
    await editor.getByRole("button", { name: "Listo" }).click();
  });

  it("moves a position to another wallet of the same holders", async () => {
    const target = await createWallet(server, "Largo plazo", { owner: "@tú;Ana" });
    await page.reload();
    await page.locator('[data-testid="position-row"][data-ticker="ACMX"]').getByTestId("edit-asset").click();
    const editor = page.getByTestId("asset-editor");
    await editor.getByLabel("Mover a").selectOption(target.id);
    await editor.getByRole("button", { name: "Mover", exact: true }).click();
    await page.getByTestId("confirm").getByRole("button", { name: "Sí, mover" }).click();
    await page.getByTestId("toast").filter({ hasText: "Posición movida" }).waitFor();
    assert.equal((await txsOf(target.id)).length, 3);
    assert.equal((await txsOf(walletId)).length, 0);
  });

  it("lists the wallets sorted, with the holders of the others' wallets and a final row", async () => {
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-06-03", type: "Compra", ticker: "BETA", qty: 2, price: 40, commission: 0 });
    await page.goto(new URL("/wallets", server.origin).href);
    await page.getByTestId("wallet-row").first().waitFor();
    const names = async () => (await page.getByTestId("wallet-row").allInnerTexts()).map((x) => x.split(/\t|\n/)[0].split(" · ")[0].trim());
    const rows = await page.getByTestId("wallet-row").allInnerTexts();
    assert.ok(rows.some((r) => r.includes("De Luis · EUR · Luis")), rows.join("|"));
    assert.ok(rows.some((r) => r.includes("Acciones · EUR · Tú · Ana")), rows.join("|"));
    assert.match(await page.getByTestId("wallets-total").innerText(), /3 carteras/);
    const header = page.getByTestId("wallets-table").getByRole("button", { name: "Cartera", exact: true });
    await header.click();
    assert.deepEqual(await names(), ["Acciones", "De Luis", "Largo plazo"]);
    await header.click();
    assert.deepEqual(await names(), ["Largo plazo", "De Luis", "Acciones"]);
    await assertAccessible(page, "wallets list");
    await shot(page, "wallets-list");
  });

  it("adds a buy picked from the catalogue and applies its hints", async () => {
    await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
    await page.getByRole("button", { name: "Añadir transacción" }).first().click();
    const dialog = page.getByTestId("tx-dialog");
    await dialog.getByRole("combobox", { name: "Código del activo" }).fill("san.m");
    await dialog.getByRole("option").filter({ hasText: "Banco Santander" }).first().click();
    assert.equal(await dialog.getByRole("combobox", { name: "Código del activo" }).inputValue(), "SAN.MC");
    await dialog.getByLabel("Cantidad", { exact: true }).fill("3");
    await dialog.getByLabel("Precio unidad", { exact: true }).fill("4");
    const applied = page.waitForRequest((r) => r.method() === "POST" && r.url().includes("/api/catalog/apply"));
    await dialog.getByTestId("tx-save").click();
    assert.deepEqual((await applied).postDataJSON(), { walletId, ticker: "SAN.MC", symbol: "SAN.MC" });
    await dialog.waitFor({ state: "detached" });
    assert.ok((await txsOf(walletId)).some((t) => t.ticker === "SAN.MC" && t.qty === 3));
  });

  it("deletes a wallet from its edit dialog", async () => {
    const luis = await walletNamed("De Luis");
    await page.goto(new URL(`/wallet/${enc(luis.id)}`, server.origin).href);
    await page.getByRole("button", { name: "Editar cartera" }).click();
    const dialog = page.getByTestId("wallet-dialog");
    await dialog.getByRole("button", { name: "Eliminar cartera" }).click();
    await page.getByTestId("confirm").getByRole("button", { name: "Eliminar cartera" }).click();
    await page.getByTestId("home").waitFor();
    assert.equal(await walletNamed("De Luis"), undefined);
  });

  it("Escape closes a dialog and gives the focus back", async () => {
    await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
    const opener = page.getByRole("button", { name: "Añadir transacción" }).first();
    await opener.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("tx-dialog").waitFor();
    for (let i = 0; i < 40; i++) await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null), true, "Tab stays inside");
    await page.keyboard.press("Escape");
    await page.getByTestId("tx-dialog").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Añadir transacción");
  });
});

describe("how the wallet page looks", () => {
  let walletId;
  before(async () => {
    const w = await createWallet(server, "Fondos", { cash: true });
    walletId = w.id;
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-01-02", type: "Ingreso", ticker: "", qty: 5000, price: 0 });
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-01-02", type: "Compra", ticker: "ACME", qty: 10, price: 90, commission: 1 });
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-01-02", type: "Compra", ticker: "BETA", qty: 20, price: 40, commission: 0 });
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-03-01", type: "Venta", ticker: "BETA", qty: 20, price: 45, commission: 0 });
    await server.api("POST", "/api/prices/refresh-all");
  });

  for (const [name, storage, width] of [
    ["es-light", {}, 1280],
    ["en-dark", { pf_lang_choice: "en", pf_theme_choice: "dark" }, 1280],
    ["es-hidden-narrow", { pf_hide_amounts: "1" }, 420],
    ["en-narrow", { pf_lang_choice: "en" }, 420],
  ]) {
    it(`the wallet page with cash and a closed position: ${name}`, async () => {
      const page = await openApp(browser, server, { storage });
      await page.setViewportSize({ width, height: 900 });
      await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
      await page.getByTestId("cash-row").waitFor();
      const closed = page.getByTestId("closed-row");
      await closed.waitFor();
      assert.match(await closed.innerText(), name.startsWith("en") ? /Closed · 03\/01\/2024|Closed · 01\/03\/2024/ : /Cerrada · 01\/03\/2024/);
      if (storage.pf_hide_amounts) assert.match(await page.getByTestId("kpi-value").innerText(), /••••/);
      await page.locator('[data-testid="position-row"] .chevron').first().click();
      await page.getByTestId("tx-row").first().waitFor();
      await assertAccessible(page, `wallet page ${name}`);
      await shot(page, `wallet-page-${name}`);
      await page.getByRole("button", { name: storage.pf_lang_choice ? "Add transaction" : "Añadir transacción" }).first().click();
      await page.getByTestId("tx-dialog").waitFor();
      await shot(page, `wallet-tx-dialog-${name}`);
      await page.context().close();
    });
  }
});
