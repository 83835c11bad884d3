// The price-source choice kept on this device: the source id in local storage and the EODHD key
// in the secrets store; pushed to the core at start-up.
import { api, hostCommand } from "../api/client";
import { readKey, removeKey } from "../store/deviceKeys";

export async function readSecret(key: string): Promise<string | null> {
  try {
    const v = await hostCommand("secret_get", { key });
    return typeof v === "string" && v !== "" ? v : null;
  } catch {
    return null;
  }
}

// A key the secrets store refused: in effect until the application closes, never kept in the clear.
let sessionKey: string | null = null;

// The key: the secrets store first; a copy left in local storage moves into the store and leaves
// local storage even when the store refuses it.
export async function readPriceKey(): Promise<string | null> {
  const stored = await readSecret("pf_price_key");
  if (stored) return stored;
  if (sessionKey) return sessionKey;
  const legacy = readKey("pf_price_key");
  if (!legacy) return null;
  removeKey("pf_price_key");
  try {
    await hostCommand("secret_set", { key: "pf_price_key", value: legacy });
  } catch (err) {
    console.warn("[precios] el almacén seguro rechazó la clave:", err);
    sessionKey = legacy;
  }
  return legacy;
}

export async function pushPriceSource(): Promise<void> {
  const source = readKey("pf_price_source") === "eodhd" ? "eodhd" : "yahoo";
  const key = source === "eodhd" ? await readPriceKey() : null;
  try {
    await api.setPriceSource(source, key?.trim() || undefined);
  } catch {
    // the core keeps its default source
  }
}
