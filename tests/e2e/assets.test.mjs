// The asset editor's market fields in Chromium against a real `corvena serve`: the investment
// type, the sector, the logo (downloaded from a logo service fake on 127.0.0.1) and the avatar
// that shows it; the move refused by the core; the shell's sidebar in a narrow window.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { createWallet, launchBrowser, openApp, seriousA11yFindings, shot, startFakeQuotes, startServer } from "./harness.mjs";

const bars = (closes) => closes.map(([date, close]) => ({ date, close }));
const chart = (name, instrumentType, closes, extra = {}) => ({ meta: { longName: name, instrumentType, currency: "EUR" }, monthly: bars(closes), daily: bars(closes), ...extra });
const QUOTES = {
  ACME: chart("Acme Corp", "EQUITY", [["2024-01-02", 90], ["2024-06-13", 100]]),
  WRLD: chart("World Equity ETF", "ETF", [["2024-01-02", 50], ["2024-06-13", 55]], { sectors: [{ technology: { raw: 0.6 } }, { healthcare: { raw: 0.4 } }] }),
};

// A real 64×64 PNG of varied pixels (well above the 600 bytes below which a logo counts as none).
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const size = 64;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const at = y * (size * 4 + 1) + 1 + x * 4;
      raw.set([(x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 4, 255], at);
    }
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// The logo service: an image for domain/acme.com, 404 for everything else; every request kept.
async function startFakeLogos() {
  const image = png();
  const asked = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    asked.push({ path: url.pathname, client: url.searchParams.get("c") });
    if (url.pathname === "/domain/acme.com") {
      res.writeHead(200, { "Content-Type": "image/png", "Content-Length": image.length });
      res.end(image);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, asked, stop: () => new Promise((ok) => server.close(ok)) };
}

const enc = encodeURIComponent;
let browser;
let server;
let quotes;
let logos;
let walletId;
let theirsId;
before(async () => {
  browser = await launchBrowser();
  quotes = await startFakeQuotes(QUOTES);
  logos = await startFakeLogos();
  server = await startServer({ quotes, env: { CORVENA_URL_BRANDFETCH: logos.url } });
  await server.api("PUT", "/api/settings/brandfetch", { value: { clientId: "client-123" } });
  walletId = (await createWallet(server, "Bolsa")).id;
  theirsId = (await createWallet(server, "De Ana", { owner: "Ana" })).id;
  for (const [ticker, qty, price] of [["ACME", 10, 90], ["WRLD", 4, 50]]) {
    await server.api("POST", `/api/wallets/${enc(walletId)}/transactions`, { date: "2024-01-02", type: "Compra", ticker, qty, price, commission: 0 });
  }
  await server.api("POST", "/api/prices/refresh-all");
});
after(async () => {
  await browser?.close();
  await server?.stop();
  quotes?.stop();
  await logos?.stop();
});

async function openEditor(page, ticker) {
  await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
  await page.locator(`[data-testid="position-row"][data-ticker="${ticker}"]`).getByTestId("edit-asset").click();
  const editor = page.getByTestId("asset-editor");
  await editor.waitFor();
  return editor;
}
const toast = (page, text) => page.getByTestId("toast").filter({ hasText: text }).waitFor();
const row = (page, ticker) => page.locator(`[data-testid="position-row"][data-ticker="${ticker}"]`);

describe("the asset editor's market fields", () => {
  let page;
  before(async () => {
    page = await openApp(browser, server);
  });
  after(async () => page?.context().close());

  it("sets the investment type: the detected one is named first, the chosen one is global and drawn as an icon", async () => {
    await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
    await row(page, "ACME").getByTestId("type-icon").waitFor();
    assert.equal(await row(page, "ACME").getByTestId("type-icon").getAttribute("aria-label"), "Acción");

    const editor = await openEditor(page, "ACME");
    const types = editor.getByTestId("asset-type");
    assert.equal(await types.getByRole("radio", { checked: true }).innerText(), "Sin clasificar (Acción)");
    await editor.getByText("Detectado como Acción.").waitFor();
    const sent = page.waitForRequest((r) => r.method() === "POST" && r.url().includes("/api/assets/ACME/type"));
    await types.getByRole("radio", { name: "Renta fija" }).click();
    assert.deepEqual((await sent).postDataJSON(), { type: "bond" });
    await editor.getByText("El tipo es global: el mismo activo tendrá este tipo en todas las carteras.").waitFor();
    assert.deepEqual((await server.api("GET", "/api/assets/types")).ACME, { type: "bond", typeAuto: "stock" });
    await editor.getByRole("button", { name: "Listo" }).click();
    await page.locator('[data-ticker="ACME"] [data-testid="type-icon"][aria-label="Renta fija"]').waitFor();

    // Back to automatic: the user's type is cleared and the deduced one shows again.
    await (await openEditor(page, "ACME")).getByTestId("asset-type").getByRole("radio", { name: "Sin clasificar (Acción)" }).click();
    await page.getByTestId("asset-editor").getByText("Detectado como Acción.").waitFor();
    assert.deepEqual((await server.api("GET", "/api/assets/types")).ACME, { type: null, typeAuto: "stock" });
    await page.getByTestId("asset-editor").getByRole("button", { name: "Listo" }).click();
  });

  it("offers a sector only where the price source publishes no breakdown", async () => {
    let editor = await openEditor(page, "WRLD");
    await editor.getByText("Desglose automático de la fuente de precios").waitFor();
    assert.equal(await editor.getByTestId("asset-sector").count(), 0);
    await editor.getByRole("button", { name: "Listo" }).click();

    editor = await openEditor(page, "ACME");
    const sector = editor.getByTestId("asset-sector");
    await editor.getByText("La fuente de precios no publica el desglose de este activo").waitFor();
    const options = await sector.locator("option").allInnerTexts();
    assert.equal(options[0], "Sin asignar");
    const named = options.slice(1);
    assert.equal(named.length, 11);
    assert.deepEqual(named, [...named].sort((a, b) => a.localeCompare(b, "es")), "sorted by label");
    await sector.selectOption("energy");
    await page.waitForResponse((r) => r.request().method() === "POST" && r.url().includes(`/overrides/ACME`));
    assert.equal((await server.api("GET", `/api/wallets/${enc(walletId)}/overrides`)).ACME.sector, "energy");
    await editor.getByRole("button", { name: "Listo" }).click();
  });

  it("a logo found for a typed web address shows in the avatars; removing it brings the letter back", async () => {
    const editor = await openEditor(page, "ACME");
    const remove = editor.getByRole("button", { name: "Eliminar logo" });
    assert.equal(await remove.isDisabled(), true, "nothing to remove yet");
    await editor.getByTestId("logo-id").fill("https://acme.com/about/");
    await editor.getByTestId("logo-id").press("Enter");
    await toast(page, "Logo descargado");
    assert.deepEqual(logos.asked.at(-1), { path: "/domain/acme.com", client: "client-123" });
    assert.equal((await server.api("GET", `/api/wallets/${enc(walletId)}/overrides`)).ACME.logo, "https://acme.com/about/");
    // The image really loads in the editor's avatar and in the table's row behind it.
    const loaded = (scope) => scope.locator(".asset-avatar.with-logo img").evaluate((img) => img.complete && img.naturalWidth === 64);
    assert.equal(await loaded(editor), true);
    assert.equal(await loaded(row(page, "ACME")), true);
    assert.equal(await remove.isDisabled(), false);
    assert.deepEqual(await seriousA11yFindings(page), [], "asset editor");
    await shot(page, "asset-editor-logo");

    await remove.click();
    await toast(page, "Logo eliminado");
    assert.deepEqual(await server.api("GET", "/api/logos"), []);
    assert.equal((await server.api("GET", `/api/wallets/${enc(walletId)}/overrides`)).ACME.logo, null);
    await row(page, "ACME").locator(".asset-avatar:not(.with-logo)").waitFor();
    assert.equal(await row(page, "ACME").locator(".asset-avatar").innerText(), "A");
    await editor.getByRole("button", { name: "Listo" }).click();
  });

  it("a search the logo service cannot answer keeps the previous identifier and says why", async () => {
    await server.api("POST", `/api/wallets/${enc(walletId)}/overrides/WRLD`, { logo: "kept.example" });
    const editor = await openEditor(page, "WRLD");
    assert.equal(await editor.getByTestId("logo-id").inputValue(), "kept.example");
    await editor.getByTestId("logo-id").fill("nologo.example");
    await editor.getByRole("button", { name: "Buscar logo" }).click();
    await toast(page, "Brandfetch no tiene logo para ese identificador. No se ha cambiado nada: sigue el que hubiera.");
    assert.equal(await editor.getByTestId("logo-id").inputValue(), "kept.example");
    assert.equal((await server.api("GET", `/api/wallets/${enc(walletId)}/overrides`)).WRLD.logo, "kept.example");

    // Without a client id the request itself fails.
    await server.api("PUT", "/api/settings/brandfetch", { value: { clientId: "" } });
    await editor.getByRole("button", { name: "Buscar logo" }).click();
    await toast(page, "No se pudo descargar el logo. ¿Has puesto el client ID en Ajustes?");
    await server.api("PUT", "/api/settings/brandfetch", { value: { clientId: "client-123" } });
    await editor.getByRole("button", { name: "Listo" }).click();
  });

  it("offers another holder's wallet as a destination and shows the core's refusal", async () => {
    const editor = await openEditor(page, "WRLD");
    await editor.getByLabel("Mover a").selectOption(theirsId);
    await editor.getByRole("button", { name: "Mover", exact: true }).click();
    await page.getByTestId("confirm").getByRole("button", { name: "Sí, mover" }).click();
    await toast(page, "No se pudo mover la posición: La cartera destino es de otro titular");
    assert.equal((await server.api("GET", `/api/wallets/${enc(theirsId)}/transactions`)).length, 0);
    // The confirmation closes; the editor stays with the position where it was.
    await page.getByTestId("confirm").waitFor({ state: "detached" });
    await page.getByTestId("asset-editor").getByRole("button", { name: "Listo" }).click();
  });

  it("a change the core refuses comes back as it was, with the message", async () => {
    const cases = [
      {
        what: "type",
        path: "**/api/assets/ACME/type",
        change: (editor) => editor.getByTestId("asset-type").getByRole("radio", { name: "Criptomoneda" }).click(),
        shown: async (editor) => editor.getByTestId("asset-type").getByRole("radio", { checked: true }).innerText(),
        before: "Sin clasificar (Acción)",
      },
      {
        what: "sector",
        path: "**/api/wallets/*/overrides/ACME",
        change: (editor) => editor.getByTestId("asset-sector").selectOption("utilities"),
        shown: async (editor) => editor.getByTestId("asset-sector").inputValue(),
        before: "energy",
      },
    ];
    for (const c of cases) {
      const editor = await openEditor(page, "ACME");
      await editor.getByText("La fuente de precios no publica el desglose de este activo").waitFor();
      await page.route(c.path, (r) => (r.request().method() === "POST" ? r.fulfill({ status: 500, json: { error: "fallo del núcleo" } }) : r.continue()));
      await c.change(editor);
      await toast(page, "No se pudo guardar el cambio del activo");
      assert.equal(await c.shown(editor), c.before, c.what);
      await page.unroute(c.path);
      await editor.getByRole("button", { name: "Listo" }).click();
    }
    assert.equal((await server.api("GET", "/api/assets/types")).ACME.type, null);
    assert.equal((await server.api("GET", `/api/wallets/${enc(walletId)}/overrides`)).ACME.sector, "energy");
  });

  it("names the other wallets that hold the ticker, read when the editor opens", async () => {
    const savings = await createWallet(server, "Ahorro");
    await server.api("POST", `/api/wallets/${enc(savings.id)}/transactions`, { date: "2024-02-01", type: "Compra", ticker: "ACME", qty: 1, price: 92, commission: 0 });
    const editor = await openEditor(page, "ACME");
    await editor.getByRole("button", { name: "Cambiar" }).click();
    await editor.getByText("Además, ACME también está en Ahorro: el cambio se aplica en TODAS las carteras.", { exact: false }).waitFor();
    await editor.getByRole("button", { name: "Listo" }).click();
  });
});

describe("how the asset editor and a narrow window look", () => {
  for (const [name, storage, colorScheme, width] of [
    ["es-light", {}, "light", 1280],
    ["en-dark", { pf_lang_choice: "en", pf_theme_choice: "dark" }, "dark", 1280],
    ["es-hidden-narrow", { pf_hide_amounts: "1" }, "light", 420],
    ["en-dark-narrow", { pf_lang_choice: "en", pf_theme_choice: "dark" }, "dark", 420],
  ]) {
    it(name, async () => {
      await server.api("POST", `/api/wallets/${enc(walletId)}/overrides/ACME`, { logo: "acme.com" });
      await server.api("POST", "/api/logos/refresh", { tickers: ["ACME"] });
      const page = await openApp(browser, server, { storage, colorScheme, viewport: { width, height: 900 } });
      await page.goto(new URL(`/wallet/${enc(walletId)}`, server.origin).href);
      await row(page, "ACME").locator(".asset-avatar.with-logo").waitFor();
      const sidebar = page.getByTestId("sidebar");
      if (width < 700) {
        // The page has the window's width; the menu button opens the sidebar over it and Escape closes it.
        assert.equal(await sidebar.isVisible(), false);
        const toggle = page.getByTestId("menu-toggle");
        await toggle.focus();
        await page.keyboard.press("Enter");
        await sidebar.getByRole("link", { name: storage.pf_lang_choice ? "Wallets" : "Carteras", exact: true }).waitFor();
        assert.equal(await toggle.getAttribute("aria-expanded"), "true");
        assert.equal(await page.locator("main").evaluate((m) => m.inert), true, "the page behind the menu is out of reach");
        assert.deepEqual(await seriousA11yFindings(page), [], `${name}: open menu`);
        await shot(page, `narrow-menu-${name}`);
        await page.keyboard.press("Escape");
        await sidebar.waitFor({ state: "hidden" });
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "menu-toggle");
      } else {
        assert.equal(await sidebar.isVisible(), true);
      }
      assert.deepEqual(await seriousA11yFindings(page), [], `${name}: wallet page`);
      await shot(page, `assets-wallet-page-${name}`);
      await row(page, "ACME").getByTestId("edit-asset").click();
      await page.getByTestId("asset-editor").getByTestId("asset-type").waitFor();
      assert.deepEqual(await seriousA11yFindings(page), [], `${name}: asset editor`);
      await shot(page, `assets-editor-${name}`);
      await page.context().close();
    });
  }
});
