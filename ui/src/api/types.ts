// The records the Local API answers, as the interface reads them.

export type Currency = "EUR" | "USD" | "GBP";

export interface RecentWindow {
  gain: number;
  base: number;
  flow?: number;
}
export interface RecentReturns {
  d: RecentWindow;
  w: RecentWindow;
  m: RecentWindow;
  ytd: RecentWindow;
}

export interface WalletSummary {
  id: string;
  name: string;
  currency: string;
  cost: number;
  value: number;
  cash: number;
  gain: number;
  gainPct: number;
  cagr: number | null;
  invested: number;
  income: number;
  realized: number;
  gainTotal: number;
  gainTotalPct: number;
  positionCount: number;
  color: string;
  iconType: string;
  series: number[];
  owner: string | null;
  hasCash: boolean | number;
  // The holder names of `owner` ("" for the usual holder), and the key that says whether two
  // wallets share a holder.
  holders: string[];
  ownerKey: string;
}

export interface MonthPoint {
  ym: string;
  label: string;
  value: number;
}

export interface Totals {
  value: number;
  cash: number;
  cost: number;
  gain: number;
  gainPct: number;
  cagr?: number | null;
  invested: number;
  income: number;
  realized: number;
  gainTotal: number;
  gainTotalPct: number;
  recent: RecentReturns;
}

export interface Mover {
  ticker: string;
  alias?: string | null;
  name?: string | null;
  delta: number;
  color?: string;
}

export interface Dashboard {
  patrimonySeries: MonthPoint[];
  costSeries: MonthPoint[];
  topMovers: Mover[];
  totals: Totals;
  globalCagr?: number | null;
}

export interface ActivityRow {
  date: string;
  type: string;
  ticker: string;
  alias?: string | null;
  qty: number;
  price: number;
  last?: number;
  total: number;
  wallet: string;
  walletColor?: string;
  walletCurrency: string;
  walletIcon?: string;
  assetColor?: string;
  assetLetter?: string;
}

export interface SearchWallet {
  id: string;
  name: string;
  currency: string;
  color: string;
  iconType: string;
}
export interface SearchPosition {
  walletId: string;
  walletName: string;
  walletColor: string;
  walletIcon: string;
  ticker: string;
  name?: string | null;
  color?: string;
  alias?: string | null;
  letter?: string | null;
}
export interface SearchIndex {
  wallets: SearchWallet[];
  positions: SearchPosition[];
}

export interface FxAnswer {
  eurusd?: number;
  eurgbp?: number;
  asOf?: string;
  fallback?: boolean;
}

export interface RefreshEntry {
  ticker: string;
  price: number;
  date: string;
  count?: number;
  error?: string;
  code?: string; // with an error: "network", "unknown-symbol", "no-history", "manual-price", "source-error"
}
export interface RefreshAnswer {
  updated: RefreshEntry[];
  message?: string;
}

export interface Account {
  username?: string;
  displayName?: string | null;
  email?: string | null;
}

// One open position of a wallet detail, in the wallet's currency.
export interface PositionRecord {
  ticker: string;
  name?: string | null;
  alias?: string | null;
  assetType?: string | null;
  qty: number;
  avg: number;
  last: number;
  cost: number;
  value: number;
  gain: number;
  gainPct: number;
  invested: number;
  gainTotal: number;
  gainTotalPct: number;
  cagr: number | null;
  sharePct: number;
  color: string;
  series: number[];
}

export interface StoredTransaction {
  id: string;
  walletId: string;
  date: string;
  type: string;
  ticker: string;
  qty: number;
  price: number;
  commission: number;
  total: number;
  withholding?: number;
  notes?: string;
  lockedUntil?: string;
  transferId?: string;
}

export interface ClosedFigures {
  invested: number;
  gainTotal: number;
  gainTotalPct: number;
  cagr: number | null;
}

// GET /api/wallets/:id.
export interface WalletDetail {
  id: string;
  name: string;
  currency: string;
  iconType?: string;
  color?: string;
  kpis?: Partial<Totals>;
  positions?: PositionRecord[];
  closed?: Record<string, ClosedFigures>;
  transactions?: StoredTransaction[];
  holders?: string[];
  ownerKey?: string;
}

// One asset's settings in a wallet, as GET /api/wallets/:id/overrides answers them by ticker.
export interface AssetOverride {
  color?: string | null;
  letter?: string | null;
  alias?: string | null;
  sector?: string | null;
  logo?: string | null;
  manualPrice?: boolean | null;
  transferable?: boolean | null;
  hasLogo?: boolean;
}
export type AssetOverrides = Record<string, AssetOverride>;

// One hit of the offline instrument catalogue's search.
export interface CatalogHit {
  symbol: string;
  name: string;
  letter: string;
  label: string;
  category?: string | null;
  exchange?: string | null;
  code: string;
  detail: string;
  isin?: string | null;
  logoDomain?: string | null;
}

// An online hit of the price source as the asset picker shows it.
export interface OnlineHit {
  symbol: string;
  name: string;
  exchange: string;
  type: string;
  // The instrument class's label ("Acción", "Fondo", …).
  label: string;
  // "symbol · exchange · class label".
  detail: string;
}

// The asset picker's answer for one typed text.
export interface PickerAnswer {
  text: string;
  kind: "isin" | "name" | "code" | null;
  // Indices of the local entries sent that match.
  matches: number[];
  catalog: CatalogHit[];
  isin: { notice: "short" | "check-digit" | "long"; length: number } | null;
  lookAlike: boolean;
  searchable: boolean;
  online: boolean;
  source: { id: string; label: string; lookupUrl: string | null };
  // The type label of each entry sent (null without a type), in the order sent.
  typeLabels: (string | null)[];
  onlineHits: OnlineHit[] | null;
}

export interface PickerEntry {
  code: string;
  label: string;
  sub: string;
}

export interface TxPatch {
  type?: string;
  date: string;
  qty: number;
  price: number;
  commission: number;
  withholding?: number;
}

export interface TransferNew {
  sellQty: number;
  buyQty: number;
  date: string;
  commission: number;
  marketPrice?: number;
  targetAsset: string;
  targetWallet: string;
  targetAlias?: string;
  otherOwner?: boolean;
}
export type TransferEdit = Omit<TransferNew, "targetAsset" | "targetWallet" | "targetAlias" | "otherOwner">;

export interface TransferAnswer {
  salida: StoredTransaction;
  entrada: StoredTransaction;
  available: number;
  avg: number;
}

export interface TickerSpan {
  ticker: string;
  count: number;
  first: string;
  last: string;
}

export interface PriceSourceStatus {
  source: string;
  hasKey: boolean;
}

export interface PriceRow {
  date: string;
  close: number;
  adjClose?: number | null;
}

export interface Preferences {
  language?: string;
  country?: string;
  dateFormat?: string;
  numberFormat?: string;
  currency?: string;
  showInflation?: boolean;
  showHints?: string | boolean;
  regionFormat?: string;
}

export interface NewWallet {
  name: string;
  currency: string;
  color: string;
  iconType: string;
  owner?: string;
  cash?: boolean | number;
}

export interface NewTransaction {
  date: string;
  type: string;
  ticker: string;
  qty: number;
  price: number;
  commission?: number;
  withholding?: number;
  notes?: string;
  lockedUntil?: string | null;
}

export function emptyRecent(): RecentReturns {
  const w = () => ({ gain: 0, base: 0 });
  return { d: w(), w: w(), m: w(), ytd: w() };
}

export function zeroTotals(): Totals {
  return {
    value: 0, cash: 0, cost: 0, gain: 0, gainPct: 0, cagr: null, invested: 0, income: 0,
    realized: 0, gainTotal: 0, gainTotalPct: 0, recent: emptyRecent(),
  };
}

// The asset-type vocabulary of GET /api/assets/type-labels.
export interface AssetTypeInfo {
  id: string;
  label: string;
  icon: string;
  color: string;
}
export interface TypeLabels {
  types: AssetTypeInfo[];
  unclassified: { label: string; color: string };
  unknownIcon: string;
}
// A ticker's type chosen by the user (`type`) and the one deduced from its source (`typeAuto`).
export interface TickerType {
  type: string | null;
  typeAuto: string | null;
}

export interface SectorWeight {
  sector: string;
  weight: number;
}
export interface SectorLabel {
  key: string;
  label: string;
  icon: string;
}

// One stored logo image of GET /api/logos/data.
export interface LogoData {
  ticker: string;
  contentType: string;
  base64: string;
}
// The outcome of a logo refresh: counts and, per ticker that got no logo, why ("sin-identificador",
// "no-existe", "red").
export interface LogoRefresh {
  downloaded: number;
  failed: number;
  skipped: number;
  errores: { ticker: string; motivo: string }[];
}
