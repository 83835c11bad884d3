// "Distribución" (ring of wallet values) and "Mayores movimientos" (top movers).
import { lazy, Suspense, useDeferredValue, useMemo } from "react";
import type { Mover, WalletSummary } from "../../api/types";
import { formatPercent } from "../../format/format";
import { HelpBubble } from "../../shell/HelpBubble";
import { useMoney } from "../../shell/Money";
import { usePrefs } from "../../shell/Prefs";
import { moverLabel, signTone, walletWeight } from "../homeModel";
import { AssetAvatar } from "../../wallets/AssetAvatar";

const RING = 190;
const THICKNESS = 22;
const RingChart = lazy(() => import("./RingChart"));

export function DistributionPanel({ wallets, total }: { wallets: WalletSummary[]; total: number | null }) {
  const { t } = usePrefs();
  const money = useMoney();
  // The ring follows the figures: it draws from the wallets of the previous answer until the
  // centre's total and the cards are on screen.
  const ringWallets = useDeferredValue(wallets);
  const ringTotal = useDeferredValue(total);
  const data = useMemo(
    () =>
      ringWallets
        .filter((w) => w.value > 0)
        .map((w) => ({ name: w.name, value: w.value, color: w.color, share: ringTotal ? formatPercent(walletWeight(w.value, ringTotal), 1, false) : "—" })),
    [ringWallets, ringTotal],
  );
  return (
    <section className="card panel" data-testid="home-distribution">
      <div className="panel-head">
        <h2>{t("Distribución")}</h2>
        <HelpBubble title="Distribución" what="El peso de cada cartera sobre el patrimonio total, según su valor de mercado actual." how="Concentración: si una porción ocupa casi todo el gráfico, tu resultado depende casi exclusivamente de ella." />
        <span className="muted small">{wallets.length === 1 ? t("1 cartera") : t("{n} carteras", { n: wallets.length })}</span>
      </div>
      <div className="ring" style={{ width: RING, height: RING }}>
        <Suspense fallback={null}>
          <RingChart data={data} size={RING} thickness={THICKNESS} />
        </Suspense>
        <div className="ring-centre">
          <span className="muted small">{t("Total")}</span>
          <strong>{total === null ? "—" : money.money(total, 0)}</strong>
        </div>
      </div>
    </section>
  );
}

export function MoversPanel({ movers, walletFor, open }: { movers: Mover[]; walletFor: (ticker: string) => string | undefined; open: (walletId: string, ticker: string) => void }) {
  const { t } = usePrefs();
  return (
    <section className="card panel" data-testid="home-movers">
      <div className="panel-head">
        <h2>{t("Mayores movimientos")}</h2>
        <HelpBubble title="Mayores movimientos" what="Los activos con mayor rentabilidad total, positiva o negativa, desde que los compraste." how="Muestra qué inversiones están funcionando mejor o peor en conjunto, no solo hoy." />
        <span className="muted small">{t("Total")}</span>
      </div>
      <ul className="movers">
        {movers.map((m) => {
          const walletId = walletFor(m.ticker);
          const label = moverLabel(m);
          const body = (
            <>
              <AssetAvatar ticker={m.ticker} color={m.color} size={22} />
              <span className="ellipsis">{label}</span>
              <span className={`tone-${signTone(m.delta)}`}>{formatPercent(m.delta, 2)}</span>
            </>
          );
          return (
            <li key={m.ticker}>
              {walletId ? (
                <button type="button" className="mover link" title={t("Ver transacciones de {name}", { name: label })} onClick={() => open(walletId, m.ticker)}>
                  {body}
                </button>
              ) : (
                <span className="mover">{body}</span>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
