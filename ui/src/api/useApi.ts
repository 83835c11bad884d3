// The screens' one way to read the Local API: the last answer kept under a screen key in the
// client's response cache paints at once, the call runs again when the key changes, on the
// data-changed notification and on `reload`, and only the newest load of a key writes the cache
// (an older one that settles later never puts its figures back).
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { getCached, setCached } from "./client";
import { subscribe } from "../store/dataChanged";

export interface ApiState<T> {
  data: T | undefined;
  error: unknown;
  // A load is running.
  loading: boolean;
  // The data shown came from no answer of this key yet (nothing cached when the load began).
  cold: boolean;
  reload: () => void;
}

export interface ApiOptions {
  // Runs when a load finds nothing cached for its key; the returned end runs once it settles
  // (the as-of date's recalculation mark).
  whileCold?: () => () => void;
  // Further notifications that reload (for example the wallet-list listeners).
  reloadOn?: ((listener: () => void) => () => void)[];
}

let loads = 0;
const newestLoad = new Map<string, number>();

// `call` receives what the cache held for the key when the load began. A null key loads nothing.
export function useApi<T>(key: string | null, call: (cached: T | undefined) => Promise<T>, options: ApiOptions = {}): ApiState<T> {
  const [data, setData] = useState<T | undefined>(() => (key === null ? undefined : getCached<T>(key)));
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [cold, setCold] = useState(() => key === null || getCached<T>(key) === undefined);
  const generation = useRef(0);
  const latest = useRef({ call, options });
  latest.current = { call, options };

  const load = useCallback(async () => {
    if (key === null) return;
    const { call: run, options: opts } = latest.current;
    const cached = getCached<T>(key);
    const gen = ++generation.current;
    const mine = ++loads;
    newestLoad.set(key, mine);
    if (cached !== undefined) setData(cached);
    setCold(cached === undefined);
    setLoading(true);
    const end = cached === undefined ? opts.whileCold?.() : undefined;
    try {
      const value = await run(cached);
      if (newestLoad.get(key) === mine) setCached(key, value);
      if (gen === generation.current) {
        setData(value);
        setError(null);
        setCold(false);
      }
    } catch (err) {
      if (gen === generation.current) setError(err);
    } finally {
      if (gen === generation.current) setLoading(false);
      end?.();
    }
  }, [key]);

  // Started while the screen is committed, before the browser paints: the answers are what the
  // figures wait on.
  useLayoutEffect(() => {
    void load();
    const offs = [subscribe(() => void load()), ...(latest.current.options.reloadOn ?? []).map((on) => on(() => void load()))];
    return () => {
      generation.current++;
      for (const off of offs) off();
    };
  }, [load]);

  const reload = useCallback(() => void load(), [load]);
  return { data, error, loading, cold, reload };
}
