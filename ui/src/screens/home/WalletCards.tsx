// One card per wallet with value, total gain, a sparkline on the shared scale and its weight.
import type { Totals, WalletSummary } from "../../api/types";
import { formatPercent } from "../../format/format";
import { HelpBubble } from "../../shell/HelpBubble";
import { Icon } from "../../shell/Icons";
import { useMoney } from "../../shell/Money";
import { signedMoney } from "../../shell/money";
import { usePrefs } from "../../shell/Prefs";
import { signTone, walletWeight } from "../homeModel";
import { sparkPath } from "./sparkPath";

// The sparkline box: 54 pixels high, stretched to the card's width (the stroke keeps its width).
const SPARK = { width: 100, height: 54, inset: 4 };

interface Props {
  wallets: WalletSummary[];
  // null while the totals could not be computed: weights and the invested sum show "—".
  totals: Totals | null;
  scale: [number, number];
  onOpen: (id: string) => void;
  onAdd: (id: string) => void;
  onNew: () => void;
}

export function WalletCards({ wallets, totals, scale, onOpen, onAdd, onNew }: Props) {
  const { t } = usePrefs();
  const money = useMoney();
  const view = { rate: money.rate, symbol: money.symbol, hidden: money.hideAmounts };
  return (
    <section className="wallets-section">
      <div className="section-head">
        <h2>{t("Carteras")}</h2>
        <HelpBubble title="Carteras" what="Una tarjeta por cartera con su valor, su ganancia total (revalorización, dividendos y ventas) y su rentabilidad anualizada." how="Compara la rentabilidad anualizada entre carteras: es la que permite comparar inversiones iniciadas en años distintos." />
        <span className="muted small">
          {wallets.length} · {t("invertido")} {totals ? money.money(totals.cost, 0) : "—"}
        </span>
      </div>
      {wallets.length === 0 ? (
        <div className="card empty" data-testid="wallets-empty">
          <p className="muted">{t("Todavía no tienes carteras.")}</p>
          <button type="button" className="btn primary" onClick={onNew}>
            {t("Nueva cartera")}
          </button>
        </div>
      ) : (
        <div className="wallet-grid">
          {wallets.map((w) => {
            const value = money.money(w.value, 0);
            const weight = totals ? walletWeight(w.value, totals.value) : null;
            const spark = sparkPath(w.series ?? [], scale, SPARK);
            // The card opens its wallet: its link is named by what it shows, "<name> · <value>"
            // (the separator is spoken only), the rest of the card is drawn for the eye only, and
            // the "+" is a button of its own beside the link, never inside it.
            return (
              <div key={w.id} className="card wallet-card" data-testid="wallet-card" onClick={() => onOpen(w.id)}>
                <div
                  className="wallet-open"
                  role="link"
                  tabIndex={0}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      onOpen(w.id);
                    }
                  }}
                >
                  <div className="wallet-card-head">
                    <span className="wallet-icon" aria-hidden="true" style={{ color: w.color, background: `color-mix(in srgb, ${w.color} 15%, transparent)` }}>
                      <Icon name={w.iconType} />
                    </span>
                    <span className="ellipsis wallet-name">{w.name}</span>
                  </div>
                  <span className="sr-only"> · </span>
                  <div className="wallet-value" data-testid="wallet-value">{value}</div>
                  <div className={`small tone-${signTone(w.gainTotal)}`} aria-hidden="true">
                    {formatPercent(w.gainTotalPct, 2)} · {signedMoney(view, w.gainTotal)}
                  </div>
                  <div className="spark" style={{ height: SPARK.height }} aria-hidden="true">
                    {spark && (
                      <svg width="100%" height={SPARK.height} viewBox={`0 0 ${SPARK.width} ${SPARK.height}`} preserveAspectRatio="none" data-testid="wallet-spark">
                        <path d={spark} fill="none" stroke={w.color} strokeWidth={1.8} vectorEffect="non-scaling-stroke" strokeLinejoin="round" strokeLinecap="round" />
                      </svg>
                    )}
                  </div>
                  <div className="weight" aria-hidden="true">
                    <div className="weight-bar">
                      <span style={{ width: `${Math.min(100, weight ?? 0)}%`, background: w.color }} />
                    </div>
                    <span className="small muted" data-testid="wallet-weight">{weight === null ? "—" : formatPercent(weight, 1, false)}</span>
                  </div>
                  {w.currency !== money.currency && (
                    <div className="small muted" aria-hidden="true">
                      {t("Cartera en {currency}", { currency: w.currency })}
                    </div>
                  )}
                </div>
                <button
                  type="button"
                  className="btn ghost icon small wallet-add"
                  title={t("Añadir a {name}", { name: w.name })}
                  aria-label={t("Añadir a {name}", { name: w.name })}
                  onClick={(e) => {
                    e.stopPropagation();
                    onAdd(w.id);
                  }}
                >
                  <Icon name="plus" size={14} />
                </button>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
