// What the home screen derives from its three answers: order, weights, the shared sparkline
// scale, colours of signed figures, recent returns and the gain explanation.
import type { ActivityRow, Dashboard, MonthPoint, Mover, SearchIndex, Totals, WalletSummary } from "../api/types";
import { zeroTotals } from "../api/types";

export type HomePiece = "wallets" | "activity" | "dashboard";

export interface HomeRecord {
  wallets: WalletSummary[];
  activity: ActivityRow[];
  patrimonySeries: MonthPoint[];
  costSeries: MonthPoint[];
  topMovers: Mover[];
  totals: Totals;
  // The pieces that no call has answered yet: their empty stand-ins are not figures to show.
  unanswered: HomePiece[];
}

export function emptyHome(): HomeRecord {
  return {
    wallets: [], activity: [], patrimonySeries: [], costSeries: [], topMovers: [], totals: zeroTotals(),
    unanswered: ["wallets", "activity", "dashboard"],
  };
}

export function homeCacheKey(asOf: string | null): string {
  return asOf ? `dashboard:${asOf}` : "dashboard:live";
}

// Each piece: the new answer when its call succeeded, else the cached piece, else empty.
export function combineAnswers(
  results: [PromiseSettledResult<WalletSummary[]>, PromiseSettledResult<ActivityRow[]>, PromiseSettledResult<Dashboard>],
  cached: HomeRecord | undefined,
): HomeRecord {
  const base = cached ?? emptyHome();
  const [w, a, d] = results;
  const dash = d.status === "fulfilled" ? d.value : null;
  const answered: Record<HomePiece, boolean> = {
    wallets: w.status === "fulfilled" && Array.isArray(w.value),
    activity: a.status === "fulfilled" && Array.isArray(a.value),
    dashboard: dash?.totals !== undefined,
  };
  const unanswered = (["wallets", "activity", "dashboard"] as const).filter((p) => !answered[p] && (base.unanswered ?? []).includes(p));
  return {
    unanswered,
    wallets: w.status === "fulfilled" && Array.isArray(w.value) ? w.value : base.wallets,
    activity: a.status === "fulfilled" && Array.isArray(a.value) ? a.value : base.activity,
    patrimonySeries: dash?.patrimonySeries ?? base.patrimonySeries,
    costSeries: dash?.costSeries ?? base.costSeries,
    topMovers: dash?.topMovers ?? base.topMovers,
    totals: dash?.totals ? { ...zeroTotals(), ...dash.totals } : base.totals,
  };
}

export function walletOrder(wallets: WalletSummary[]): WalletSummary[] {
  return [...wallets].sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
}

export function walletWeight(value: number, total: number): number {
  return total > 0 ? (value / total) * 100 : 0;
}

// One scale for every wallet sparkline so the cards compare visually.
export function sparkScale(wallets: Pick<WalletSummary, "series">[]): [number, number] {
  const values = wallets.filter((w) => Array.isArray(w.series) && w.series.length >= 2).flatMap((w) => w.series);
  if (values.length === 0) return [0, 1];
  const min = Math.min(...values);
  const max = Math.max(...values);
  return min === max ? [min, min + 1] : [min, max];
}

export type Tone = "pos" | "neg" | "neutral";
export function signTone(v: number | null | undefined): Tone {
  if (typeof v !== "number" || !Number.isFinite(v) || v === 0) return "neutral";
  return v > 0 ? "pos" : "neg";
}
export function recentTone(v: number | null | undefined): Tone {
  if (typeof v !== "number" || !Number.isFinite(v)) return "neutral";
  if (v > 0.005) return "pos";
  if (v < -0.005) return "neg";
  return "neutral";
}

export function recentPct(w: { gain: number; base: number } | undefined): number | null {
  return w && w.base > 0 ? (w.gain / w.base) * 100 : null;
}

// The cost series is drawn only when it lines up point for point with the patrimony series.
export function costDrawable(patrimony: MonthPoint[], cost: MonthPoint[]): boolean {
  return cost.length > 0 && cost.length === patrimony.length;
}

export function tickerWalletMap(index: SearchIndex | null): Map<string, string> {
  const map = new Map<string, string>();
  for (const p of index?.positions ?? []) if (!map.has(p.ticker)) map.set(p.ticker, p.walletId);
  return map;
}

export function moverLabel(m: Mover): string {
  return m.alias || m.name || m.ticker;
}

// The "what" text of "Ganancia total", built from the totals. `fmt` is the signed money format.
export function gainExplanation(totals: Pick<Totals, "gain" | "income" | "realized">, fmt: (v: number) => string, tr: (s: string) => string): string {
  const pairs: [number, string][] = [
    [totals.gain, "de revalorización de lo que tienes"],
    [totals.income, "de dividendos e intereses cobrados"],
    [totals.realized, "de lo que ya has vendido"],
  ];
  const kept = pairs.filter(([v]) => typeof v === "number" && Math.abs(v) >= 0.5);
  if (kept.length === 0) return tr("Todavía no hay ganancia que desglosar.");
  return `${tr("Sale de")} ${kept.map(([v, phrase]) => `${fmt(v)} ${tr(phrase)}`).join(", ")}.`;
}

export const AMOUNT_ONLY_KINDS = new Set(["Dividendo", "Interés", "Devolución capital", "Ingreso", "Reintegro"]);
export const CASH_KINDS = new Set(["Ingreso", "Reintegro"]);
export function isCashRow(r: Pick<ActivityRow, "ticker" | "type">): boolean {
  return r.ticker === "EFECTIVO" || CASH_KINDS.has(r.type);
}
