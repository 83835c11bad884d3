// Device preferences kept in the interface's local storage ("pf_…"). Any value outside the
// allowed ones reads as the default.

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the choice lasts for this run only
  }
}
export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored
  }
}

export function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const v = readKey(key);
  return (allowed as readonly string[]).includes(v ?? "") ? (v as T) : fallback;
}

export const ACCENTS = ["blue", "teal", "green", "purple", "orange", "red"] as const;
export const DENSITIES = ["compacta", "comoda", "amplia"] as const;
export const CURRENCIES = ["EUR", "USD", "GBP"] as const;
export type Accent = (typeof ACCENTS)[number];
export type Density = (typeof DENSITIES)[number];
export type DisplayCurrency = (typeof CURRENCIES)[number];

export function isOn(key: string): boolean {
  return readKey(key) === "1";
}
