// Decimal inputs: live formatting while typing, the paste normalisation, the keypad decimal key and
// the editing form of a stored value. Inputs opt in with inputMode="decimal".
import { currentNumberLocale, decimalSeparators, type NumberLocale } from "./format";

const MAX_DECIMALS = 6;

function groupDigits(intPart: string, group: string): string {
  let out = "";
  for (let i = 0; i < intPart.length; i++) {
    if (i > 0 && (intPart.length - i) % 3 === 0) out += group;
    out += intPart[i];
  }
  return out;
}

// Formats what the user typed: digits and the first decimal separator only, no leading zeros,
// at most six decimals, the integer part grouped in threes. A leading minus is kept so that a
// pasted negative number survives the formatting that follows the paste.
export function liveFormat(text: string, locale: NumberLocale = currentNumberLocale()): string {
  const { decimal, group } = decimalSeparators(locale);
  const negative = /^\s*[-−]/.test(text);
  let intPart = "";
  let decPart: string | null = null;
  for (const ch of text) {
    if (ch >= "0" && ch <= "9") {
      if (decPart === null) intPart += ch;
      else if (decPart.length < MAX_DECIMALS) decPart += ch;
    } else if (ch === decimal && decPart === null) {
      decPart = "";
    }
  }
  // Nothing is added: a zero typed in front of the separator would push the caret off the
  // digits being typed (",5" must stay ",5", not turn into "5," as the next digit lands).
  intPart = intPart.replace(/^0+(?=\d)/, "");
  const grouped = groupDigits(intPart, group);
  return (negative ? "-" : "") + grouped + (decPart !== null ? decimal + decPart : "");
}

// Where the caret goes after live formatting: after as many digits and separators as it had before.
export function caretAfterFormat(before: string, caret: number, after: string, locale: NumberLocale = currentNumberLocale()): number {
  const { decimal } = decimalSeparators(locale);
  const counts = (ch: string) => (ch >= "0" && ch <= "9") || ch === decimal || ch === "-";
  let wanted = 0;
  for (let i = 0; i < caret && i < before.length; i++) if (counts(before[i]!)) wanted++;
  if (wanted === 0) return 0;
  let seen = 0;
  for (let i = 0; i < after.length; i++) {
    if (counts(after[i]!)) seen++;
    if (seen === wanted) return i + 1;
  }
  return after.length;
}

// Normalises pasted text into a plain number with the locale's decimal separator.
export function normalisePaste(text: string, locale: NumberLocale = currentNumberLocale()): string {
  const { decimal } = decimalSeparators(locale);
  const trimmed = text.trim();
  const negative = /^[-−(]/.test(trimmed);
  const kept = trimmed.replace(/[^0-9.,]/g, "");
  const dots = (kept.match(/\./g) ?? []).length;
  const commas = (kept.match(/,/g) ?? []).length;
  let mark = -1;
  const onlyOneKindRepeated = (dots > 1 && commas === 0) || (commas > 1 && dots === 0);
  if (!onlyOneKindRepeated) mark = Math.max(kept.lastIndexOf("."), kept.lastIndexOf(","));
  let result: string;
  if (mark < 0) {
    result = kept.replace(/[.,]/g, "");
  } else {
    const intDigits = kept.slice(0, mark).replace(/[.,]/g, "");
    const decDigits = kept.slice(mark + 1).replace(/[.,]/g, "");
    result = (intDigits || "0") + decimal + decDigits;
  }
  return (negative && result !== "" ? "-" : "") + result;
}

// The form of a stored value shown in an input for editing.
export function editValue(value: number, minDecimals: number, maxDecimals: number, locale: NumberLocale = currentNumberLocale()): string {
  const plain = new Intl.NumberFormat(locale, {
    minimumFractionDigits: minDecimals,
    maximumFractionDigits: maxDecimals,
    useGrouping: false,
  }).format(value);
  return liveFormat(plain, locale);
}

function isDecimalInput(el: EventTarget | null): el is HTMLInputElement {
  return el instanceof HTMLInputElement && el.inputMode === "decimal";
}

function replaceSelection(input: HTMLInputElement, insert: string): void {
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? input.value.length;
  input.setRangeText(insert, start, end, "end");
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// Installed once at boot: the paste rule and the keypad decimal key for every decimal input.
export function installDecimalInputRules(doc: Document = document): void {
  doc.addEventListener(
    "paste",
    (e) => {
      if (!isDecimalInput(e.target)) return;
      const text = e.clipboardData?.getData("text") ?? "";
      e.preventDefault();
      replaceSelection(e.target, normalisePaste(text));
    },
    true,
  );
  doc.addEventListener(
    "keydown",
    (e) => {
      if (!isDecimalInput(e.target)) return;
      if (e.code !== "NumpadDecimal" || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      e.preventDefault();
      replaceSelection(e.target, decimalSeparators().decimal);
    },
    true,
  );
}
