// Number, amount, percentage and date formatting in the interface's current number locale and date
// order. Grouping is always on; values that round to zero never show a minus sign.

export type NumberFormatPref = "es" | "us";
export type DateFormatPref = "dmy" | "mdy" | "ymd";
export type NumberLocale = "es-ES" | "en-US";

let numberLocale: NumberLocale = "es-ES";
let dateOrder: DateFormatPref = "dmy";

export function setNumberFormat(pref: NumberFormatPref): void {
  numberLocale = pref === "us" ? "en-US" : "es-ES";
}
export function setDateFormat(pref: DateFormatPref): void {
  dateOrder = pref;
}
export function currentNumberLocale(): NumberLocale {
  return numberLocale;
}
export function currentDateFormat(): DateFormatPref {
  return dateOrder;
}

const formatters = new Map<string, Intl.NumberFormat>();
function formatter(min: number, max: number): Intl.NumberFormat {
  const key = `${numberLocale}|${min}|${max}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.NumberFormat(numberLocale, {
      minimumFractionDigits: min,
      maximumFractionDigits: max,
      // "always" groups four-digit numbers too (es-ES would otherwise leave 1234 ungrouped).
      useGrouping: "always" as unknown as boolean,
    });
    formatters.set(key, f);
  }
  return f;
}

// Zero when the magnitude is below half a unit of the last decimal, so -0.004 never shows "-0,00".
export function snapToZero(value: number, decimals: number): number {
  return Math.abs(value) < 0.5 * Math.pow(10, -decimals) ? 0 : value;
}

function isNum(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

export function formatNumber(value: number | null | undefined, decimals = 0): string {
  if (!isNum(value)) return "—";
  return formatter(decimals, decimals).format(snapToZero(value, decimals));
}

export function formatAmount(value: number | null | undefined, decimals = 0): string {
  if (!isNum(value)) return "—";
  return `${formatNumber(value, decimals)} €`;
}

export function formatPercent(value: number | null | undefined, decimals = 2, sign = true): string {
  if (!isNum(value)) return "—";
  const v = snapToZero(value, decimals);
  const body = formatter(decimals, decimals).format(v);
  return `${sign && v > 0 ? "+" : ""}${body}%`;
}

export function formatQuantity(value: number | null | undefined): string {
  if (!isNum(value)) return "—";
  return formatter(0, 4).format(snapToZero(value, 4));
}

export function formatDate(iso: string | null | undefined): string {
  if (!iso) return "—";
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) return iso;
  const [, y, mo, d] = m;
  if (dateOrder === "mdy") return `${mo}/${d}/${y}`;
  if (dateOrder === "ymd") return `${y}-${mo}-${d}`;
  return `${d}/${mo}/${y}`;
}

// Today's UTC date; `now` is injectable for tests.
export function todayIso(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export function decimalSeparators(locale: NumberLocale = numberLocale): { decimal: string; group: string } {
  return locale === "en-US" ? { decimal: ".", group: "," } : { decimal: ",", group: "." };
}

// Reads a number typed in the current locale; NaN when it is not one.
export function parseLocaleNumber(text: string, locale: NumberLocale = numberLocale): number {
  const { decimal, group } = decimalSeparators(locale);
  const plain = text.trim().split(group).join("").replace(decimal, ".").replace("−", "-");
  if (!/^-?(\d+\.?\d*|\.\d+)$/.test(plain)) return NaN;
  return Number(plain);
}

// A short amount for chart axes, in the current number format and the same in both languages:
// "75 k€", "1,5 k€", "16 M€", "850 €".
export function formatCompactAmount(value: number, symbol: string): string {
  const size = Math.abs(value);
  const [scaled, unit] = size >= 1e6 ? [value / 1e6, "M"] : size >= 1e3 ? [value / 1e3, "k"] : [value, ""];
  const rounded = Math.round(scaled * 10) / 10;
  const body = formatter(0, 1).format(snapToZero(rounded, 1));
  return unit ? `${body} ${unit}${symbol}` : `${body} ${symbol}`;
}

// The typing pattern of a date in the current order, with the year letter of the language
// ("dd/mm/aaaa" in Spanish, "dd/mm/yyyy" in English).
export function datePattern(yearLetter: string): string {
  const y = yearLetter.repeat(4);
  if (dateOrder === "mdy") return `mm/dd/${y}`;
  if (dateOrder === "ymd") return `${y}-mm-dd`;
  return `dd/mm/${y}`;
}

// Reads a date typed in the current order (separators "/", "-", "." or a blank; day and month with
// one or two digits, the year with four) as YYYY-MM-DD; null when it is not a real day.
export function parseDateInput(text: string): string | null {
  const parts = text.trim().split(/[/.\-\s]+/);
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
  const [a, b, c] = parts as [string, string, string];
  const [y, m, d] = dateOrder === "ymd" ? [a, b, c] : dateOrder === "mdy" ? [c, a, b] : [c, b, a];
  if (y.length !== 4 || m.length > 2 || d.length > 2) return null;
  const year = Number(y);
  const month = Number(m);
  const day = Number(d);
  const probe = new Date(Date.UTC(year, month - 1, day));
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
  return `${y}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}
