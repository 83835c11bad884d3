import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../api/client";
import { readPriceKey } from "./priceSource";

// Local storage of the page, as a plain map.
function fakeStorage(initial: Record<string, string>) {
  const items = new Map(Object.entries(initial));
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  });
  return items;
}

// The host's secrets store: `refuse` makes secret_set fail as a locked keyring does.
function fakeSecrets(refuse: boolean) {
  const secrets = new Map<string, string>();
  setTransport(async (url, init) => {
    const args = JSON.parse(String(init?.body ?? "{}"));
    if (String(url).endsWith("/secret_get")) return new Response(JSON.stringify(secrets.get(args.key) ?? null), { status: 200 });
    if (String(url).endsWith("/secret_set")) {
      if (refuse) return new Response(JSON.stringify({ error: "el llavero está bloqueado" }), { status: 500 });
      secrets.set(args.key, args.value);
      return new Response("null", { status: 200 });
    }
    return new Response("null", { status: 404 });
  });
  return secrets;
}

describe("price-source key", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("a copy left in local storage moves into the secrets store", async () => {
    const storage = fakeStorage({ pf_price_key: "k-123" });
    const secrets = fakeSecrets(false);
    expect(await readPriceKey()).toBe("k-123");
    expect(secrets.get("pf_price_key")).toBe("k-123");
    expect(storage.has("pf_price_key")).toBe(false);
  });

  it("a key the store refuses stays in effect for this run only, never in local storage", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = fakeStorage({ pf_price_key: "k-456" });
    fakeSecrets(true);
    expect(await readPriceKey()).toBe("k-456");
    expect(storage.has("pf_price_key")).toBe(false);
    expect(warn).toHaveBeenCalledWith("[precios] el almacén seguro rechazó la clave:", expect.anything());
    expect(await readPriceKey()).toBe("k-456");
    warn.mockRestore();
  });
});
