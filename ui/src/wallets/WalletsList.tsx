// The wallets list: one row per wallet with holders, weight, value, gain and trend on one shared
// scale, sortable by any header and with reorderable columns, and a final row of totals.
import { useMemo, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { repo } from "../api/client";
import type { WalletSummary } from "../api/types";
import { useApi } from "../api/useApi";
import { formatNumber, formatPercent } from "../format/format";
import { useColOrder } from "../shell/colOrder";
import { Icon } from "../shell/Icons";
import { useMoney } from "../shell/Money";
import { signedMoney } from "../shell/money";
import { usePrefs } from "../shell/Prefs";
import { signTone, sparkScale } from "../screens/homeModel";
import { nextSort, SortHeaders, type SortColumn } from "./parts";
import { Spark } from "./Spark";
import { WalletDialog } from "./WalletDialog";
import { holderSuffix, share, sortWallets, type WalletSortKey } from "./model";
import "./wallets.css";

interface Column extends SortColumn<WalletSortKey> {
  cell: (w: WalletSummary) => ReactNode;
  foot: ReactNode;
}

export function WalletsList() {
  const { t } = usePrefs();
  const money = useMoney();
  const navigate = useNavigate();
  const state = useApi("wallets:list", () => repo.listWallets());
  const wallets = state.data;
  const [sort, setSort] = useState<{ key: WalletSortKey; desc: boolean }>({ key: "value", desc: true });
  const [creating, setCreating] = useState(false);
  const { order, move } = useColOrder("wallets", 7, true);
  const view = { rate: money.rate, symbol: money.symbol, hidden: money.hideAmounts };

  const list = wallets ?? [];
  const total = list.reduce((s, w) => s + w.value, 0);
  const scale = useMemo(() => sparkScale(list), [list]);
  const sorted = useMemo(() => sortWallets(list, sort.key, sort.desc), [list, sort]);

  const columns: Column[] = [
    {
      title: t("Cartera"),
      sort: "name",
      cell: (w) => {
        const holders = holderSuffix(w, list, t("Tú"));
        return (
          <span className="name-cell">
            <span className="wallet-icon" style={{ color: w.color, background: `color-mix(in srgb, ${w.color} 15%, transparent)` }}>
              <Icon name={w.iconType} />
            </span>
            <span className="ellipsis">
              <span className="strong">{w.name}</span>
              <span className="muted"> · {w.currency}{holders && ` · ${holders}`}</span>
            </span>
          </span>
        );
      },
      foot: `${list.length} ${list.length === 1 ? t("cartera") : t("carteras")}`,
    },
    { title: t("Pos."), sort: "count", numeric: true, cell: (w) => w.positionCount, foot: "" },
    {
      title: t("Peso"),
      sort: "weight",
      numeric: true,
      cell: (w) => {
        const s = share(w.value, total);
        return s === null ? "—" : `${formatNumber(s, 1)}%`;
      },
      foot: "100%",
    },
    { title: t("Valor"), sort: "value", numeric: true, cell: (w) => money.money(w.value, 0), foot: money.money(total, 0) },
    { title: t("Ganancia"), sort: "gain", numeric: true, cell: (w) => <span className={`tone-${signTone(w.gainTotal)}`}>{signedMoney(view, w.gainTotal, 0)}</span>, foot: "" },
    { title: "%", sort: "pct", numeric: true, cell: (w) => <span className={`tone-${signTone(w.gainTotalPct)}`}>{formatPercent(w.gainTotalPct, 2)}</span>, foot: "" },
    { title: t("Tendencia"), sort: null, cell: (w) => <Spark series={w.series ?? []} scale={scale} />, foot: "" },
  ];

  const clickSort = (key: WalletSortKey) => setSort((s) => nextSort(s, key, "name"));

  return (
    <div className="screen" data-testid="wallets-screen">
      <header className="screen-header">
        <h1>{t("Carteras")}</h1>
        <span className="spacer" />
        <button type="button" className="btn primary" onClick={() => setCreating(true)}>
          {t("Nueva cartera")}
        </button>
      </header>
      {!wallets && state.loading && (
        <div className="loading">
          <span className="spinner" /> {t("Cargando…")}
        </div>
      )}
      {wallets && wallets.length === 0 && (
        <div className="card empty" data-testid="wallets-none">
          <p className="muted">{t("Todavía no tienes ninguna cartera. Crea la primera para empezar a registrar transacciones.")}</p>
          <button type="button" className="btn primary" onClick={() => setCreating(true)}>
            {t("Nueva cartera")}
          </button>
        </div>
      )}
      {list.length > 0 && (
        <div className="card table-card">
          <table className="data-table" data-testid="wallets-table">
            <thead>
              <tr>
                <SortHeaders columns={columns} order={order} sort={sort} onSort={clickSort} onMove={move} />
              </tr>
            </thead>
            <tbody>
              {sorted.map((w) => (
                <tr key={w.id} className="link-row" data-testid="wallet-row" tabIndex={0} onClick={() => navigate(`/wallet/${encodeURIComponent(w.id)}`)} onKeyDown={(e) => e.key === "Enter" && navigate(`/wallet/${encodeURIComponent(w.id)}`)}>
                  {order.map((ci) => (
                    <td key={ci} className={columns[ci]!.numeric ? "num" : undefined}>
                      {columns[ci]!.cell(w)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr data-testid="wallets-total">
                {order.map((ci) => (
                  <td key={ci} className={columns[ci]!.numeric ? "num" : undefined}>
                    {columns[ci]!.foot}
                  </td>
                ))}
              </tr>
            </tfoot>
          </table>
        </div>
      )}
      {creating && <WalletDialog onClose={() => setCreating(false)} />}
    </div>
  );
}
