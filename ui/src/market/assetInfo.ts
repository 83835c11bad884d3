// What every asset avatar and the asset editor share: the logo cache (the stored logo images as
// data: addresses by upper-cased ticker, loaded once and reloaded after every change, with every
// avatar told), and the asset-type vocabulary of the core.
import { useEffect, useState, useSyncExternalStore } from "react";
import { call } from "../api/client";
import type { AssetTypeInfo, LogoData, TypeLabels } from "../api/types";

// ----- logo cache -----

let logos: ReadonlyMap<string, string> = new Map();
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

export function logoMap(data: LogoData[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const l of data) out.set(l.ticker.toUpperCase(), `data:${l.contentType};base64,${l.base64}`);
  return out;
}

// Reads the stored logos again and tells every avatar.
export function reloadLogos(): Promise<void> {
  const run = call("GET /api/logos/data").then(
    (data) => {
      logos = logoMap(data);
      for (const l of [...listeners]) l();
    },
    () => undefined, // the avatars keep their letters
  );
  loading = run;
  return run;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!loading) void reloadLogos();
  return () => listeners.delete(listener);
}

// The logo of a ticker as a data: address, or null.
export function useLogo(ticker: string): string | null {
  const map = useSyncExternalStore(subscribe, () => logos);
  return map.get(ticker.toUpperCase()) ?? null;
}

export function hasLogo(ticker: string): boolean {
  return logos.has(ticker.toUpperCase());
}

// ----- asset types -----

let typeLabels: Promise<TypeLabels | null> | null = null;

// The vocabulary is the same for the whole run: asked for once.
export function useTypeLabels(): TypeLabels | null {
  const [labels, setLabels] = useState<TypeLabels | null>(null);
  useEffect(() => {
    let live = true;
    typeLabels ??= call("GET /api/assets/type-labels").catch(() => {
      typeLabels = null; // asked again by the next screen
      return null;
    });
    void typeLabels.then((l) => live && setLabels(l));
    return () => {
      live = false;
    };
  }, []);
  return labels;
}

// How a type is drawn: its entry of the vocabulary; no type is the unclassified label in the
// secondary text colour; an identifier outside the vocabulary is shown as it is with the
// vocabulary's icon for unknown types.
export function typeView(labels: TypeLabels, id: string | null | undefined): AssetTypeInfo {
  if (!id) return { id: "", label: labels.unclassified.label, icon: "", color: labels.unclassified.color };
  return labels.types.find((x) => x.id === id) ?? { id, label: id, icon: labels.unknownIcon, color: labels.unclassified.color };
}
