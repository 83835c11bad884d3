// The search panel (Ctrl/Cmd+K or the "Buscar" entry): wallets and positions from GET /api/search;
// choosing an item opens its wallet.
import { useEffect, useId, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { api } from "../api/client";
import { useApi } from "../api/useApi";
import { positionLabel, searchHits } from "./navigation";
import { usePrefs } from "./Prefs";
import { AssetAvatar } from "../wallets/AssetAvatar";

export function GlobalSearch({ onClose }: { onClose: () => void }) {
  const { t } = usePrefs();
  const navigate = useNavigate();
  const index = useApi("search:index", () => api.search()).data ?? null;
  const [query, setQuery] = useState("");
  const [cursor, setCursor] = useState(0);
  const panel = useRef<HTMLDivElement>(null);
  // The input keeps the focus; the chosen result is announced through aria-activedescendant.
  const listId = useId();

  useEffect(() => {
    const outside = (e: Event) => {
      if (panel.current && e.target instanceof Node && !panel.current.contains(e.target)) onClose();
    };
    window.addEventListener("mousedown", outside);
    window.addEventListener("resize", onClose);
    window.addEventListener("wheel", outside);
    return () => {
      window.removeEventListener("mousedown", outside);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("wheel", outside);
    };
  }, [onClose]);

  const hits = searchHits(index, query);
  const open = (i: number) => {
    const h = hits[i];
    if (!h) return;
    const id = h.kind === "wallet" ? h.wallet.id : h.position.walletId;
    onClose();
    navigate(`/wallet/${encodeURIComponent(id)}`);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") onClose();
    // The input is the panel's one control: Tab stays in it rather than reach the page behind.
    else if (e.key === "Tab") e.preventDefault();
    else if (e.key === "ArrowDown" && hits.length) {
      e.preventDefault();
      setCursor((c) => (c + 1) % hits.length);
    } else if (e.key === "ArrowUp" && hits.length) {
      e.preventDefault();
      setCursor((c) => (c - 1 + hits.length) % hits.length);
    } else if (e.key === "Enter") open(cursor);
  };

  return (
    <div className="search-overlay">
      <div className="search-panel" ref={panel} role="dialog" aria-modal="true" aria-label={t("Buscar")}>
        <input
          autoFocus
          className="search-input"
          role="combobox"
          aria-expanded={hits.length > 0}
          aria-controls={hits.length > 0 ? listId : undefined}
          aria-autocomplete="list"
          aria-activedescendant={hits.length > 0 ? `${listId}-${cursor}` : undefined}
          aria-label={t("Buscar carteras y posiciones")}
          placeholder={t("Buscar carteras y posiciones")}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setCursor(0);
          }}
          onKeyDown={onKey}
        />
        {hits.length === 0 ? (
          <p className="muted search-none">{t("Sin resultados")}</p>
        ) : (
          <ul className="search-hits" role="listbox" id={listId} aria-label={t("Resultados")}>
            {hits.map((h, i) => (
              <li
                key={h.kind === "wallet" ? `w:${h.wallet.id}` : `p:${h.position.walletId}:${h.position.ticker}`}
                role="option"
                id={`${listId}-${i}`}
                aria-selected={i === cursor}
                className={i === cursor ? "selected" : ""}
                onMouseEnter={() => setCursor(i)}
                onClick={() => open(i)}
              >
                {h.kind === "wallet" ? (
                  <>
                    <span className="dot" style={{ background: h.wallet.color }} />
                    <span>{h.wallet.name}</span>
                    <span className="muted small">{t("Cartera")}</span>
                  </>
                ) : (
                  <>
                    <AssetAvatar ticker={h.position.ticker} color={h.position.color ?? h.position.walletColor} size={22} />
                    <span>{positionLabel(h.position)}</span>
                    <span className="muted small">{h.position.walletName}</span>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
