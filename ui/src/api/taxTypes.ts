// The records of the lot and capital-gains routes, as the core answers them. Amounts are in the
// regime's currency; "short" and "long" fields are null for regimes that do not split terms.

export interface Bracket {
  upTo: number | null;
  rate: number;
}

export interface TaxRegime {
  id: string;
  label: string;
  flag: string;
  currency: string;
  method: "fifo" | "lifo" | "average" | "s104";
  yearStart: { month: number; day: number };
  poolScope: "account" | "taxpayer";
  splitTerm: boolean;
  washSale: boolean;
  antiWashDays: number;
  allowance: number;
  fundSwitchDefers: boolean;
  brackets: Bracket[];
  bracketsShort?: Bracket[];
  notes: string[];
}

export interface TaxConfig {
  regime: string;
  brackets: Bracket[];
  bracketsShort?: Bracket[];
  allowance: number;
  preferTransfers: boolean;
}

export interface Lot {
  date: string;
  qty: number;
  unitCost: number;
  term?: "long" | "short";
  washDeferred?: number;
  lockedUntil?: string;
}

export interface LotPosition {
  walletId: string;
  walletName: string;
  walletColor: string;
  walletIcon: string;
  ticker: string;
  name: string | null;
  alias: string | null;
  color: string;
  last: number;
  hasPrice: boolean;
  transferable: boolean;
  lots: Lot[];
  realizedGainYtd: number;
  realizedShortYtd: number;
  realizedLongYtd: number;
  washDisallowedYtd: number;
  lastBuyDate?: string;
  warnings: string[];
}

export interface GainsPair {
  short: number;
  long: number;
}

export interface PageLot extends Lot {
  value: number;
  gain: number;
  tax: number;
  locked: boolean;
}

export interface TaxPageRow {
  walletId: string;
  walletName: string;
  ticker: string;
  alias: string | null;
  name: string | null;
  color: string;
  qty: number;
  cost: number;
  value: number;
  latentGain: number;
  latentGainPct: number | null;
  taxToday: number;
  transferable: boolean;
  hasPrice: boolean;
  lots: PageLot[];
}

export interface LossRow {
  walletId: string;
  walletName: string;
  ticker: string;
  alias: string | null;
  color: string;
  lossQty: number;
  loss: number;
  taxSaved: number;
  transferable: boolean;
  repurchaseRisk: boolean;
  lastBuyDate: string | null;
}

export interface TaxNotice {
  kind: "lots" | "locked" | "washSale" | "country";
  text: string;
  count?: number;
  nextUnlock?: string;
  amount?: number; // the text holds "{amount}" for the money formatter
}

export interface TaxPage {
  regime: {
    id: string;
    label: string;
    currency: string;
    method: TaxRegime["method"];
    methodLabel: string;
    methodSentence: string;
    splitTerm: boolean;
  };
  base: GainsPair;
  tiles: {
    scopeValue: number;
    latentGain: number;
    latentGainPct: number | null;
    latentShort: number | null;
    latentLong: number | null;
    fiscalYear: string;
    fiscalYearLabel: string;
    realized: number;
    realizedShort: number | null;
    realizedLong: number | null;
    realizedNote: string | null;
    taxIfSellAll: number;
  };
  rows: TaxPageRow[];
  assetChips: { ticker: string; value: number }[];
  notices: TaxNotice[];
  empty: string | null;
  losses: {
    rows: LossRow[];
    total: number;
    taxSaved: number;
    realized: number;
    nothingToOffset: string | null;
    repurchaseRule: { column: string; title: string | null; body: string | null };
  };
  holder: string;
  holders: string[];
  config: TaxConfig;
}

export type Strategy = "min-tax" | "winners" | "proportional";

export interface SaleRecord {
  walletId: string;
  walletName: string;
  ticker: string;
  alias: string | null;
  color: string;
  lots: { date: string; qty: number; unitCost: number; term: "long" | "short" | null }[];
  qty: number;
  proceeds: number;
  costBasis: number;
  gain: number;
  gains: GainsPair;
  transferable: boolean;
}

export interface Plan {
  sells: SaleRecord[];
  gross: number;
  realizedGain: number;
  realizedGains: GainsPair;
  tax: number;
  net: number;
  achieved: boolean;
  warnings: string[];
}

export interface StrategyCard {
  strategy: Strategy;
  label: string;
  help: string;
  helpRead: string;
  plan: Plan;
  recommended: boolean;
  diffVsBest: number | null;
  barPct: number;
  assetsSold: number;
  after: { largest: { label: string; value: number }[]; others: number };
}

export interface StrategyComparison {
  minTax: number;
  maxTax: number;
  strategies: StrategyCard[];
}

// The holder and scope of every capital-gains request (lists comma-separated).
export interface TaxScopeQuery {
  holder?: string;
  excludeWallets?: string;
  excludeTickers?: string;
}
export interface PlanQuery {
  target: string;
  mode?: "net" | "gross";
  strategy?: Strategy;
}
