// Line icons used by the navigation and the wallet badges.
const PATHS: Record<string, string> = {
  home: "M3 11l9-7 9 7v9a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z",
  wallet: "M3 7h16a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM3 7l12-3v3M16 13h2",
  chart: "M4 20V10M10 20V4M16 20v-7M22 20H2",
  compass: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zM16 8l-2.5 5.5L8 16l2.5-5.5z",
  scale: "M12 3v18M5 7h14M5 7l-3 7a3 3 0 0 0 6 0zM19 7l-3 7a3 3 0 0 0 6 0z",
  search: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM21 21l-5-5",
  swap: "M7 4l-4 4 4 4M3 8h14M17 20l4-4-4-4M21 16H7",
  chevron: "M9 6l6 6-6 6",
  eye: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  eyeOff: "M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6 0 10 7 10 7a17 17 0 0 1-3.2 3.9M6.6 6.6A17 17 0 0 0 2 12s4 7 10 7a9.7 9.7 0 0 0 4.4-1",
  lock: "M6 11h12v10H6zM8 11V7a4 4 0 0 1 8 0v4",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  plus: "M12 5v14M5 12h14",
  calendar: "M4 6h16v14H4zM4 10h16M8 3v5M16 3v5",
  panel: "M4 4h16v16H4zM9 4v16",
  cash: "M2 7h20v10H2zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  // The asset types' icons.
  barchart: "M4 20V10M10 20V4M16 20v-7M22 20H2",
  layer: "M12 3l9 5-9 5-9-5zM3 13l9 5 9-5",
  table: "M3 5h18v14H3zM3 10h18M3 15h18M9 5v14",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
  banknote: "M2 7h20v10H2zM12 9.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM5 10v4M19 10v4",
  bank: "M3 10l9-6 9 6M5 10v8M10 10v8M14 10v8M19 10v8M3 21h18",
  bitcoin: "M8 6h6a3 3 0 0 1 0 6H8zM8 12h7a3 3 0 0 1 0 6H8zM8 4v16M11 3v3M11 18v3",
  ingots: "M2 20h20M3 20l2-5h6l2 5M11 20l2-5h6l2 5M7 15l2-5h6l2 5",
  building: "M4 21V4h10v17M14 9h6v12M7 8h4M7 12h4M7 16h4M2 21h20",
  tag: "M3 12V4h8l10 10-8 8zM7.5 7.5h.01",
  unclassified: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM8 12h8",
  menu: "M4 6h16M4 12h16M4 18h16",
  // The wallet icon kinds (a wallet's `iconType`).
  acciones: "M4 20V10M10 20V4M16 20v-7M22 20H2",
  cripto: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zM9 8h5a2 2 0 0 1 0 4H9zM9 12h6a2 2 0 0 1 0 4H9zM11 6v12",
  valor: "M3 17l6-6 4 4 8-8M15 7h6v6",
  rentafija: "M6 3h9l3 3v15H6zM9 16l6-6M9.5 10.5h.01M14.5 15.5h.01",
  metales: "M2 20h20M3 20l2-5h6l2 5M11 20l2-5h6l2 5M7 15l2-5h6l2 5",
  inmobiliario: "M4 21V4h10v17M14 9h6v12M7 8h4M7 12h4M7 16h4M2 21h20",
  indices: "M3 3v18h18M7 15l4-4 3 3 5-6",
  fondos: "M3 20h18M5 20V9l7-5 7 5v11M9 20v-6h6v6",
};

export const WALLET_ICON_KINDS = ["cripto", "valor", "rentafija", "metales", "inmobiliario", "indices", "acciones"] as const;

// The path of an icon; an unknown name draws the wallet.
export function iconPath(name: string): string {
  return PATHS[name] ?? PATHS.wallet!;
}

export function Icon({ name, size = 18 }: { name: string; size?: number }) {
  const d = iconPath(name);
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={d} />
    </svg>
  );
}
