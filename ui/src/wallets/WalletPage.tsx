// The wallet page: header with its actions, the figures of the detail, recent returns, and the
// positions table (sortable, reorderable, rows that open into the asset's transactions, the cash
// and total rows, then the closed positions).
import { useWindowVirtualizer } from "@tanstack/react-virtual";
import { Fragment, memo, useCallback, useMemo, useState, type ReactNode } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { api, repo } from "../api/client";
import { calls } from "./calls";
import type { AssetOverrides, PositionRecord, TypeLabels, RecentReturns, SearchIndex, StoredTransaction, WalletDetail } from "../api/types";
import { useApi } from "../api/useApi";
import { formatDate, formatNumber, formatPercent, formatQuantity } from "../format/format";
import { useAsOf } from "../shell/AsOf";
import { useColOrder } from "../shell/colOrder";
import { DateControl } from "../shell/DateControl";
import { HelpBubble } from "../shell/HelpBubble";
import { Icon } from "../shell/Icons";
import { useMoney, WalletMoneyProvider } from "../shell/Money";
import { signedMoney } from "../shell/money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { RECENT_WINDOWS as WINDOWS } from "../screens/home/NetWorthCard";
import { recentPct, recentTone, signTone } from "../screens/homeModel";
import { AssetAvatar } from "./AssetAvatar";
import { AssetEditor } from "./AssetEditor";
import { typeView, useTypeLabels } from "../market/assetInfo";
import { PencilIcon } from "./PencilIcon";
import { FormError, nextSort, SortHeaders, useColWidths, type SortColumn } from "./parts";
import { Spark } from "./Spark";
import { TxDialog } from "./TxDialog";
import { WalletDialog } from "./WalletDialog";
import { kindLabel } from "./kinds";
import { positionName, sortPositions, type PositionSortKey } from "./model";
import "./wallets.css";

// Past this many rows the table draws only the rows in view.
const VIRTUAL_FROM = 150;

export function useWalletDetail(id: string) {
  const { asOf } = useAsOf();
  const detail = useApi<WalletDetail>(asOf ? `wallet:${id}:${asOf}` : `wallet:${id}`, () => repo.getWallet(id, asOf ?? undefined, true));
  const overrides = useApi<AssetOverrides>(`wallet:${id}:overrides`, () => repo.getAssetOverrides(id));
  return { detail, overrides };
}

export function WalletPage() {
  const { id = "" } = useParams();
  const loaded = useWalletDetail(id);
  return (
    <WalletMoneyProvider currency={loaded.detail.data?.currency ?? "EUR"}>
      <WalletBody id={id} loaded={loaded} />
    </WalletMoneyProvider>
  );
}

function WalletBody({ id, loaded }: { id: string; loaded: ReturnType<typeof useWalletDetail> }) {
  const { t } = usePrefs();
  const money = useMoney();
  const toasts = useToasts();
  const { detail: state, overrides } = loaded;
  const list = useApi("wallets:list", () => repo.listWallets());
  const detail = state.data;
  const [adding, setAdding] = useState<{ ticker?: string } | null>(null);
  const [editing, setEditing] = useState(false);
  const [asset, setAsset] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const summary = list.data?.find((w) => w.id === id);
  // Stable, so that the positions table is not drawn again when only the page's own state (an
  // open dialog, the wallet list arriving) changes.
  const onAdd = useCallback((ticker: string) => setAdding({ ticker }), []);

  if (!detail) {
    if (state.error) {
      return (
        <div className="screen" data-testid="wallet-screen">
          <div className="card empty">
            <p>{t("No se pudo cargar la cartera.")}</p>
            <button type="button" className="btn" onClick={state.reload}>
              {t("Reintentar")}
            </button>
          </div>
        </div>
      );
    }
    return (
      <div className="screen loading" data-testid="wallet-screen">
        <span className="spinner" /> {t("Cargando…")}
      </div>
    );
  }

  const k = detail.kpis ?? {};
  const view = { rate: 1, symbol: money.symbol, hidden: money.hideAmounts };
  const refresh = async () => {
    setRefreshing(true);
    try {
      await calls.refreshWalletPrices(id);
      notifyDataChanged();
    } catch (e) {
      toasts.show("error", e instanceof Error ? e.message : String(e));
    } finally {
      setRefreshing(false);
    }
  };
  const positions = detail.positions ?? [];

  return (
    <div className="screen wallet-page" data-testid="wallet-screen">
      <FormError text={state.error !== null ? t("No se pudo cargar la cartera") : null} />
      <Link to="/" className="back-link">
        ← {t("Volver a Inicio")}
      </Link>
      <header className="screen-header">
        <span className="wallet-icon" style={{ color: detail.color, background: `color-mix(in srgb, ${detail.color ?? "#888"} 15%, transparent)` }}>
          <Icon name={detail.iconType ?? "valor"} />
        </span>
        <div className="title-block">
          <h1>{detail.name}</h1>
          <span className="muted small">
            {positions.length === 1 ? t("1 activo") : t("{n} activos", { n: positions.length })} · {detail.currency}
          </span>
        </div>
        <span className="spacer" />
        <DateControl />
        <button type="button" className="btn primary" onClick={() => setAdding({})}>
          {t("Añadir transacción")}
        </button>
        <button type="button" className="btn" disabled={refreshing} onClick={refresh}>
          {refreshing ? t("Actualizando…") : t("Actualizar precios")}
        </button>
        <button type="button" className="btn" disabled={!summary} onClick={() => setEditing(true)}>
          {t("Editar cartera")}
        </button>
      </header>

      <section className="card">
        <div className="figures wallet-figures">
          <Figure label={t("Valor actual")} help={["Valor actual", "Lo que valen hoy tus posiciones, más el efectivo si la cartera lo lleva.", "Cada posición vale sus participaciones por el último precio conocido."]} testId="kpi-value">
            {money.money(k.value, 0)}
          </Figure>
          {k.cash !== undefined && Math.abs(k.cash) > 0.005 && (
            <Figure label={t("Efectivo")} testId="kpi-cash">
              {money.money(k.cash, 0)}
            </Figure>
          )}
          <Figure label={t("Invertido")} help={["Invertido", "El dinero que has puesto en la cartera, descontando lo que has sacado con ventas.", "Compara el valor actual con esta cifra para saber cuánto has ganado."]} testId="kpi-invested">
            {money.money(k.invested, 0)}
          </Figure>
          <Figure label={t("G/P")} tone={signTone(k.gainTotal)} testId="kpi-gain">
            {signedMoney(view, k.gainTotal ?? 0, 0)}
          </Figure>
          <Figure label={t("G/P %")} tone={signTone(k.gainTotalPct)} testId="kpi-gain-pct">
            {formatPercent(k.gainTotalPct, 2)}
          </Figure>
          <Figure label={t("Anualizada")} tone={signTone(k.cagr)} testId="kpi-cagr">
            {typeof k.cagr === "number" ? `${formatPercent(k.cagr, 1)}${t(" / año")}` : "—"}
          </Figure>
        </div>
        <RecentStrip recent={k.recent} />
      </section>

      <section className="card table-card">
        <div className="section-head">
          <h2>{t("Posiciones")}</h2>
        </div>
        <PositionsTable detail={detail} overrides={overrides.data ?? NO_OVERRIDES} onAdd={onAdd} onEdit={setAsset} />
      </section>

      {adding && <TxDialog walletId={id} ticker={adding.ticker} onClose={() => setAdding(null)} />}
      {editing && summary && <WalletDialog wallet={summary} onClose={() => setEditing(false)} />}
      {asset && <AssetEditorHost walletId={id} ticker={asset} detail={detail} overrides={overrides.data ?? NO_OVERRIDES} wallets={list.data ?? []} onClose={() => setAsset(null)} onChanged={overrides.reload} />}
    </div>
  );
}

// The asset editor with the other wallets that hold its ticker: the search index that says so is
// read only when an editor opens, not with the page.
function AssetEditorHost(props: Omit<Parameters<typeof AssetEditor>[0], "heldIn">) {
  const index = useApi("search", () => api.search());
  return <AssetEditor {...props} heldIn={heldElsewhere(index.data, props.ticker, props.walletId)} />;
}

// The names of the other wallets holding a ticker, from the search index.
function heldElsewhere(index: SearchIndex | undefined, ticker: string, walletId: string): string[] {
  const names = (index?.positions ?? []).filter((p) => p.ticker === ticker && p.walletId !== walletId).map((p) => p.walletName);
  return [...new Set(names)];
}

function Figure({ label, help, tone, testId, children }: { label: string; help?: [string, string, string]; tone?: string; testId: string; children: ReactNode }) {
  return (
    <div className="figure">
      <div className="figure-label">
        {label}
        {help && <HelpBubble title={help[0]} what={help[1]} how={help[2]} />}
      </div>
      <div className={`figure-value${tone ? ` tone-${tone}` : ""}`} data-testid={testId}>
        {children}
      </div>
    </div>
  );
}

function RecentStrip({ recent }: { recent: RecentReturns | undefined }) {
  const { t } = usePrefs();
  const money = useMoney();
  const view = { rate: 1, symbol: money.symbol, hidden: money.hideAmounts };
  return (
    <div className="recent-strip" data-testid="wallet-recent">
      {WINDOWS.map((w) => {
        const win = recent?.[w.key];
        const pct = recentPct(win);
        return (
          <div className="recent-col" key={w.key}>
            <div className="figure-label">{t(w.label)}</div>
            <div className={`tone-${recentTone(pct)}`}>{formatPercent(pct, 2)}</div>
            <div className={`small tone-${recentTone(win?.gain)}`}>{signedMoney(view, win?.gain ?? 0, 0)}</div>
          </div>
        );
      })}
    </div>
  );
}

// ----- the positions table -----

interface PosColumn extends SortColumn<PositionSortKey> {
  cell: (p: PositionRecord) => ReactNode;
}

type Row =
  | { kind: "position"; p: PositionRecord }
  | { kind: "tx"; tx: StoredTransaction; ticker: string }
  | { kind: "add"; ticker: string }
  | { kind: "cash" }
  | { kind: "total" }
  | { kind: "closed"; ticker: string; date: string };

// The asset type's icon in its colour, named for assistive technology and in a tooltip.
function TypeIcon({ labels, type }: { labels: TypeLabels | null; type: string | null | undefined }) {
  const { t } = usePrefs();
  if (!labels) return null;
  const v = typeView(labels, type);
  const label = t(v.label);
  return (
    <span className="type-icon" role="img" aria-label={label} title={label} data-testid="type-icon" data-type={v.id} style={{ "--type-color": v.color } as React.CSSProperties}>
      <Icon name={v.icon || "unclassified"} size={16} />
    </span>
  );
}

const NO_OVERRIDES: AssetOverrides = {};

const PositionsTable = memo(function PositionsTable({ detail, overrides, onAdd, onEdit }: { detail: WalletDetail; overrides: AssetOverrides; onAdd: (ticker: string) => void; onEdit: (ticker: string) => void }) {
  const { t } = usePrefs();
  const money = useMoney();
  const navigate = useNavigate();
  const view = { rate: 1, symbol: money.symbol, hidden: money.hideAmounts };
  const [sort, setSort] = useState<{ key: PositionSortKey; desc: boolean }>({ key: "value", desc: true });
  const [open, setOpen] = useState<Set<string>>(new Set());
  const { order, move } = useColOrder("positions", 10, true);
  const widths = useColWidths("positions", 10);
  const positions = detail.positions ?? [];
  const txs = detail.transactions ?? [];
  const k = detail.kpis ?? {};
  const hasCash = k.cash !== undefined && Math.abs(k.cash) > 0.005;
  const typeLabels = useTypeLabels();

  const byTicker = useMemo(() => {
    const m = new Map<string, StoredTransaction[]>();
    for (const tx of txs) {
      const list = m.get(tx.ticker) ?? [];
      list.push(tx);
      m.set(tx.ticker, list);
    }
    return m;
  }, [txs]);
  const scale = useMemo<[number, number]>(() => {
    const all = positions.flatMap((p) => (p.series?.length >= 2 ? p.series : []));
    if (all.length === 0) return [0, 1];
    const lo = Math.min(...all);
    const hi = Math.max(...all);
    return lo === hi ? [lo, lo + 1] : [lo, hi];
  }, [positions]);

  const closedTickers = useMemo(() => {
    const openSet = new Set(positions.map((p) => p.ticker));
    const out: { ticker: string; date: string }[] = [];
    for (const [ticker, list] of byTicker) {
      if (ticker === "EFECTIVO" || openSet.has(ticker)) continue;
      out.push({ ticker, date: list.reduce((d, x) => (x.date > d ? x.date : d), "") });
    }
    return out.sort((a, b) => b.date.localeCompare(a.date));
  }, [byTicker, positions]);

  const columns: PosColumn[] = [
    {
      title: t("Activo"),
      sort: "name",
      cell: (p) => (
        <span className="name-cell">
          <AssetAvatar ticker={p.ticker} color={overrides[p.ticker]?.color ?? p.color} letter={overrides[p.ticker]?.letter} />
          <span className="ellipsis">
            <span className="strong">{positionName(p)}</span>
            {positionName(p) !== p.ticker && <span className="muted small"> {p.ticker}</span>}
          </span>
        </span>
      ),
    },
    { title: t("Tipo"), sort: null, cell: (p) => <TypeIcon labels={typeLabels} type={p.assetType} /> },
    { title: t("Cantidad"), sort: "qty", numeric: true, cell: (p) => formatQuantity(p.qty) },
    { title: t("P. medio"), sort: "avg", numeric: true, cell: (p) => money.price(p.avg) },
    { title: t("P. Actual"), sort: "last", numeric: true, cell: (p) => money.price(p.last) },
    { title: t("Coste"), sort: "cost", numeric: true, cell: (p) => money.money(p.cost, 0) },
    { title: t("Valor"), sort: "value", numeric: true, cell: (p) => money.money(p.value, 0) },
    {
      title: t("G/P"),
      sort: "gain",
      numeric: true,
      cell: (p) => (
        <span className={`tone-${signTone(p.gain)}`}>
          {signedMoney(view, p.gain, 0)} <span className="small">{formatPercent(p.gainPct, 1)}</span>
        </span>
      ),
    },
    { title: t("Anual"), sort: "cagr", numeric: true, cell: (p) => <span className={`tone-${signTone(p.cagr)}`}>{formatPercent(p.cagr, 1)}</span> },
    { title: t("Tendencia"), sort: null, cell: (p) => <Spark series={p.series ?? []} scale={scale} /> },
  ];

  const sorted = useMemo(() => sortPositions(positions, sort.key, sort.desc), [positions, sort]);
  const rows = useMemo<Row[]>(() => {
    const out: Row[] = [];
    for (const p of sorted) {
      out.push({ kind: "position", p });
      if (open.has(p.ticker)) {
        for (const tx of byTicker.get(p.ticker) ?? []) out.push({ kind: "tx", tx, ticker: p.ticker });
        out.push({ kind: "add", ticker: p.ticker });
      }
    }
    if (hasCash) out.push({ kind: "cash" });
    if (positions.length > 0 || hasCash) out.push({ kind: "total" });
    for (const c of closedTickers) {
      out.push({ kind: "closed", ...c });
      if (open.has(c.ticker)) for (const tx of byTicker.get(c.ticker) ?? []) out.push({ kind: "tx", tx, ticker: c.ticker });
    }
    return out;
  }, [sorted, open, byTicker, hasCash, positions.length, closedTickers]);

  const virtual = rows.length > VIRTUAL_FROM;
  const virtualizer = useWindowVirtualizer({ count: virtual ? rows.length : 0, estimateSize: () => 45, overscan: 12 });
  const items = virtual ? virtualizer.getVirtualItems() : rows.map((_, index) => ({ index, start: 0, end: 0, key: index }));
  const padTop = virtual && items.length > 0 ? items[0]!.start - virtualizer.options.scrollMargin : 0;
  const padBottom = virtual && items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1]!.end : 0;

  const toggle = (ticker: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(ticker)) next.delete(ticker);
      else next.add(ticker);
      return next;
    });
  const clickSort = (key: PositionSortKey) => setSort((s) => nextSort(s, key, "name"));
  const colCount = order.length + 1;
  const txUrl = (tx: StoredTransaction) => `/wallet/${encodeURIComponent(detail.id)}/tx/${encodeURIComponent(tx.id)}`;

  if (rows.length === 0) {
    return <p className="muted">{t("Todavía no hay transacciones en esta cartera.")}</p>;
  }

  const renderRow = (row: Row, index: number): ReactNode => {
    switch (row.kind) {
      case "position": {
        const p = row.p;
        const expanded = open.has(p.ticker);
        return (
          <tr key={`p:${p.ticker}`} data-index={index} data-testid="position-row" data-ticker={p.ticker}>
            <td className="expander">
              <button type="button" className={`chevron${expanded ? " open" : ""}`} aria-expanded={expanded} aria-label={expanded ? t("Plegar") : t("Ver el activo y sus transacciones")} title={expanded ? t("Plegar") : t("Ver el activo y sus transacciones")} onClick={() => toggle(p.ticker)}>
                <Icon name="chevron" size={14} />
              </button>
            </td>
            {order.map((ci) => (
              <td key={ci} className={columns[ci]!.numeric ? "num" : undefined}>
                {ci === 0 ? (
                  <span className="name-with-edit">
                    {columns[0]!.cell(p)}
                    <button type="button" className="btn ghost icon small edit-btn" data-testid="edit-asset" aria-label={t("Editar {name}", { name: positionName(p) })} title={t("Editar {name}", { name: positionName(p) })} onClick={() => onEdit(p.ticker)}>
                      <PencilIcon />
                    </button>
                  </span>
                ) : (
                  columns[ci]!.cell(p)
                )}
              </td>
            ))}
          </tr>
        );
      }
      case "tx": {
        const tx = row.tx;
        return (
          <tr key={`t:${tx.id}`} data-index={index} className="tx-row link-row" data-testid="tx-row" tabIndex={0} onClick={() => navigate(txUrl(tx))} onKeyDown={(e) => e.key === "Enter" && navigate(txUrl(tx))}>
            <td />
            <td colSpan={colCount - 1}>
              <span className="tx-line">
                <span className="tx-date">{formatDate(tx.date)}</span>
                <span className="tx-kind">{t(kindLabel(tx.type))}</span>
                <span className="muted">{tx.type === "Split" ? `×${formatNumber(tx.qty, 4)}` : tx.price > 0 ? `${formatQuantity(tx.qty)} × ${money.price(tx.price)}` : ""}</span>
                <span className="spacer" />
                <span className="num">{money.money(tx.total, 2)}</span>
              </span>
            </td>
          </tr>
        );
      }
      case "add":
        return (
          <tr key={`a:${row.ticker}`} data-index={index} className="tx-row">
            <td />
            <td colSpan={colCount - 1}>
              <button type="button" className="link-btn" onClick={() => onAdd(row.ticker)}>
                + {t("Añadir transacción")}
              </button>
            </td>
          </tr>
        );
      case "cash":
        return (
          <tr key="cash" data-index={index} className="cash-row" data-testid="cash-row">
            <td />
            {order.map((ci) => (
              <td key={ci} className={columns[ci]!.numeric ? "num" : undefined} title={ci === 0 ? t("Saldo de la cartera") : undefined}>
                {ci === 0 ? (
                  <span className="name-cell">
                    <span className="badge cash">€</span>
                    <span className="strong">{t("Efectivo")}</span>
                  </span>
                ) : columns[ci]!.sort === "value" ? (
                  money.money(k.cash, 0)
                ) : (
                  ""
                )}
              </td>
            ))}
          </tr>
        );
      case "total": {
        // The core's sums: the positions' cost and their gain over it.
        const cost = k.cost ?? 0;
        const gain = k.gain ?? 0;
        return (
          <tr key="total" data-index={index} className="total-row" data-testid="positions-total">
            <td />
            {order.map((ci) => {
              const key = columns[ci]!.sort;
              const text = ci === 0 ? t("Total") : key === "cost" ? money.money(cost, 0) : key === "value" ? money.money(k.value, 0) : key === "gain" ? <span className={`tone-${signTone(gain)}`}>{signedMoney(view, gain, 0)}</span> : "";
              return (
                <td key={ci} className={columns[ci]!.numeric ? "num" : undefined}>
                  {text}
                </td>
              );
            })}
          </tr>
        );
      }
      case "closed": {
        const figures = detail.closed?.[row.ticker];
        const alias = overrides[row.ticker]?.alias || row.ticker;
        const expanded = open.has(row.ticker);
        return (
          <tr key={`c:${row.ticker}`} data-index={index} className="closed-row" data-testid="closed-row" title={t("Ya no está en la cartera: se vendió o se traspasó")}>
            <td className="expander">
              <button type="button" className={`chevron${expanded ? " open" : ""}`} aria-expanded={expanded} aria-label={expanded ? t("Plegar") : t("Ver el activo y sus transacciones")} onClick={() => toggle(row.ticker)}>
                <Icon name="chevron" size={14} />
              </button>
            </td>
            {order.map((ci) => {
              const key = columns[ci]!.sort;
              let cell: ReactNode = "";
              if (ci === 0) {
                cell = (
                  <span className="name-cell">
                    <AssetAvatar ticker={row.ticker} color={overrides[row.ticker]?.color} letter={overrides[row.ticker]?.letter} />
                    <span className="ellipsis">
                      <span className="strong">{alias}</span>
                      <span className="muted small">
                        {" "}
                        {t("Cerrada · {date}", { date: formatDate(row.date) })}
                        {typeof figures?.cagr === "number" && ` · ${t("{pct} anual", { pct: formatPercent(figures.cagr, 1) })}`}
                      </span>
                    </span>
                  </span>
                );
              } else if (key === "value" && figures) cell = money.money(figures.invested + figures.gainTotal, 0);
              else if (key === "gain" && figures) cell = <span className={`tone-${signTone(figures.gainTotalPct)}`}>{formatPercent(figures.gainTotalPct, 1)}</span>;
              return (
                <td key={ci} className={columns[ci]!.numeric ? "num" : undefined}>
                  {cell}
                </td>
              );
            })}
          </tr>
        );
      }
    }
  };

  return (
    <div className="table-scroll">
      <table className="data-table positions" data-testid="positions-table">
        <colgroup>
          <col style={{ width: 32 }} />
          {order.map((ci) => (
            <col key={ci} style={widths.widths[ci] ? { width: widths.widths[ci]! } : undefined} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th className="expander">
              <span className="sr-only">{t("Ver el activo y sus transacciones")}</span>
            </th>
            <SortHeaders columns={columns} order={order} sort={sort} onSort={clickSort} onMove={move} resize={{ label: t("Cambiar el ancho de la columna"), ...widths }} />
          </tr>
        </thead>
        <tbody>
          {padTop > 0 && (
            <tr aria-hidden="true">
              <td colSpan={colCount} style={{ height: padTop, padding: 0, border: 0 }} />
            </tr>
          )}
          {items.map((it) => (
            <Fragment key={it.key}>{renderRow(rows[it.index]!, it.index)}</Fragment>
          ))}
          {padBottom > 0 && (
            <tr aria-hidden="true">
              <td colSpan={colCount} style={{ height: padBottom, padding: 0, border: 0 }} />
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
});
