// The one way the interface reaches the core: Local API requests under /api over the loopback
// server (the launch token travels as a cookie), host commands under /host and the host's event
// stream. Screens call the typed operations below and never build URLs themselves.
import { getCurrentLang, shortEnglishMonth, translate } from "../i18n/t";
import type {
  ActivityRow, Dashboard, FxAnswer, NewTransaction, NewWallet, PriceRow, RefreshAnswer,
  SearchIndex, WalletSummary,
} from "./types";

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

async function fetchGet<T>(path: string): Promise<T> {
  const res = await transport(`/api${path}`, { method: "GET" });
  if (res.status < 200 || res.status >= 300) throw new Error(`GET ${path.split("?")[0]} → ${res.status}`);
  if (getCurrentLang() !== "en") return (await res.json()) as T;
  // Only answers that carry month fields are walked (the activity list can hold every transaction).
  const text = await res.text();
  const body = JSON.parse(text) as T;
  return text.includes('"ym"') || text.includes('"mo"') ? localiseMonths(body) : body;
}

export function apiGet<T>(path: string): Promise<T> {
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
}

export async function apiWrite<T>(method: WriteMethod, path: string, body?: unknown, opts: WriteOptions = {}): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { "Content-Type": "application/json" };
  }
  const res = await transport(`/api${path}`, init);
  const plainPath = path.split("?")[0];
  if (method === "DELETE") {
    if (res.status !== 204 && (res.status < 200 || res.status >= 300)) throw new Error(`DELETE ${plainPath} → ${res.status}`);
    clearResponseCache();
    return undefined as T;
  }
  if (res.status < 200 || res.status >= 300) {
    if (opts.statusOnly) throw new Error(`${method} ${plainPath} → ${res.status}`);
    let message: string | undefined;
    try {
      const err = (await res.json()) as { error?: unknown };
      if (typeof err?.error === "string") message = err.error;
    } catch {
      // no JSON body
    }
    throw new Error(translate(message ?? `${method} ${plainPath} → ${res.status}`, getCurrentLang()));
  }
  clearResponseCache();
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  return (text ? JSON.parse(text) : undefined) as T;
}

// ----- wallets -----

export const repo = {
  listWallets: (asOf?: string) => apiGet<WalletSummary[]>(`/wallets${query({ asOf })}`),
  getWallet: <T = unknown>(id: string, asOf?: string, native?: boolean) =>
    apiGet<T>(`/wallets/${seg(id)}${query({ asOf, native: native ? "1" : undefined })}`),
  listTransactions: <T = unknown>(id: string) => apiGet<T>(`/wallets/${seg(id)}/transactions`),
  addTransaction: <T = unknown>(id: string, tx: NewTransaction) => apiWrite<T>("POST", `/wallets/${seg(id)}/transactions`, tx),
  createWallet: async (w: NewWallet) => {
    const created = await apiWrite<WalletSummary>("POST", "/wallets", w);
    notifyWalletsChanged();
    return created;
  },
  updateWallet: async (id: string, patch: Partial<NewWallet>) => {
    const updated = await apiWrite<WalletSummary>("PATCH", `/wallets/${seg(id)}`, patch);
    notifyWalletsChanged();
    return updated;
  },
  deleteWallet: async (id: string) => {
    await apiWrite<void>("DELETE", `/wallets/${seg(id)}`);
    notifyWalletsChanged();
  },
  setAssetOverride: <T = unknown>(id: string, ticker: string, change: Record<string, unknown>) =>
    apiWrite<T>("POST", `/wallets/${seg(id)}/overrides/${seg(ticker)}`, change),
  getAssetOverrides: <T = unknown>(id: string) => apiGet<T>(`/wallets/${seg(id)}/overrides`),
  listRecentActivity: (asOf?: string) => apiGet<ActivityRow[]>(`/activity${query({ asOf })}`),
};

// ----- other routes the shell and the home screen use -----

export const api = {
  me: () => apiGet<{ username: string }>("/me"),
  account: () => apiGet<{ username?: string; displayName?: string | null; email?: string | null }>("/account"),
  dashboard: (asOf?: string) => apiGet<Dashboard>(`/dashboard${query({ asOf })}`),
  search: () => apiGet<SearchIndex>("/search"),
  fx: () => apiGet<FxAnswer>("/fx"),
  getSetting: <T>(key: string) => apiGet<{ value: T | null }>(`/settings/${seg(key)}`).then((a) => a.value),
  putSetting: (key: string, value: unknown) => apiWrite<void>("PUT", `/settings/${seg(key)}`, { value }, { statusOnly: true }),
  setPriceSource: (source: string, apiKey?: string) =>
    apiWrite<{ source: string; hasKey: boolean }>("PUT", "/price-source", apiKey ? { source, apiKey } : { source }),
  refreshAllPrices: (auto = false) => apiWrite<RefreshAnswer>("POST", `/prices/refresh-all${auto ? "?auto=1" : ""}`),
  refreshMissingPrices: () => apiWrite<RefreshAnswer>("POST", "/prices/refresh-missing"),
  refreshTicker: (ticker: string) =>
    apiWrite<{ ticker: string; count: number; first: string; last: string }>("POST", `/prices/${seg(ticker)}/refresh`),
  prices: (ticker: string) => apiGet<PriceRow[]>(`/prices/${seg(ticker)}`),
  // `saved`: only the tickers whose logo identifier the user saved (the start-up refresh).
  refreshLogos: (opts: { tickers?: string[]; saved?: boolean } = {}) => apiWrite<unknown>("POST", "/logos/refresh", opts),
};

// ----- host -----

// Runs a host command; rejects with the host's one error text.
export async function hostCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const res = await transport(`/host/${seg(name)}`, {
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
    throw new Error(err);
  }
  return body as T;
}

type HostListener = (name: string, payload: unknown) => void;
const hostListeners = new Set<HostListener>();
let eventSource: EventSource | null = null;
const HOST_EVENT_NAMES = ["check-update", "lock-app", "data-changed", "corvena:save-error", "sync-status"];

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
