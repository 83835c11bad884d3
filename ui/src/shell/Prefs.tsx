// Language, theme, accent, density, region formats and the hints level, applied to the document
// root and shared with every screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { setCurrentLang, resolveLang, type Lang, t as translateText } from "../i18n/t";
import { setDateFormat, setNumberFormat, type DateFormatPref, type NumberFormatPref } from "../format/format";
import { ACCENTS, DENSITIES, readChoice, readKey, removeKey, writeKey, type Accent, type Density } from "../store/deviceKeys";
import type { HelpLevel } from "./preferences";

interface PrefsValue {
  lang: Lang;
  setLanguageChoice: (choice: "es" | "en" | "system") => void;
  t: (text: string, vars?: Record<string, string | number>) => string;
  theme: "light" | "dark";
  themeChoice: "light" | "dark" | "system";
  setThemeChoice: (choice: "light" | "dark" | "system") => void;
  accent: Accent;
  setAccent: (a: Accent) => void;
  density: Density;
  setDensity: (d: Density) => void;
  setFormats: (date?: DateFormatPref, number?: NumberFormatPref) => void;
  formatsVersion: number;
  helpLevel: HelpLevel;
  setHelpLevelState: (h: HelpLevel) => void;
}

const PrefsContext = createContext<PrefsValue | null>(null);

function systemLanguage(): string {
  return typeof navigator !== "undefined" ? navigator.language ?? "" : "";
}

function prefersDark(): boolean {
  return typeof matchMedia !== "undefined" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function PrefsProvider({ children }: { children: ReactNode }) {
  const [lang, setLang] = useState<Lang>(() => {
    const l = resolveLang(readKey("pf_lang_choice"), systemLanguage());
    setCurrentLang(l);
    return l;
  });
  const [themeChoice, setThemeChoiceState] = useState<"light" | "dark" | "system">(() =>
    readChoice("pf_theme_choice", ["light", "dark"] as const, "light") === readKey("pf_theme_choice")
      ? (readKey("pf_theme_choice") as "light" | "dark")
      : "system",
  );
  const [systemDark, setSystemDark] = useState(prefersDark);
  const [accent, setAccentState] = useState<Accent>(() => readChoice("pf_accent", ACCENTS, "blue"));
  const [density, setDensityState] = useState<Density>(() => readChoice("pf_density", DENSITIES, "comoda"));
  const [formatsVersion, setFormatsVersion] = useState(0);
  const [helpLevel, setHelpLevelState] = useState<HelpLevel>("normal");

  useEffect(() => {
    if (typeof matchMedia === "undefined") return;
    const mq = matchMedia("(prefers-color-scheme: dark)");
    const on = () => setSystemDark(mq.matches);
    mq.addEventListener("change", on);
    return () => mq.removeEventListener("change", on);
  }, []);

  const setLanguageChoice = useCallback((choice: "es" | "en" | "system") => {
    if (choice === "system") removeKey("pf_lang_choice");
    else writeKey("pf_lang_choice", choice);
    const l = resolveLang(choice === "system" ? null : choice, systemLanguage());
    setCurrentLang(l);
    setLang(l);
  }, []);

  const setThemeChoice = useCallback((choice: "light" | "dark" | "system") => {
    if (choice === "system") removeKey("pf_theme_choice");
    else writeKey("pf_theme_choice", choice);
    setThemeChoiceState(choice);
  }, []);
  const setAccent = useCallback((a: Accent) => {
    writeKey("pf_accent", a);
    setAccentState(a);
  }, []);
  const setDensity = useCallback((d: Density) => {
    writeKey("pf_density", d);
    setDensityState(d);
  }, []);
  const setFormats = useCallback((date?: DateFormatPref, number?: NumberFormatPref) => {
    if (date) setDateFormat(date);
    if (number) setNumberFormat(number);
    setFormatsVersion((v) => v + 1);
  }, []);

  const theme = themeChoice === "system" ? (systemDark ? "dark" : "light") : themeChoice;

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-theme", theme);
    root.setAttribute("data-accent", accent);
    if (density === "comoda") root.removeAttribute("data-densidad");
    else root.setAttribute("data-densidad", density);
    root.setAttribute("data-help", helpLevel);
    root.setAttribute("lang", lang);
  }, [theme, accent, density, helpLevel, lang]);

  const value = useMemo<PrefsValue>(
    () => ({
      lang,
      setLanguageChoice,
      t: (text, vars) => translateText(text, vars, lang),
      theme,
      themeChoice,
      setThemeChoice,
      accent,
      setAccent,
      density,
      setDensity,
      setFormats,
      formatsVersion,
      helpLevel,
      setHelpLevelState,
    }),
    [lang, setLanguageChoice, theme, themeChoice, setThemeChoice, accent, setAccent, density, setDensity, setFormats, formatsVersion, helpLevel],
  );
  return <PrefsContext.Provider value={value}>{children}</PrefsContext.Provider>;
}

export function usePrefs(): PrefsValue {
  const v = useContext(PrefsContext);
  if (!v) throw new Error("PrefsProvider missing");
  return v;
}

export function useT(): PrefsValue["t"] {
  return usePrefs().t;
}
