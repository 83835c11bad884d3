// The one way the interface reaches the core: Local API requests under /api over the loopback
// server (the launch token travels as a cookie), host commands under /host and the host's event
// stream. Screens call the typed operations below and never build URLs themselves.
import { getCurrentLang, shortEnglishMonth, translate } from "../i18n/t";
import { ApiError } from "./errors";
import { READ_ONLY_POSTS, STATUS_ONLY_WRITES, type Answer, type RouteArgs, type RouteKey } from "./routes";
import type { NewTransaction, NewWallet } from "./types";

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;
let transport: Fetch = (url, init) => fetch(url, { credentials: "same-origin", ...init });

// Tests hand in their own transport.
export function setTransport(fn: Fetch): void {
  transport = fn;
}

// ----- month labels in English -----

const YM = /^(\d{4})-(\d{2})$/;

// Replaces, at any depth, `label` of {ym: "YYYY-MM", label} and `m` of {m, y, mo} by the short
// English month name. Mutates and returns the value.
export function localiseMonths<T>(value: T): T {
  const walk = (v: unknown): void => {
    if (Array.isArray(v)) {
      for (const item of v) walk(item);
      return;
    }
    if (v === null || typeof v !== "object") return;
    const o = v as Record<string, unknown>;
    if (typeof o.ym === "string" && typeof o.label === "string") {
      const m = YM.exec(o.ym);
      if (m) o.label = shortEnglishMonth(Number(m[2]));
    }
    if (typeof o.m === "string" && typeof o.y === "number" && typeof o.mo === "number") {
      o.m = shortEnglishMonth(o.mo);
    }
    for (const key of Object.keys(o)) walk(o[key]);
  };
  walk(value);
  return value;
}

// ----- response cache -----

const responseCache = new Map<string, unknown>();
// Reads of the same path while one is on its way share its answer (the sidebar and the home
// screen both list the wallets as the frame opens). A write forgets them: a read that starts
// after it asks again.
const inFlight = new Map<string, Promise<unknown>>();

export function getCached<T>(key: string): T | undefined {
  return responseCache.get(key) as T | undefined;
}
export function setCached(key: string, value: unknown): void {
  responseCache.set(key, value);
}
export function clearResponseCache(): void {
  responseCache.clear();
  inFlight.clear();
}

const LOCAL_PREFIX = "cache:v2:";
export function readLocalCache<T>(key: string): T | undefined {
  try {
    const raw = localStorage.getItem(LOCAL_PREFIX + key);
    return raw === null ? undefined : (JSON.parse(raw) as T);
  } catch {
    return undefined;
  }
}
export function writeLocalCache(key: string, value: unknown): void {
  try {
    localStorage.setItem(LOCAL_PREFIX + key, JSON.stringify(value));
  } catch {
    // a full or unavailable storage only costs the warm start
  }
}
// Cleared at sign-out.
export function clearLocalCaches(): void {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k?.startsWith(LOCAL_PREFIX)) keys.push(k);
    }
    for (const k of keys) localStorage.removeItem(k);
  } catch {
    // nothing stored
  }
}

// ----- wallet-list listeners -----

const walletListeners = new Set<() => void>();
export function onWalletsChanged(listener: () => void): () => void {
  walletListeners.add(listener);
  return () => walletListeners.delete(listener);
}
function notifyWalletsChanged(): void {
  for (const l of [...walletListeners]) l();
}

// ----- requests -----

function query(params: Record<string, string | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== "") q.set(k, v);
  const s = q.toString();
  return s ? `?${s}` : "";
}

function seg(part: string): string {
  return encodeURIComponent(part);
}

// A transport that fails (no server, connection dropped) is a network failure.
async function send(url: string, init: RequestInit): Promise<Response> {
  try {
    return await transport(url, init);
  } catch (err) {
    throw new ApiError(err instanceof Error ? err.message : String(err), "network", null);
  }
}

// The code of a failed answer's body, when it carries one (the body of a failed read is read for
// nothing else: its text never becomes the error's).
async function codeOf(res: Response): Promise<string | null> {
  try {
    const body = (await res.json()) as { code?: unknown };
    return typeof body?.code === "string" ? body.code : null;
  } catch {
    return null;
  }
}

async function fetchGet<T>(path: string): Promise<T> {
  const res = await send(`/api${path}`, { method: "GET" });
  if (res.status < 200 || res.status >= 300) {
    throw new ApiError(`GET ${path.split("?")[0]} → ${res.status}`, await codeOf(res), res.status);
  }
  if (getCurrentLang() !== "en") return (await res.json()) as T;
  // Only answers that carry month fields are walked (the activity list can hold every transaction).
  const text = await res.text();
  const body = JSON.parse(text) as T;
  return text.includes('"ym"') || text.includes('"mo"') ? localiseMonths(body) : body;
}

function apiGet<T>(path: string): Promise<T> {
  const key = `${getCurrentLang()} ${path}`;
  const pending = inFlight.get(key);
  if (pending) return pending as Promise<T>;
  const request = fetchGet<T>(path);
  inFlight.set(key, request);
  const forget = () => {
    if (inFlight.get(key) === request) inFlight.delete(key);
  };
  request.then(forget, forget);
  return request;
}

type WriteMethod = "POST" | "PATCH" | "PUT" | "DELETE";
interface WriteOptions {
  // PUT of a transaction, a transfer or a setting: the status alone makes the error text.
  statusOnly?: boolean;
  // A post that only reads: the response cache stays.
  readOnly?: boolean;
}

async function apiWrite<T>(method: WriteMethod, path: string, body?: unknown, opts: WriteOptions = {}): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { "Content-Type": "application/json" };
  }
  const res = await send(`/api${path}`, init);
  const plainPath = path.split("?")[0];
  if (method === "DELETE") {
    if (res.status !== 204 && (res.status < 200 || res.status >= 300)) {
      throw new ApiError(`DELETE ${plainPath} → ${res.status}`, await codeOf(res), res.status);
    }
    clearResponseCache();
    return undefined as T;
  }
  if (res.status < 200 || res.status >= 300) {
    let message: string | undefined;
    let code: string | null = null;
    try {
      const err = (await res.json()) as { error?: unknown; code?: unknown };
      if (typeof err?.error === "string") message = err.error;
      if (typeof err?.code === "string") code = err.code;
    } catch {
      // no JSON body
    }
    if (opts.statusOnly) throw new ApiError(`${method} ${plainPath} → ${res.status}`, code, res.status);
    throw new ApiError(translate(message ?? `${method} ${plainPath} → ${res.status}`, getCurrentLang()), code, res.status);
  }
  if (!opts.readOnly) clearResponseCache();
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  return (text ? JSON.parse(text) : undefined) as T;
}

// The client path of a route key with its parameters filled (each encoded as one segment) and
// its query appended: "GET /api/wallets/:id", {id: "a b"} → "/wallets/a%20b".
export function routePath(key: string, params: Record<string, string> = {}, q: Record<string, string | undefined> = {}): string {
  const pattern = key.slice(key.indexOf(" ") + 1).replace(/^\/api/, "");
  const path = pattern.replace(/\/:([A-Za-z_][A-Za-z0-9_]*)/g, (_m, name: string) => {
    const value = params[name];
    if (value === undefined) throw new Error(`${key}: falta el parámetro ${name}`);
    return `/${seg(value)}`;
  });
  return path + query(q);
}

// One request to a route of the table, typed by its record: the only way to the Local API.
export function call<K extends RouteKey>(key: K, ...[args]: {} extends RouteArgs<K> ? [RouteArgs<K>?] : [RouteArgs<K>]): Promise<Answer<K>> {
  const a = (args ?? {}) as { params?: Record<string, string>; query?: Record<string, string | undefined>; body?: unknown };
  const path = routePath(key, a.params, a.query);
  const method = key.slice(0, key.indexOf(" "));
  if (method === "GET") return apiGet<Answer<K>>(path);
  return apiWrite<Answer<K>>(method as WriteMethod, path, a.body, { statusOnly: STATUS_ONLY_WRITES.has(key), readOnly: READ_ONLY_POSTS.has(key) });
}

// ----- wallets -----

export const repo = {
  listWallets: (asOf?: string) => call("GET /api/wallets", { query: { asOf } }),
  getWallet: (id: string, asOf?: string, native?: boolean) =>
    call("GET /api/wallets/:id", { params: { id }, query: { asOf, native: native ? "1" : undefined } }),
  listTransactions: (id: string) => call("GET /api/wallets/:id/transactions", { params: { id } }),
  addTransaction: (id: string, tx: NewTransaction) => call("POST /api/wallets/:id/transactions", { params: { id }, body: tx }),
  createWallet: async (w: NewWallet) => {
    const created = await call("POST /api/wallets", { body: w });
    notifyWalletsChanged();
    return created;
  },
  updateWallet: async (id: string, patch: Partial<NewWallet>) => {
    const updated = await call("PATCH /api/wallets/:id", { params: { id }, body: patch });
    notifyWalletsChanged();
    return updated;
  },
  deleteWallet: async (id: string) => {
    await call("DELETE /api/wallets/:id", { params: { id } });
    notifyWalletsChanged();
  },
  setAssetOverride: (id: string, ticker: string, change: Record<string, unknown>) =>
    call("POST /api/wallets/:id/overrides/:ticker", { params: { id, ticker }, body: change }),
  getAssetOverrides: (id: string) => call("GET /api/wallets/:id/overrides", { params: { id } }),
  listRecentActivity: (asOf?: string) => call("GET /api/activity", { query: { asOf } }),
};

// ----- other routes the shell and the home screen use -----

export const api = {
  me: () => call("GET /api/me"),
  status: () => call("GET /api/status"),
  account: () => call("GET /api/account"),
  dashboard: (asOf?: string) => call("GET /api/dashboard", { query: { asOf } }),
  search: () => call("GET /api/search"),
  fx: () => call("GET /api/fx"),
  getSetting: <T>(key: string) => call("GET /api/settings/:key", { params: { key } }).then((a) => a.value as T | null),
  putSetting: (key: string, value: unknown) => call("PUT /api/settings/:key", { params: { key }, body: { value } }),
  setPriceSource: (source: string, apiKey?: string) => call("PUT /api/price-source", { body: apiKey ? { source, apiKey } : { source } }),
  refreshAllPrices: (auto = false) => call("POST /api/prices/refresh-all", { query: { auto: auto ? "1" : undefined } }),
  refreshMissingPrices: () => call("POST /api/prices/refresh-missing"),
  refreshTicker: (ticker: string) => call("POST /api/prices/:ticker/refresh", { params: { ticker } }),
  prices: (ticker: string) => call("GET /api/prices/:ticker", { params: { ticker } }),
  refreshLogos: (body: { tickers?: string[]; saved?: boolean } = {}) => call("POST /api/logos/refresh", { body }),
};

// ----- host -----

// The host commands the interface runs, by name: their arguments and what they answer.
export interface HostCommands {
  db_backup: { args: { suffix: string }; answer: string | null };
  secret_get: { args: { key: string }; answer: string | null };
  secret_set: { args: { key: string; value: string }; answer: null };
  secret_remove: { args: { key: string }; answer: null };
  authenticate: { args: { reason: string }; answer: null }; // a dismissed prompt fails with "cancel"
  owner_check_status: { args: Record<string, never>; answer: { available?: boolean; reason?: string | null } };
  apple_web_login: { args: { challenge: string }; answer: string };
  open_url: { args: { url: string }; answer: null };
  restart_app: { args: Record<string, never>; answer: never };
}
export type HostCommand = keyof HostCommands;

// Runs a host command; rejects with the host's one error text.
export async function hostCommand<K extends HostCommand>(name: K, args: HostCommands[K]["args"]): Promise<HostCommands[K]["answer"]> {
  const res = await send(`/host/${seg(name)}`, {
    method: "POST",
    body: JSON.stringify(args),
    headers: { "Content-Type": "application/json" },
  });
  const text = await res.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = text;
  }
  if (!res.ok) {
    const err = body && typeof body === "object" && "error" in body ? String((body as { error: unknown }).error) : `${name} → ${res.status}`;
    throw new ApiError(err, null, res.status);
  }
  return body as HostCommands[K]["answer"];
}

type HostListener = (name: string, payload: unknown) => void;
const hostListeners = new Set<HostListener>();
let eventSource: EventSource | null = null;
const HOST_EVENT_NAMES = ["check-update", "lock-app", "data-changed", "corvena:save-error", "corvena:saved", "sync-status"];

// Subscribes to the host's server-sent events; the stream opens with the first listener.
export function onHostEvent(listener: HostListener): () => void {
  hostListeners.add(listener);
  if (!eventSource && typeof EventSource !== "undefined") {
    eventSource = new EventSource("/host/events");
    const deliver = (name: string, data: string) => {
      let payload: unknown = null;
      try {
        payload = data ? JSON.parse(data) : null;
      } catch {
        payload = data;
      }
      for (const l of [...hostListeners]) l(name, payload);
    };
    for (const name of HOST_EVENT_NAMES) eventSource.addEventListener(name, (e) => deliver(name, (e as MessageEvent).data));
    eventSource.onmessage = (e) => {
      // Unnamed events carry {name, payload}.
      try {
        const msg = JSON.parse(e.data) as { name?: string; payload?: unknown };
        if (msg?.name) for (const l of [...hostListeners]) l(msg.name, msg.payload ?? null);
      } catch {
        // not an event record
      }
    };
  }
  return () => hostListeners.delete(listener);
}
