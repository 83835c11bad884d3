// How the wallet screens order and label what the core answered: the holders of a wallet,
// the wallets list's sorting and suffix, the positions table's sorting.
import type { PositionRecord, WalletSummary } from "../api/types";

export const USUAL_HOLDER = "@tú";

// The holder list and owner key of a wallet come from the core (`holders`, "" for the usual
// holder, and `ownerKey`); a wallet record of an older answer counts as the usual holder's.
export function walletHolders(w: Partial<Pick<WalletSummary, "holders">> | undefined): string[] {
  return w?.holders && w.holders.length > 0 ? w.holders : [""];
}
export function walletKey(w: Partial<Pick<WalletSummary, "ownerKey">> | undefined): string {
  return w?.ownerKey ?? "";
}

// The owner text sent for a holder list ("@tú" for the usual holder).
export function ownerText(holders: string[]): string {
  return holders.map((h) => (h === "" ? USUAL_HOLDER : h)).join(";");
}

// Toggles one holder; a change that would leave no holder is ignored.
export function toggleHolder(holders: string[], holder: string): string[] {
  const key = holder.toLocaleLowerCase("es");
  const has = holders.some((h) => h.toLocaleLowerCase("es") === key);
  if (has) {
    const rest = holders.filter((h) => h.toLocaleLowerCase("es") !== key);
    return rest.length === 0 ? holders : rest;
  }
  return [...holders, holder];
}

// The holder choices: the usual one, then every known name merged without duplicates ignoring case.
export function holderChoices(saved: string[], wallets: Pick<WalletSummary, "holders">[]): string[] {
  const names = new Map<string, string>();
  for (const n of [...saved, ...wallets.flatMap((w) => walletHolders(w))]) {
    const name = n.trim();
    if (!name || name.toLowerCase() === USUAL_HOLDER) continue;
    const key = name.toLocaleLowerCase("es");
    if (!names.has(key)) names.set(key, name);
  }
  return ["", ...[...names.values()].sort((a, b) => a.localeCompare(b, "es"))];
}

// The holders after a wallet's currency in the wallets list, or null when none are shown: only
// with more than one distinct owner key and for a wallet that is not the usual holder's alone.
type Held = Pick<WalletSummary, "holders" | "ownerKey">;
export function holderSuffix(w: Held, all: Held[], you: string): string | null {
  const keys = new Set(all.map((x) => walletKey(x)));
  if (keys.size <= 1 || walletKey(w) === "") return null;
  return holderNames(w, you);
}

// A wallet's holders for display, "Tú" (given) for the usual holder, joined by " · ".
export function holderNames(w: Partial<Pick<WalletSummary, "holders">> | undefined, you: string): string {
  return walletHolders(w)
    .map((h) => (h === "" ? you : h))
    .join(" · ");
}

export type WalletSortKey = "name" | "count" | "weight" | "value" | "gain" | "pct";
export function sortWallets(list: WalletSummary[], key: WalletSortKey, desc: boolean): WalletSummary[] {
  const by: Record<WalletSortKey, (w: WalletSummary) => number | string> = {
    name: (w) => w.name.toLocaleLowerCase("es"),
    count: (w) => w.positionCount,
    weight: (w) => w.value,
    value: (w) => w.value,
    gain: (w) => w.gainTotal,
    pct: (w) => w.gainTotalPct,
  };
  return sortBy(list, by[key], desc);
}

export type PositionSortKey = "name" | "qty" | "avg" | "last" | "cost" | "value" | "gain" | "cagr";
export function positionName(p: Pick<PositionRecord, "alias" | "name" | "ticker">): string {
  return p.alias || p.name || p.ticker;
}
export function sortPositions(list: PositionRecord[], key: PositionSortKey, desc: boolean): PositionRecord[] {
  const by: Record<PositionSortKey, (p: PositionRecord) => number | string> = {
    name: (p) => positionName(p).toLocaleLowerCase("es"),
    qty: (p) => p.qty,
    avg: (p) => p.avg,
    last: (p) => p.last,
    cost: (p) => p.cost,
    value: (p) => p.value,
    gain: (p) => p.gain,
    // a missing return sorts lowest
    cagr: (p) => (typeof p.cagr === "number" ? p.cagr : -Infinity),
  };
  return sortBy(list, by[key], desc);
}

function sortBy<T>(list: T[], key: (x: T) => number | string, desc: boolean): T[] {
  const sign = desc ? -1 : 1;
  return [...list].sort((a, b) => {
    const x = key(a);
    const y = key(b);
    if (typeof x === "string" && typeof y === "string") return sign * x.localeCompare(y, "es");
    return sign * ((x as number) < (y as number) ? -1 : (x as number) > (y as number) ? 1 : 0);
  });
}

// The share of one value in the sum, or null when the sum is not above 0.
export function share(value: number, total: number): number | null {
  return total > 0 ? (value / total) * 100 : null;
}
