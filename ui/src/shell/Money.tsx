// The money context: display currency, rates from GET /api/fx, hidden amounts and the helpers
// that format an amount in euros for the screen. Wallet screens use a variant in the wallet's
// own currency (rate 1).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../api/client";
import { useApi } from "../api/useApi";
import { CURRENCIES, isOn, readChoice, writeKey, type DisplayCurrency } from "../store/deviceKeys";
import { INITIAL_RATES, money as moneyText, price as priceText, ratesFromFx, symbolOf, type Rates } from "./money";
import { usePrefs } from "./Prefs";
import { useUser } from "./User";
import type { HelpLevel } from "./preferences";

export interface MoneyValue {
  currency: DisplayCurrency;
  home: "EUR" | "GBP";
  rate: number;
  rates: Rates;
  symbol: string;
  country: string;
  helpLevel: HelpLevel;
  money: (value: number | null | undefined, decimals?: number) => string;
  price: (value: number | null | undefined) => string;
  hideAmounts: boolean;
  toggleHideAmounts: () => void;
  hideOnOpen: boolean;
  setHideOnOpen: (on: boolean) => void;
  setCurrency: (code: DisplayCurrency) => void;
  toggle: () => void;
  setHelpLevel: (level: HelpLevel) => void;
}

const MoneyContext = createContext<MoneyValue | null>(null);

export function MoneyProvider({ children }: { children: ReactNode }) {
  const prefs = usePrefs();
  const user = useUser();
  const [currency, setCurrencyState] = useState<DisplayCurrency>(() => readChoice("pf_currency", CURRENCIES, "EUR"));
  const [home, setHome] = useState<"EUR" | "GBP">(() => (readChoice("pf_currency", CURRENCIES, "EUR") === "GBP" ? "GBP" : "EUR"));
  const [rates, setRates] = useState<Rates>(INITIAL_RATES);
  const [country, setCountry] = useState("es");
  const [hideAmounts, setHide] = useState(() => isOn("pf_hide_on_open") || isOn("pf_hide_amounts"));
  const [hideOnOpen, setHideOnOpenState] = useState(() => isOn("pf_hide_on_open"));
  const chosenThisRun = useRef(false);

  const fx = useApi("fx", () => api.fx()).data;
  useEffect(() => {
    if (fx) setRates((r) => ratesFromFx(r, fx));
  }, [fx]);
  useEffect(() => {
    const p = user.preferences;
    if (p.currency && !chosenThisRun.current) {
      setCurrencyState(p.currency);
      if (p.currency !== "USD") setHome(p.currency === "GBP" ? "GBP" : "EUR");
    }
    if (p.country) setCountry(p.country);
  }, [user]);

  useEffect(() => writeKey("pf_currency", currency), [currency]);

  const setCurrency = useCallback((code: DisplayCurrency) => {
    chosenThisRun.current = true;
    setCurrencyState(code);
    if (code !== "USD") setHome(code === "GBP" ? "GBP" : "EUR");
  }, []);
  const toggle = useCallback(() => {
    chosenThisRun.current = true;
    setCurrencyState((c) => (c === "USD" ? home : "USD"));
  }, [home]);
  const toggleHideAmounts = useCallback(() => {
    setHide((h) => {
      writeKey("pf_hide_amounts", h ? "0" : "1");
      return !h;
    });
  }, []);
  const setHideOnOpen = useCallback((on: boolean) => {
    writeKey("pf_hide_on_open", on ? "1" : "0");
    setHideOnOpenState(on);
    if (on) setHide(true);
  }, []);

  const rate = rates[currency];
  const symbol = symbolOf(currency);
  const value = useMemo<MoneyValue>(() => {
    const view = { rate, symbol, hidden: hideAmounts };
    return {
      currency, home, rate, rates, symbol, country, helpLevel: prefs.helpLevel,
      money: (v, d = 0) => moneyText(view, v, d),
      price: (v) => priceText(view, v),
      hideAmounts, toggleHideAmounts, hideOnOpen, setHideOnOpen, setCurrency, toggle,
      setHelpLevel: prefs.setHelpLevelState,
    };
    // formatsVersion re-creates the helpers when the number locale changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currency, home, rate, rates, symbol, country, prefs.helpLevel, prefs.formatsVersion, hideAmounts, hideOnOpen, toggleHideAmounts, setHideOnOpen, setCurrency, toggle, prefs.setHelpLevelState]);

  return <MoneyContext.Provider value={value}>{children}</MoneyContext.Provider>;
}

export function useMoney(): MoneyValue {
  const v = useContext(MoneyContext);
  if (!v) throw new Error("MoneyProvider missing");
  return v;
}

// The wallet variant: the same members in the wallet's own currency, no conversion.
export function WalletMoneyProvider({ currency, children }: { currency: string; children: ReactNode }) {
  const base = useMoney();
  const value = useMemo<MoneyValue>(() => {
    const symbol = symbolOf(currency);
    const view = { rate: 1, symbol, hidden: base.hideAmounts };
    return { ...base, rate: 1, symbol, money: (v, d = 0) => moneyText(view, v, d), price: (v) => priceText(view, v) };
  }, [base, currency]);
  return <MoneyContext.Provider value={value}>{children}</MoneyContext.Provider>;
}
