// The arithmetic the transaction dialog does while the user types: the three-field calculators,
// the made-up ticker of an asset without a code, the lock-up date, and the asset letter's
// contrast. Everything the core stores is computed again by the core.

export type CalcKind = "trade" | "reinvest" | "dividend";

// Field positions: 0 is the headline (total, gross reinvested, net), then the two others
// (quantity and price; units and price; gross and withholding).
export type CalcField = 0 | 1 | 2;

export interface CalcInput {
  kind: CalcKind;
  // Typed values by position (NaN when empty or not a number).
  values: [number, number, number];
  // The filled positions in the order they were last edited, the newest last.
  order: CalcField[];
  // Trade only: the fee (0 when empty) and the sign r (−1 for a sale, +1 otherwise).
  fee?: number;
  sale?: boolean;
}

export interface CalcResult {
  // The field computed from the two others, or null when none is.
  computed: CalcField | null;
  // Its value, or null when it is not a finite number above 0 (withholding: not below 0).
  value: number | null;
}

export const CALC_DECIMALS: Record<CalcKind, [[number, number], [number, number], [number, number]]> = {
  trade: [[2, 2], [0, 6], [2, 4]],
  reinvest: [[2, 2], [0, 6], [2, 4]],
  dividend: [[2, 2], [2, 2], [2, 2]],
};

// The position that is computed, by the filled positions and their editing order.
export function computedField(kind: CalcKind, order: CalcField[]): CalcField | null {
  if (order.length === 0) return 0;
  if (order.length === 1) {
    if (order[0] !== 0) return 0;
    return kind === "dividend" ? 1 : null;
  }
  const lastTwo = order.slice(-2);
  return ([0, 1, 2] as CalcField[]).find((f) => !lastTwo.includes(f)) ?? null;
}

function raw(input: CalcInput, field: CalcField): number | null {
  const [a, b, c] = input.values;
  const v = (x: number) => (Number.isFinite(x) ? x : NaN);
  const r = input.sale ? -1 : 1;
  const fee = Number.isFinite(input.fee ?? NaN) ? (input.fee as number) : 0;
  if (input.kind === "dividend") {
    // net = gross − withholding; a withholding left empty counts 0.
    const wh = Number.isFinite(c) ? c : 0;
    if (field === 0) return v(b) - wh;
    if (field === 1) return (Number.isFinite(a) ? a : NaN) + wh;
    return v(b) - v(a);
  }
  const extra = input.kind === "trade" ? r * fee : 0;
  if (field === 0) return b > 0 && c > 0 ? b * c + extra : null;
  if (field === 1) return c > 0 ? (v(a) - extra) / c : null;
  return b > 0 ? (v(a) - extra) / b : null;
}

export function calculate(input: CalcInput): CalcResult {
  const computed = computedField(input.kind, input.order);
  if (computed === null) return { computed, value: null };
  const x = raw(input, computed);
  const withholding = input.kind === "dividend" && computed === 2;
  const shown = x !== null && Number.isFinite(x) && (withholding ? x >= 0 : x > 0);
  return { computed, value: shown ? x : null };
}

// The order after a field was edited: moved to the end when it holds text, forgotten when emptied.
export function touch(order: CalcField[], field: CalcField, text: string): CalcField[] {
  const rest = order.filter((f) => f !== field);
  return text.trim() === "" ? rest : [...rest, field];
}

// The ticker of an asset the user names without a code: accents removed, upper case, every run of
// other characters turned into "-", no "-" at either end, at most 24 characters; "MANUAL" if empty.
export function madeUpTicker(name: string): string {
  const plain = name.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toUpperCase();
  const dashed = plain.replace(/[^A-Z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  const cut = dashed.slice(0, 24).replace(/-+$/, "");
  return cut || "MANUAL";
}

// The trade date plus `years` whole years (same day and month; 29 February rolls to 1 March);
// null for a date or a number of years that is not one.
export function lockUntil(date: string, years: number): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m || !Number.isInteger(years) || years <= 0) return null;
  const d = new Date(Date.UTC(Number(m[1]) + years, Number(m[2]) - 1, Number(m[3])));
  return d.toISOString().slice(0, 10);
}

// The dividend calculator's request amounts: `qty` is the net, never below 0.
export function dividendQty(gross: number, withholding: number): number {
  const wh = Number.isFinite(withholding) ? withholding : 0;
  return Math.max(0, gross - wh);
}

// ----- the asset letter's colour -----

function rgb(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}
function hexOf([r, g, b]: [number, number, number]): string {
  return `#${[r, g, b].map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, "0")).join("")}`.toUpperCase();
}
function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
export function contrastRatio(a: string, b: string): number {
  const la = luminance(rgb(a) ?? [0, 0, 0]);
  const lb = luminance(rgb(b) ?? [0, 0, 0]);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
function mix(c: [number, number, number], base: [number, number, number], share: number): [number, number, number] {
  return [0, 1, 2].map((i) => c[i]! * share + base[i]! * (1 - share)) as [number, number, number];
}

// The letter's colour on its disc: the asset colour, moved towards white (dark theme) or black
// (light theme) in 1 % steps until it stands out 4.7:1 from the disc (at most 100 steps).
// The background the letter is measured against: 20 % of the colour over #2B2B2B on dark
// themes, 13 % over #F2F2F7 on light ones.
export function discColor(color: string, dark: boolean): string {
  const c = rgb(color) ?? [0x9e, 0x9e, 0x9e];
  return hexOf(dark ? mix(c, [0x2b, 0x2b, 0x2b], 0.2) : mix(c, [0xf2, 0xf2, 0xf7], 0.13));
}

export function letterColor(color: string, dark: boolean): string {
  const c = rgb(color);
  if (!c) return dark ? "#FFFFFF" : "#000000";
  const disc = discColor(color, dark);
  const target: [number, number, number] = dark ? [255, 255, 255] : [0, 0, 0];
  let shown = hexOf(c);
  for (let step = 0; step < 100 && contrastRatio(shown, disc) < 4.7; step++) {
    shown = hexOf(mix(target, c, (step + 1) / 100));
  }
  return shown;
}

// ----- the transfer form's linked figures -----

export interface TransferInput {
  available: number;
  avg: number;
  // Which of the three linked fields was typed last, and its number.
  outBy: "units" | "pct" | "value";
  typed: number;
  originClose: number | null;
  destClose: number | null;
  // Units received as typed, or a destination value typed, else NaN.
  receivedTyped: number;
  destValueTyped: number;
}

export interface TransferFigures {
  unitsOut: number;
  pct: number;
  marketValue: number | null;
  unitsIn: number | null;
  inheritedCost: number;
  newAvg: number | null;
}

export function transferFigures(x: TransferInput): TransferFigures {
  const clamp = (v: number, hi: number) => Math.min(hi, Math.max(0, Number.isFinite(v) ? v : 0));
  let units: number;
  if (x.outBy === "pct") units = (x.available * clamp(x.typed, 100)) / 100;
  else if (x.outBy === "value") units = x.originClose && x.originClose > 0 ? x.typed / x.originClose : NaN;
  else units = x.typed;
  const unitsOut = clamp(units, x.available);
  const pct = x.available > 0 ? (unitsOut / x.available) * 100 : 0;
  const marketValue = x.outBy === "value" && Number.isFinite(x.typed) ? x.typed : x.originClose ? unitsOut * x.originClose : null;
  let unitsIn: number | null = null;
  if (Number.isFinite(x.receivedTyped)) unitsIn = x.receivedTyped;
  else if (x.destClose && x.destClose > 0) {
    const value = Number.isFinite(x.destValueTyped) ? x.destValueTyped : marketValue;
    if (value !== null) unitsIn = value / x.destClose;
  }
  const inheritedCost = unitsOut * x.avg;
  return { unitsOut, pct, marketValue, unitsIn, inheritedCost, newAvg: unitsIn && unitsIn > 0 ? inheritedCost / unitsIn : null };
}
