// The interface side of price refreshing: the automatic refresh, the refresh command with its
// toast, history top-ups after saving and importing, the freshness mark and the failure banner.
// State lives here; components subscribe to it.
import { api } from "../api/client";
import { hasCode } from "../api/errors";
import type { RefreshAnswer, RefreshEntry } from "../api/types";
import { notifyDataChanged } from "../store/dataChanged";
import { readKey, writeKey } from "../store/deviceKeys";
import { t } from "../i18n/t";

const LAST_REFRESH_KEY = "pf_ultimo_refresco";

export interface FailureRecord {
  tickers: string[];
  offline: boolean;
  cuando: number;
}

export interface RefreshState {
  lastRefresh: number | null;
  inProgress: boolean;
  calculating: number;
  successCount: number;
  failure: FailureRecord | null;
}

// ----- classification (by the codes the core sets on each failed entry) -----

// The source knows nothing of the ticker: not a failure worth a banner.
function unknownAtSource(entry: RefreshEntry): boolean {
  return entry.code === "unknown-symbol" || entry.code === "no-history";
}

export interface Classified {
  successes: RefreshEntry[];
  failures: RefreshEntry[];
  offline: boolean;
}

export function classifyRefresh(updated: RefreshEntry[], platformOffline = false): Classified {
  const successes = updated.filter((e) => !e.error);
  const failures = updated.filter((e) => e.error && !unknownAtSource(e));
  const offline = failures.length > 0 && successes.length === 0 && (platformOffline || failures.every((f) => f.code === "network"));
  return { successes, failures, offline };
}

export type ToastKind = "success" | "error" | "info";
export interface ToastOutcome {
  kind: ToastKind;
  text: string;
}

export function refreshOutcome(c: Classified): ToastOutcome {
  if (c.offline) return { kind: "error", text: t("Sin conexión a internet") };
  if (c.successes.length === 0 && c.failures.length === 0) return { kind: "info", text: t("Ya estaban al día") };
  if (c.successes.length === 0) return { kind: "error", text: t("No se pudo actualizar ningún precio") };
  const n = c.successes.length;
  return { kind: "success", text: n === 1 ? t("{n} precio actualizado", { n }) : t("{n} precios actualizados", { n }) };
}

// ----- wording -----

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

// The freshness mark's text; null when nothing is shown.
export function freshnessText(s: Pick<RefreshState, "lastRefresh" | "inProgress" | "calculating">, now: number): string | null {
  if (s.calculating > 0) return t("Calculando rentabilidad…");
  if (s.inProgress) return t("Actualizando…");
  if (s.lastRefresh === null) return null;
  const age = Math.max(0, now - s.lastRefresh);
  if (age < 6000) return t("Actualizado ahora");
  if (age < MIN) return t("Actualizado hace menos de un minuto");
  if (age < HOUR) return t("Actualizado hace {m} min", { m: Math.floor(age / MIN) });
  if (age < DAY) return t("Actualizado hace {h} h", { h: Math.floor(age / HOUR) });
  return t("Actualizado hace {d} d", { d: Math.floor(age / DAY) });
}

export function freshnessPill(s: Pick<RefreshState, "lastRefresh" | "successCount">, now: number): string | null {
  if (s.lastRefresh === null || now - s.lastRefresh >= 6000 || s.successCount <= 0) return null;
  const n = s.successCount;
  return n === 1 ? t("{n} precio", { n }) : t("{n} precios", { n });
}

function ageText(ms: number): string {
  if (ms < HOUR) return `${Math.max(1, Math.floor(ms / MIN))} min`;
  if (ms < DAY) return `${Math.floor(ms / HOUR)} h`;
  return `${Math.floor(ms / DAY)} d`;
}

export function bannerTitle(f: FailureRecord): string {
  if (f.offline) return t("Sin conexión");
  const n = f.tickers.length;
  return n === 1 ? t("{n} precio sin actualizar", { n }) : t("{n} precios sin actualizar", { n });
}

export function bannerText(f: FailureRecord, lastRefresh: number | null, now: number): string {
  if (f.offline) {
    const base = t("Los precios que ves son los últimos que se pudieron bajar");
    return lastRefresh === null ? `${base}.` : `${base}${t(" de hace {age}", { age: ageText(now - lastRefresh) })}.`;
  }
  return `${t("No se pudieron actualizar")}: ${f.tickers.join(", ")}.`;
}

// ----- the store -----

let state: RefreshState = {
  lastRefresh: readLastRefresh(),
  inProgress: false,
  calculating: 0,
  successCount: 0,
  failure: null,
};
const listeners = new Set<() => void>();

function readLastRefresh(): number | null {
  const v = Number(readKey(LAST_REFRESH_KEY) ?? "");
  return Number.isFinite(v) && v > 0 ? v : null;
}

function update(patch: Partial<RefreshState>): void {
  state = { ...state, ...patch };
  for (const l of [...listeners]) l();
}

export function getRefreshState(): RefreshState {
  return state;
}
export function subscribeRefresh(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
export function dismissFailure(): void {
  update({ failure: null });
}

function platformOffline(): boolean {
  return typeof navigator !== "undefined" && navigator.onLine === false;
}

// A refresh that reached no quote service at all (offline) is not a refresh of the prices: the
// time of the last one that did stays, so the mark and the offline banner tell the prices' real age.
function recordResult(answer: RefreshAnswer, rememberCount: boolean): Classified {
  const c = classifyRefresh(answer.updated ?? [], platformOffline());
  const now = Date.now();
  if (!c.offline) writeKey(LAST_REFRESH_KEY, String(now));
  update({
    lastRefresh: c.offline ? state.lastRefresh : now,
    successCount: rememberCount ? c.successes.length : 0,
    failure: c.failures.length === 0 ? null : { tickers: c.failures.map((f) => f.ticker), offline: c.offline, cuando: now },
  });
  return c;
}

function recordRequestFailure(err: unknown): boolean {
  const offline = platformOffline() || hasCode(err, "network");
  update({ failure: offline ? { tickers: [], offline: true, cuando: Date.now() } : null });
  return offline;
}

let armed = false;
// Arms one automatic refresh (at start and by the visibility rule).
export function armAutoRefresh(): void {
  armed = true;
}

export async function autoRefresh(): Promise<void> {
  if (!armed) return;
  armed = false;
  try {
    const answer = await api.refreshAllPrices(true);
    recordResult(answer, true);
  } catch (err) {
    recordRequestFailure(err);
  }
  notifyDataChanged();
}

// The visibility rule: a window that becomes visible refreshes when the last refresh is absent or
// at least 15 minutes old.
export function shouldRefreshOnVisible(s: RefreshState, now: number): boolean {
  return !s.inProgress && (s.lastRefresh === null || now - s.lastRefresh >= 15 * MIN);
}

export interface Toaster {
  progress: (text: string) => { end: (outcome: ToastOutcome) => void };
}

export async function refreshNow(toaster: Toaster, countBadge = false): Promise<void> {
  const toast = toaster.progress(t("Actualizando precios…"));
  update({ inProgress: true });
  try {
    const answer = await api.refreshAllPrices();
    const c = recordResult(answer, countBadge);
    toast.end(refreshOutcome(c));
    notifyDataChanged();
  } catch (err) {
    const offline = recordRequestFailure(err);
    toast.end({ kind: "error", text: offline ? t("Sin conexión a internet") : t("No se pudo conectar con la fuente de precios") });
    notifyDataChanged();
  } finally {
    update({ inProgress: false });
  }
}

async function calculating<T>(work: () => Promise<T>): Promise<T> {
  update({ calculating: state.calculating + 1 });
  try {
    return await work();
  } finally {
    update({ calculating: Math.max(0, state.calculating - 1) });
  }
}

// After a transaction is saved: download the ticker's history when it has none or does not
// cover `date`. Failures are ignored.
export async function ensureHistory(ticker: string, date?: string): Promise<void> {
  try {
    const rows = await api.prices(ticker);
    const first = rows[0]?.date;
    const last = rows[rows.length - 1]?.date;
    const needs = rows.length === 0 || (date !== undefined && (date < (first ?? "") || date > (last ?? "")));
    if (!needs) return;
    await calculating(() => api.refreshTicker(ticker));
    notifyDataChanged();
  } catch {
    // the next refresh fills it
  }
}

export async function refreshAfterImport(tickers: string[]): Promise<void> {
  for (const ticker of [...new Set(tickers)]) await ensureHistory(ticker);
  try {
    const answer = await calculating(() => api.refreshMissingPrices());
    if ((answer.updated ?? []).some((e) => !e.error)) notifyDataChanged();
  } catch {
    // the next refresh fills it
  }
}
