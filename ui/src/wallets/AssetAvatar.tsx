// The asset avatar: a disc of the asset's colour at low opacity with its letter, the letter's
// colour adjusted until it stands out from the disc.
import { usePrefs } from "../shell/Prefs";
import { letterColor } from "./entry";

export function AssetAvatar({ ticker, color, letter, size = 30 }: { ticker: string; color?: string | null; letter?: string | null; size?: number }) {
  const { theme } = usePrefs();
  const dark = theme === "dark";
  const c = color && /^#[0-9a-f]{6}$/i.test(color) ? color : "#9E9E9E";
  const shown = (letter && letter.trim()) || ticker.replace(/[^A-Za-z0-9]/g, "").slice(0, 1).toUpperCase() || "?";
  return (
    <span className="asset-avatar" aria-hidden="true" style={{ width: size, height: size, background: `${c}${dark ? "33" : "22"}`, color: letterColor(c, dark) }}>
      {shown}
    </span>
  );
}
