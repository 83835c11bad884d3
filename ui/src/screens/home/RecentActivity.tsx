// "Actividad reciente": the latest transactions, five rows or all.
import { useState } from "react";
import type { ActivityRow } from "../../api/types";
import { formatDate, formatQuantity } from "../../format/format";
import { HelpBubble } from "../../shell/HelpBubble";
import { useMoney } from "../../shell/Money";
import { money as moneyText, symbolOf } from "../../shell/money";
import { usePrefs } from "../../shell/Prefs";
import { AMOUNT_ONLY_KINDS, isCashRow } from "../homeModel";
import { AssetAvatar } from "../../wallets/AssetAvatar";

const COLLAPSED_ROWS = 5;

export function RecentActivity({ rows }: { rows: ActivityRow[] }) {
  const { t } = usePrefs();
  const money = useMoney();
  const [expanded, setExpanded] = useState(false);
  const shown = expanded ? rows : rows.slice(0, COLLAPSED_ROWS);
  return (
    <section className="card activity" data-testid="home-activity">
      <div className="panel-head">
        <h2>{t("Actividad reciente")}</h2>
        <HelpBubble title="Actividad reciente" what="Las últimas operaciones registradas: compras, ventas, dividendos y traspasos." how="Sirve para comprobar que una importación se ha realizado correctamente y con las fechas adecuadas." />
        <span className="muted small">{expanded ? t("Todas") : t("30 días")}</span>
        <span className="spacer" />
        {rows.length > COLLAPSED_ROWS && (
          <button type="button" className="link-btn" onClick={() => setExpanded(!expanded)}>
            {expanded ? t("Ver menos") : t("Ver todas")}
          </button>
        )}
      </div>
      <ul className="activity-rows">
        {shown.map((r, i) => {
          const cash = isCashRow(r);
          const view = { rate: 1, symbol: symbolOf(r.walletCurrency), hidden: money.hideAmounts };
          return (
            <li key={`${r.date}:${r.ticker}:${i}`} className="activity-row" data-testid="activity-row">
              {cash ? <span className="badge cash">€</span> : <AssetAvatar ticker={r.ticker} color={r.assetColor} letter={r.assetLetter} />}
              <span className="activity-main">
                <span className="activity-title">{cash ? t("Efectivo") : r.alias || r.ticker}</span>
                <span className="small muted">
                  {t(r.type)} · {r.wallet}
                  {r.qty > 0 && ` · ${formatQuantity(r.qty)} ${AMOUNT_ONLY_KINDS.has(r.type) ? t("acc.") : t("uds")}`}
                </span>
              </span>
              <span className="activity-side">
                <strong>{moneyText(view, r.total, 2)}</strong>
                <span className="small muted">
                  {formatDate(r.date)}
                  {r.price > 0 && ` · ${moneyText({ ...view, hidden: false }, r.price, 2)}`}
                </span>
              </span>
            </li>
          );
        })}
        {rows.length === 0 && <li className="muted">{t("Sin movimientos todavía.")}</li>}
      </ul>
    </section>
  );
}
