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
