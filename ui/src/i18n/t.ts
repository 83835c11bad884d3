// The interface language and the lookup of every Spanish text's English form. Spanish is the
// source language: a text with no table entry and no matching pattern stays as it is.
import { applyPatterns } from "./patterns";
import { translations } from "./table";

export type Lang = "es" | "en";

let currentLang: Lang = "es";
const langListeners = new Set<() => void>();

export function setCurrentLang(lang: Lang): void {
  if (lang === currentLang) return;
  currentLang = lang;
  for (const l of [...langListeners]) l();
}
// For what is drawn outside the language provider (the lock cover).
export function onLangChange(listener: () => void): () => void {
  langListeners.add(listener);
  return () => {
    langListeners.delete(listener);
  };
}
export function getCurrentLang(): Lang {
  return currentLang;
}

// The table's entries with "{name}" placeholders, each read as a whole-text template in which a
// placeholder stands for any non-empty piece (texts the core builds, such as "Se requiere currency").
interface Template {
  pattern: RegExp;
  names: string[];
  english: string;
}
let templates: Template[] | null = null;
const PLACEHOLDER = /(\{[A-Za-z_][A-Za-z0-9_]*\})/;

function placeholderTemplates(): Template[] {
  if (templates) return templates;
  templates = [];
  for (const [spanish, en] of Object.entries(translations)) {
    const parts = spanish.split(PLACEHOLDER);
    if (parts.length === 1) continue;
    const names: string[] = [];
    const source = parts
      .map((part, i) => {
        if (i % 2 === 0) return part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        names.push(part.slice(1, -1));
        return "(.+?)";
      })
      .join("");
    templates.push({ pattern: new RegExp(`^${source}$`, "s"), names, english: en });
  }
  return templates;
}

function applyTemplates(text: string): string | null {
  for (const tpl of placeholderTemplates()) {
    const m = tpl.pattern.exec(text);
    if (!m) continue;
    let out = tpl.english;
    tpl.names.forEach((name, i) => {
      out = out.split(`{${name}}`).join(m[i + 1] ?? "");
    });
    return out;
  }
  return null;
}

export function english(text: string): string {
  const hit = translations[text];
  if (hit !== undefined) return hit;
  return applyPatterns(text) ?? applyTemplates(text) ?? text;
}

export function translate(text: string, lang: Lang): string {
  return lang === "en" ? english(text) : text;
}

// Translates a text (with its {placeholders} in place), then fills the placeholders.
export function t(text: string, vars?: Record<string, string | number>, lang: Lang = currentLang): string {
  let out = translate(text, lang);
  if (vars) {
    for (const [k, v] of Object.entries(vars)) out = out.split(`{${k}}`).join(String(v));
  }
  return out;
}

// The language rule: a stored "es"/"en" wins; otherwise English when the system language is English.
export function resolveLang(stored: string | null, systemLanguage: string): Lang {
  if (stored === "es" || stored === "en") return stored;
  return systemLanguage.toLowerCase().startsWith("en") ? "en" : "es";
}

const MONTHS_EN = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export function shortEnglishMonth(month: number): string {
  return MONTHS_EN[(month - 1 + 12) % 12] ?? "";
}
