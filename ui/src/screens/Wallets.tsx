// The wallets list and the wallet screen in their first form: names, values and headline figures.
// The full wallet screens (positions, transactions, dialogs) build on these.
import { useCallback, useEffect, useState } from "react";
import { Link, useParams } from "react-router";
import { getCached, repo, setCached } from "../api/client";
import type { Totals, WalletSummary } from "../api/types";
import { formatPercent } from "../format/format";
import { useAsOf } from "../shell/AsOf";
import { subscribe } from "../shell/dataChanged";
import { DateControl } from "../shell/DateControl";
import { useMoney, WalletMoneyProvider } from "../shell/Money";
import { usePrefs } from "../shell/Prefs";
import { walletOrder } from "./homeModel";

export function WalletsScreen() {
  const { t } = usePrefs();
  const money = useMoney();
  const [wallets, setWallets] = useState<WalletSummary[]>(() => getCached<WalletSummary[]>("wallets:list") ?? []);
  const load = useCallback(() => {
    repo
      .listWallets()
      .then((w) => {
        setCached("wallets:list", w);
        setWallets(w);
      })
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    load();
    return subscribe(load);
  }, [load]);
  return (
    <div className="screen" data-testid="wallets-screen">
      <header className="screen-header">
        <h1>{t("Carteras")}</h1>
      </header>
      <ul className="card plain-list">
        {walletOrder(wallets).map((w) => (
          <li key={w.id}>
            <Link to={`/wallet/${encodeURIComponent(w.id)}`}>
              <span className="dot" style={{ background: w.color }} />
              {w.name}
            </Link>
            <span>{money.money(w.value, 0)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

interface WalletDetail {
  id: string;
  name: string;
  currency: string;
  kpis?: Partial<Totals>;
}

export function WalletScreen() {
  const { id = "" } = useParams();
  const { asOf } = useAsOf();
  const [detail, setDetail] = useState<WalletDetail | null>(() => getCached<WalletDetail>(`wallet:${id}`) ?? null);
  const [missing, setMissing] = useState(false);
  const load = useCallback(() => {
    repo
      .getWallet<WalletDetail>(id, asOf ?? undefined, true)
      .then((d) => {
        setCached(`wallet:${id}`, d);
        setDetail(d);
        setMissing(false);
      })
      .catch(() => setMissing(true));
  }, [id, asOf]);
  useEffect(() => {
    load();
    return subscribe(load);
  }, [load]);
  return (
    <WalletMoneyProvider currency={detail?.currency ?? "EUR"}>
      <WalletBody detail={detail} missing={missing} />
    </WalletMoneyProvider>
  );
}

function WalletBody({ detail, missing }: { detail: WalletDetail | null; missing: boolean }) {
  const { t } = usePrefs();
  const money = useMoney();
  if (missing && !detail) return <div className="screen"><p className="muted">{t("No se encontró la cartera.")}</p></div>;
  return (
    <div className="screen" data-testid="wallet-screen">
      <header className="screen-header">
        <h1>{detail?.name ?? ""}</h1>
        <DateControl />
      </header>
      {detail?.kpis && (
        <section className="card figures">
          <div className="figure">
            <div className="figure-label">{t("Valor")}</div>
            <div className="figure-value display">{money.money(detail.kpis.value, 0)}</div>
          </div>
          <div className="figure">
            <div className="figure-label">{t("Ganancia total")}</div>
            <div className="figure-value">{money.money(detail.kpis.gainTotal, 0)} <span className="small">{formatPercent(detail.kpis.gainTotalPct, 2)}</span></div>
          </div>
          <div className="figure">
            <div className="figure-label">{t("Rentabilidad anualizada")}</div>
            <div className="figure-value">{formatPercent(detail.kpis.cagr ?? null, 2)}</div>
          </div>
        </section>
      )}
    </div>
  );
}
