// How an amount in euros is shown in the display currency, or hidden.
import { formatNumber, snapToZero } from "../format/format";

export const SYMBOLS: Record<string, string> = { EUR: "€", USD: "$", GBP: "£" };
export function symbolOf(code: string): string {
  return SYMBOLS[code] ?? code;
}

export interface MoneyView {
  rate: number;
  symbol: string;
  hidden: boolean;
}

export function money(view: MoneyView, value: number | null | undefined, decimals = 0): string {
  if (view.hidden) return `•••• ${view.symbol}`;
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  return `${formatNumber(snapToZero(value * view.rate, decimals), decimals)} ${view.symbol}`;
}

export function price(view: MoneyView, value: number | null | undefined): string {
  return money({ ...view, hidden: false }, value, 2);
}

// Signed form used for gains: "+" only above zero.
export function signedMoney(view: MoneyView, value: number, decimals = 0): string {
  const shown = money(view, value, decimals);
  return !view.hidden && snapToZero(value * view.rate, decimals) > 0 ? `+${shown}` : shown;
}

export interface Rates {
  EUR: number;
  USD: number;
  GBP: number;
}
export const INITIAL_RATES: Rates = { EUR: 1, USD: 1.08, GBP: 0.85 };

export function ratesFromFx(current: Rates, fx: { eurusd?: unknown; eurgbp?: unknown } | null | undefined): Rates {
  const ok = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v !== 0;
  return {
    EUR: 1,
    USD: ok(fx?.eurusd) ? fx.eurusd : current.USD,
    GBP: ok(fx?.eurgbp) ? fx.eurgbp : current.GBP,
  };
}
