// Reading the "preferences" user setting: what it sets for language, formats, currency, country
// and the hints level. Values outside the allowed ones are ignored.
import type { DateFormatPref, NumberFormatPref } from "../format/format";
import type { Preferences } from "../api/types";

export type HelpLevel = "full" | "normal" | "none";
export const COUNTRIES = ["es", "us", "uk", "fr", "it", "pt", "de"] as const;

export interface AppliedPreferences {
  language?: "es" | "en" | "system";
  dateFormat?: DateFormatPref;
  numberFormat?: NumberFormatPref;
  currency?: "EUR" | "USD" | "GBP";
  country?: string;
  helpLevel?: HelpLevel;
}

const REGION: Record<string, { dateFormat: DateFormatPref; numberFormat: NumberFormatPref }> = {
  us: { dateFormat: "mdy", numberFormat: "us" },
  uk: { dateFormat: "dmy", numberFormat: "us" },
  es: { dateFormat: "dmy", numberFormat: "es" },
};

export function readHelpLevel(v: unknown): HelpLevel | undefined {
  if (v === true) return "normal";
  if (v === false) return "none";
  return v === "full" || v === "normal" || v === "none" ? v : undefined;
}

export function applyPreferences(p: Preferences | null | undefined): AppliedPreferences {
  const out: AppliedPreferences = {};
  if (!p || typeof p !== "object") return out;
  if (p.language === "es" || p.language === "en" || p.language === "system") out.language = p.language;
  const region = typeof p.regionFormat === "string" ? REGION[p.regionFormat] : undefined;
  if (p.dateFormat === "dmy" || p.dateFormat === "mdy" || p.dateFormat === "ymd") out.dateFormat = p.dateFormat;
  else if (region) out.dateFormat = region.dateFormat;
  if (p.numberFormat === "es" || p.numberFormat === "us") out.numberFormat = p.numberFormat;
  else if (region) out.numberFormat = region.numberFormat;
  if (p.currency === "EUR" || p.currency === "USD" || p.currency === "GBP") out.currency = p.currency;
  if (typeof p.country === "string" && (COUNTRIES as readonly string[]).includes(p.country)) out.country = p.country;
  const help = readHelpLevel(p.showHints);
  if (help) out.helpLevel = help;
  return out;
}
