// Pure rules of the navigation: the old-route redirects, the active sidebar entry, the sidebar's
// wallet list and the global search filter.
import type { SearchIndex, SearchPosition, SearchWallet, WalletSummary } from "../api/types";

const REDIRECTS: [RegExp, (m: RegExpExecArray) => string][] = [
  [/^\/(?:cartera|portfolio)\/([^/]+)\/?$/, (m) => `/wallet/${m[1]}`],
  [/^\/(?:graficos|charts)\/?$/, () => "/analysis"],
  [/^\/pivot\/?$/, () => "/explorer"],
  [/^\/retiradas\/?$/, () => "/withdrawals"],
  [/^\/configuracion\/?$/, () => "/settings"],
  [/^\/carteras\/?$/, () => "/wallets"],
];
const KNOWN = [/^\/$/, /^\/wallets\/?$/, /^\/wallet\/[^/]+\/?$/, /^\/wallet\/[^/]+\/tx\/[^/]+\/?$/, /^\/analysis\/?$/, /^\/explorer\/?$/, /^\/withdrawals\/?$/, /^\/settings\/?$/];

// Where a path ends: itself when known, its new form for an old route, else home.
export function resolveRoute(path: string): string {
  if (KNOWN.some((r) => r.test(path))) return path;
  for (const [re, to] of REDIRECTS) {
    const m = re.exec(path);
    if (m) return to(m);
  }
  return "/";
}

// The Spanish name of the screen a path shows (the tab's and the window's title).
export function screenTitle(path: string): string {
  if (/^\/wallets\/?$/.test(path)) return "Carteras";
  if (path.startsWith("/wallet/")) return "Cartera";
  if (path.startsWith("/analysis")) return "Análisis";
  if (path.startsWith("/explorer")) return "Explorador";
  if (path.startsWith("/withdrawals")) return "Reintegros";
  if (path.startsWith("/settings")) return "Configuración";
  return "Inicio";
}

export function activeEntry(path: string, entries: string[]): string | null {
  if (path === "/") return "/";
  if (path.startsWith("/wallets") || path.startsWith("/wallet/")) return "/wallets";
  return entries.find((e) => e !== "/" && path.startsWith(e)) ?? null;
}

export const SIDEBAR_WALLETS = 6;

// The wallets listed under "Carteras": by value, the first six plus the open one, unless expanded.
export function sidebarWallets(wallets: WalletSummary[], openId: string | null, expanded: boolean): { shown: WalletSummary[]; notListed: number } {
  const sorted = [...wallets].sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  if (expanded) return { shown: sorted, notListed: 0 };
  const shown = sorted.slice(0, SIDEBAR_WALLETS);
  const open = sorted.find((w) => w.id === openId);
  if (open && !shown.includes(open)) shown.push(open);
  return { shown, notListed: sorted.length - shown.length };
}

export const SEARCH_LIMIT = 8;
export type SearchHit = { kind: "wallet"; wallet: SearchWallet } | { kind: "position"; position: SearchPosition };

export function searchHits(index: SearchIndex | null, rawQuery: string): SearchHit[] {
  if (!index) return [];
  const q = rawQuery.trim().toLowerCase();
  const has = (s: string | null | undefined) => (s ?? "").toLowerCase().includes(q);
  const wallets = index.wallets.filter((w) => q === "" || has(w.name)).slice(0, SEARCH_LIMIT);
  const positions = q === "" ? [] : index.positions.filter((p) => has(p.ticker) || has(p.name) || has(p.alias)).slice(0, SEARCH_LIMIT);
  return [...wallets.map((wallet) => ({ kind: "wallet" as const, wallet })), ...positions.map((position) => ({ kind: "position" as const, position }))];
}

export function positionLabel(p: SearchPosition): string {
  return p.alias || p.name || p.ticker;
}

// Column order of a table: the stored permutation when it is one, else the natural order.
export function readColOrder(stored: unknown, n: number): number[] {
  const natural = Array.from({ length: n }, (_, i) => i);
  if (!Array.isArray(stored) || stored.length !== n) return natural;
  const seen = new Set(stored);
  return natural.every((i) => seen.has(i)) ? (stored as number[]) : natural;
}

// Drag of the column at position `from` onto position `to`; the first (and a fixed last) never move.
export function moveColumn(order: number[], from: number, to: number, fixLast = false): number[] {
  const last = order.length - 1;
  if (from === to || from === 0 || to === 0 || (fixLast && (from === last || to === last))) return order;
  const next = [...order];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved!);
  return next;
}
