// The as-of date: the whole interface shown as it stood on an earlier day, held for this run only,
// with the recalculation counter that drives "Calculando…".
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { todayIso } from "../format/format";

interface AsOfValue {
  asOf: string | null;
  today: string;
  isTimeTravel: boolean;
  recalculating: boolean;
  setAsOf: (date: string | null) => void;
  beginRecalc: () => () => void;
}
const AsOfContext = createContext<AsOfValue | null>(null);

// An end operation that takes effect once.
export function onceEnd(decrement: () => void): () => void {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    decrement();
  };
}

// The as-of date a choice leads to: a day up to today, else none (today). A date typed into the
// picker past its last day would ask the core for months that have not happened yet.
export function asOfChoice(date: string | null, today: string): string | null {
  return date && /^\d{4}-\d{2}-\d{2}$/.test(date) && date <= today ? date : null;
}

export function AsOfProvider({ children }: { children: ReactNode }) {
  const [asOf, setAsOfState] = useState<string | null>(null);
  const [counter, setCounter] = useState(0);
  const setAsOf = useCallback((d: string | null) => setAsOfState(asOfChoice(d, todayIso())), []);
  const beginRecalc = useCallback(() => {
    setCounter((c) => c + 1);
    return onceEnd(() => setCounter((c) => Math.max(0, c - 1)));
  }, []);
  const value = useMemo(
    () => ({ asOf, today: todayIso(), isTimeTravel: asOf !== null, recalculating: counter > 0, setAsOf, beginRecalc }),
    [asOf, counter, setAsOf, beginRecalc],
  );
  return <AsOfContext.Provider value={value}>{children}</AsOfContext.Provider>;
}

export function useAsOf(): AsOfValue {
  const v = useContext(AsOfContext);
  if (!v) throw new Error("AsOfProvider missing");
  return v;
}
