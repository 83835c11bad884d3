import { afterEach, describe, expect, it } from "vitest";
import { api, call, getCached, hostCommand, repo, routePath, setCached, setTransport, onWalletsChanged } from "./client";
import { ApiError, errorCode, hasCode } from "./errors";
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

const wallet = { name: "A", currency: "EUR", color: "#000", iconType: "acciones" };

afterEach(() => {
  calls.length = 0;
  setCurrentLang("es");
});

describe("client error texts", () => {
  it.each([
    ["GET failure names the path without /api and the query", () => repo.listWallets("2024-01-01"), 500, { error: "x" }, "GET /wallets → 500"],
    ["write failure shows the body's error", () => call("POST /api/wallets", { body: wallet }), 409, { error: "Ya existe una cartera con ese nombre" }, "Ya existe una cartera con ese nombre"],
    ["write failure without an error field", () => call("PATCH /api/wallets/:id", { params: { id: "w1" }, body: {} }), 400, {}, "PATCH /wallets/w1 → 400"],
    ["setting PUT uses the status only", () => api.putSetting("k", 1), 400, { error: "nope" }, "PUT /settings/k → 400"],
    ["DELETE needs 204", () => repo.deleteWallet("w1"), 404, { error: "Not found" }, "DELETE /wallets/w1 → 404"],
  ])("%s", async (_name, call, status, body, text) => {
    serve(status, body);
    await expect(call()).rejects.toThrow(text);
  });
  it("English mode translates the write error", async () => {
    setCurrentLang("en");
    serve(409, { error: "Ya existe una cartera con ese nombre" });
    await expect(call("POST /api/wallets", { body: wallet })).rejects.toThrow("A wallet with that name already exists");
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
    await expect(call("POST /api/wallets", { body: wallet })).rejects.toThrow();
    expect(getCached("wallets:list")).toEqual([1]);
    serve(204);
    await repo.deleteWallet("w1");
    expect(getCached("wallets:list")).toBeUndefined();
  });
  it("a post that only reads leaves the response cache alone", async () => {
    setCached("wallets:list", [1]);
    serve(200, { text: "san" });
    await call("POST /api/catalog/picker", { body: { text: "san" } });
    expect(getCached("wallets:list")).toEqual([1]);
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
    const d = await api.dashboard();
    expect(d.patrimonySeries[0]!.label).toBe("Mar");
  });
});

describe("reads on their way", () => {
  function held() {
    const waiting: ((r: Response) => void)[] = [];
    setTransport((url, init) => {
      calls.push({ url, method: init?.method });
      return new Promise<Response>((ok) => waiting.push(ok));
    });
    return (body: unknown) => waiting.splice(0).forEach((ok) => ok(answer(200, body)));
  }

  it("share one request per path until it has answered", async () => {
    const release = held();
    const a = repo.listWallets();
    const b = repo.listWallets();
    const other = repo.listWallets("2024-01-31");
    expect(calls.map((c) => c.url)).toEqual(["/api/wallets", "/api/wallets?asOf=2024-01-31"]);
    release([{ id: "w1" }]);
    expect(await a).toEqual([{ id: "w1" }]);
    expect(await b).toEqual(await a);
    await other;
    const again = repo.listWallets();
    expect(calls).toHaveLength(3);
    release([]);
    expect(await again).toEqual([]);
  });

  it("a write in between makes the next read ask again", async () => {
    const release = held();
    const before = repo.listWallets();
    serve(201, { id: "w2" });
    await repo.createWallet({ name: "B", currency: "EUR", color: "#000", iconType: "acciones" });
    serve(200, [{ id: "w2" }]);
    expect(await repo.listWallets()).toEqual([{ id: "w2" }]);
    expect(calls.filter((c) => c.url === "/api/wallets" && c.method === "GET")).toHaveLength(2);
    release([]);
    expect(await before).toEqual([]);
  });

  it("a failed read is not kept", async () => {
    serve(500, { error: "x" });
    await expect(repo.listWallets()).rejects.toThrow("GET /wallets → 500");
    serve(200, []);
    expect(await repo.listWallets()).toEqual([]);
  });
});

describe("route keys", () => {
  it.each([
    ["no parameters", "GET /api/me", {}, {}, "/me"],
    ["each parameter one encoded segment", "POST /api/wallets/:id/overrides/:ticker", { id: "w 1", ticker: "BRK/B" }, {}, "/wallets/w%201/overrides/BRK%2FB"],
    ["empty query values are left out", "GET /api/wallets/:id", { id: "w1" }, { asOf: undefined, native: "1" }, "/wallets/w1?native=1"],
  ] as const)("%s", (_name, key, params, q, path) => {
    expect(routePath(key, params, q)).toBe(path);
  });
  it("a missing parameter is a fault of the caller, not a request", () => {
    expect(() => routePath("GET /api/wallets/:id")).toThrow("falta el parámetro id");
  });
  it("calls go to the key's method and path", async () => {
    serve(200, { value: 3 });
    expect(await api.getSetting<number>("colOrder:x")).toBe(3);
    serve(204);
    await repo.deleteWallet("w/1");
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual(["GET /api/settings/colOrder%3Ax", "DELETE /api/wallets/w%2F1"]);
  });
});

describe("error codes", () => {
  it.each([
    ["a failed write", () => repo.createWallet({ name: "A", currency: "EUR", color: "#000", iconType: "acciones" }), 409, { error: "Ya existe una cartera con ese nombre", code: "name-taken" }, "name-taken"],
    ["a failed read keeps its specified text and carries the code", () => repo.getWallet("nadie"), 404, { error: "Not found", code: "not-found" }, "not-found"],
    ["a status-only write", () => api.putSetting("k", 1), 400, { error: "x", code: "unexpected" }, "unexpected"],
    ["an answer without a code", () => repo.listWallets(), 500, "no es JSON", null],
  ] as const)("%s", async (_name, run, status, body, code) => {
    serve(status, body);
    const err = await run().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(errorCode(err)).toBe(code);
    expect((err as ApiError).status).toBe(status);
  });
  it("a transport that fails is a network failure, for the API and for host commands", async () => {
    setTransport(() => Promise.reject(new TypeError("Failed to fetch")));
    expect(hasCode(await repo.listWallets().catch((e: unknown) => e), "network")).toBe(true);
    expect(hasCode(await hostCommand("secret_get", { key: "k" }).catch((e: unknown) => e), "network")).toBe(true);
  });
  it("the English text of a failed write comes from the table's templates too", async () => {
    setCurrentLang("en");
    serve(400, { error: "Se requiere currency", code: "field-required" });
    await expect(repo.createWallet({ name: "A", currency: "", color: "#000", iconType: "acciones" })).rejects.toThrow("currency is required");
  });
});
