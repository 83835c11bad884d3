// The wallets list and the wallet screen in their first form: names, values and headline figures.
// The full wallet screens (positions, transactions, dialogs) build on these.
import { Link, useParams } from "react-router";
import { repo } from "../api/client";
import type { WalletDetail } from "../api/types";
import { useApi } from "../api/useApi";
import { formatPercent } from "../format/format";
import { useAsOf } from "../shell/AsOf";
import { DateControl } from "../shell/DateControl";
import { useMoney, WalletMoneyProvider } from "../shell/Money";
import { usePrefs } from "../shell/Prefs";
import { walletOrder } from "./homeModel";

export function WalletsScreen() {
  const { t } = usePrefs();
  const money = useMoney();
  const wallets = useApi("wallets:list", () => repo.listWallets()).data ?? [];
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

export function WalletScreen() {
  const { id = "" } = useParams();
  const { asOf } = useAsOf();
  const wallet = useApi(asOf ? `wallet:${id}:${asOf}` : `wallet:${id}`, () => repo.getWallet(id, asOf ?? undefined, true));
  const detail = wallet.data ?? null;
  const missing = wallet.error !== null;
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
