// The asset field of the dialogs: a combobox over the wallet's own assets, those held in other
// wallets and the suggested metals; any other code typed is taken as it stands.
import { useId, useMemo, useState } from "react";
import { usePrefs } from "../shell/Prefs";
import { AssetAvatar } from "./AssetAvatar";

export interface AssetChoice {
  ticker: string;
  name?: string | null;
  color?: string | null;
  letter?: string | null;
  // The group it is listed under.
  group: "own" | "other" | "metal" | "catalog";
  // For catalogue hits: the line under the name.
  detail?: string;
  // For assets of other wallets: the wallet that holds it.
  walletName?: string;
}

const GROUP_TITLES = { own: "En esta cartera", other: "En otras carteras", metal: "Metales", catalog: "Catálogo" } as const;
const LIMIT = 40;

// The local choices matching the text, then the catalogue's hits (already ranked by the core)
// for tickers not listed yet.
export function pickerMatches(choices: AssetChoice[], query: string, catalog: AssetChoice[] = []): AssetChoice[] {
  const q = query.trim().toLocaleLowerCase("es");
  const hits = q ? choices.filter((c) => c.ticker.toLocaleLowerCase("es").includes(q) || (c.name ?? "").toLocaleLowerCase("es").includes(q)) : choices;
  const local = hits.slice(0, LIMIT);
  const seen = new Set(local.map((c) => c.ticker));
  return [...local, ...catalog.filter((c) => !seen.has(c.ticker))];
}

interface Props {
  label: string;
  value: string;
  choices: AssetChoice[];
  // Catalogue hits for the current text.
  catalog?: AssetChoice[];
  onChange: (text: string) => void;
  onPick: (choice: AssetChoice) => void;
  error?: string | null;
  placeholder?: string;
  disabled?: boolean;
}

export function AssetPicker({ label, value, choices, catalog, onChange, onPick, error, placeholder, disabled }: Props) {
  const { t } = usePrefs();
  const id = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const hits = useMemo(() => pickerMatches(choices, value, catalog), [choices, value, catalog]);

  const pick = (c: AssetChoice) => {
    onPick(c);
    setOpen(false);
  };

  return (
    <div className="field picker">
      <label htmlFor={`${id}-input`}>{label}</label>
      <input
        id={`${id}-input`}
        role="combobox"
        aria-expanded={open && hits.length > 0}
        aria-controls={`${id}-list`}
        aria-autocomplete="list"
        aria-activedescendant={open && hits[active] ? `${id}-opt-${active}` : undefined}
        aria-invalid={!!error}
        aria-describedby={error ? `${id}-error` : undefined}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        value={value}
        placeholder={placeholder}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          onChange(e.target.value.toUpperCase());
          setActive(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (!open || hits.length === 0) return;
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setActive((a) => Math.min(hits.length - 1, a + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setActive((a) => Math.max(0, a - 1));
          } else if (e.key === "Enter" && hits[active]) {
            e.preventDefault();
            pick(hits[active]!);
          } else if (e.key === "Escape") {
            e.stopPropagation();
            setOpen(false);
          }
        }}
      />
      {open && hits.length > 0 && (
        <ul className="picker-list" id={`${id}-list`} role="listbox" aria-label={label}>
          {hits.map((c, i) => (
            <li
              key={`${c.group}:${c.ticker}:${c.walletName ?? ""}`}
              id={`${id}-opt-${i}`}
              role="option"
              aria-selected={i === active}
              className={i === active ? "selected" : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(c);
              }}
            >
              {(i === 0 || hits[i - 1]!.group !== c.group) && <span className="picker-group">{t(GROUP_TITLES[c.group])}</span>}
              <span className="picker-item">
                <AssetAvatar ticker={c.ticker} color={c.color} letter={c.letter} size={24} />
                <span className="strong">{c.ticker}</span>
                <span className="muted ellipsis">
                  {c.name ?? ""}
                  {c.detail && <span className="small"> · {c.detail}</span>}
                </span>
                {c.walletName && <span className="muted small picker-wallet">{c.walletName}</span>}
              </span>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <span className="field-error" id={`${id}-error`} role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
