import { afterEach, describe, expect, it } from "vitest";
import { apiGet, apiWrite, getCached, repo, setCached, setTransport, onWalletsChanged } from "./client";
import { setCurrentLang } from "../i18n/t";

function answer(status: number, body?: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}
const calls: { url: string; method?: string; body?: unknown }[] = [];
function serve(status: number, body?: unknown) {
  setTransport(async (url, init) => {
    calls.push({ url, method: init?.method, body: init?.body });
    return answer(status, body);
  });
}

afterEach(() => {
  calls.length = 0;
  setCurrentLang("es");
});

describe("client error texts", () => {
  it.each([
    ["GET failure names the path without /api and the query", () => apiGet("/wallets?asOf=2024-01-01"), 500, { error: "x" }, "GET /wallets → 500"],
    ["write failure shows the body's error", () => apiWrite("POST", "/wallets", {}), 409, { error: "Ya existe una cartera con ese nombre" }, "Ya existe una cartera con ese nombre"],
    ["write failure without an error field", () => apiWrite("PATCH", "/wallets/w1", {}), 400, {}, "PATCH /wallets/w1 → 400"],
    ["setting PUT uses the status only", () => apiWrite("PUT", "/settings/k", {}, { statusOnly: true }), 400, { error: "nope" }, "PUT /settings/k → 400"],
    ["DELETE needs 204", () => apiWrite("DELETE", "/wallets/w1"), 404, { error: "Not found" }, "DELETE /wallets/w1 → 404"],
  ])("%s", async (_name, call, status, body, text) => {
    serve(status, body);
    await expect(call()).rejects.toThrow(text);
  });
  it("English mode translates the write error", async () => {
    setCurrentLang("en");
    serve(409, { error: "Ya existe una cartera con ese nombre" });
    await expect(apiWrite("POST", "/wallets", {})).rejects.toThrow("A wallet with that name already exists");
  });
});

describe("client behaviour", () => {
  it("prefixes /api and passes asOf and native", async () => {
    serve(200, {});
    await repo.getWallet("a b", "2024-01-31", true);
    expect(calls[0]!.url).toBe("/api/wallets/a%20b?asOf=2024-01-31&native=1");
  });
  it("clears the response cache after a successful write, not after a failed one", async () => {
    setCached("wallets:list", [1]);
    serve(400, { error: "x" });
    await expect(apiWrite("POST", "/wallets", {})).rejects.toThrow();
    expect(getCached("wallets:list")).toEqual([1]);
    serve(204);
    await apiWrite("DELETE", "/wallets/w1");
    expect(getCached("wallets:list")).toBeUndefined();
  });
  it("wallet writes notify the wallet-list listeners", async () => {
    let heard = 0;
    const off = onWalletsChanged(() => heard++);
    serve(201, { id: "w1" });
    await repo.createWallet({ name: "A", currency: "EUR", color: "#000", iconType: "acciones" });
    off();
    await repo.createWallet({ name: "B", currency: "EUR", color: "#000", iconType: "acciones" });
    expect(heard).toBe(1);
  });
  it("English GET answers get English month labels", async () => {
    setCurrentLang("en");
    serve(200, { patrimonySeries: [{ ym: "2024-03", label: "mar", value: 1 }] });
    const d = await apiGet<{ patrimonySeries: { label: string }[] }>("/dashboard");
    expect(d.patrimonySeries[0]!.label).toBe("Mar");
  });
});
