// The asset avatar: a disc of the asset's colour at low opacity with the ticker's logo from the
// logo cache when it has one and it loads, else its letter, the letter's colour adjusted until it
// stands out from the disc.
import { useState } from "react";
import { usePrefs } from "../shell/Prefs";
import { useLogo } from "../market/assetInfo";
import { letterColor } from "./entry";
import "./wallets.css";

export function AssetAvatar({ ticker, color, letter, size = 30 }: { ticker: string; color?: string | null; letter?: string | null; size?: number }) {
  const { theme } = usePrefs();
  const logo = useLogo(ticker);
  // The address that failed to load; a new logo is tried again.
  const [broken, setBroken] = useState<string | null>(null);
  const dark = theme === "dark";
  const c = color && /^#[0-9a-f]{6}$/i.test(color) ? color : "#9E9E9E";
  const shown = (letter && letter.trim()) || ticker.replace(/[^A-Za-z0-9]/g, "").slice(0, 1).toUpperCase() || "?";
  const withLogo = logo !== null && logo !== broken;
  return (
    <span className={`asset-avatar${withLogo ? " with-logo" : ""}`} aria-hidden="true" data-ticker={ticker} style={{ width: size, height: size, background: `${c}${dark ? "33" : "22"}`, color: letterColor(c, dark) }}>
      {withLogo ? <img src={logo} alt="" width={Math.round(size * 0.72)} height={Math.round(size * 0.72)} onError={() => setBroken(logo)} /> : shown}
    </span>
  );
}
