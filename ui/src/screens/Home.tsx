// The home screen: whole wealth at a glance from GET /api/wallets, /api/activity and
// /api/dashboard (cached together under "dashboard:<asOf>" or "dashboard:live").
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { api, repo } from "../api/client";
import { useApi } from "../api/useApi";
import { FreshnessMark, PriceIssuesBanner, useRefreshState } from "../shell/RefreshViews";
import { refreshNow } from "../market/refresh";
import { useAsOf } from "../shell/AsOf";
import { DateControl } from "../shell/DateControl";
import { Icon } from "../shell/Icons";
import { useLock } from "../shell/LockGate";
import { useMoney } from "../shell/Money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { combineAnswers, emptyHome, homeCacheKey, sparkScale, tickerWalletMap, walletOrder, type HomePiece, type HomeRecord } from "./homeModel";
import { NetWorthCard } from "./home/NetWorthCard";
import { DistributionPanel, MoversPanel } from "./home/Panels";
import { WalletCards } from "./home/WalletCards";
import { RecentActivity } from "./home/RecentActivity";

export function openNewWallet(): void {
  window.dispatchEvent(new CustomEvent("corvena:new-wallet"));
}
export function openAddTransaction(walletId?: string): void {
  window.dispatchEvent(new CustomEvent("corvena:add-transaction", { detail: { walletId } }));
}

export function Home() {
  const { t } = usePrefs();
  const money = useMoney();
  const lock = useLock();
  const toasts = useToasts();
  const refresh = useRefreshState();
  const { asOf, beginRecalc } = useAsOf();
  const navigate = useNavigate();
  const home = useApi<HomeRecord>(
    homeCacheKey(asOf),
    async (cached) => {
      const results = await Promise.allSettled([
        repo.listWallets(asOf ?? undefined),
        repo.listRecentActivity(asOf ?? undefined),
        api.dashboard(asOf ?? undefined),
      ] as const);
      return combineAnswers(results, cached);
    },
    { whileCold: beginRecalc },
  );
  const record = home.data ?? emptyHome();
  // Until the wallet list has arrived the screen shows its loading state only: the empty pieces
  // stand for nothing yet. A reload after a write finds the response cache empty, but the screen
  // already knows the wallets and keeps showing them instead of the first-load spinner.
  const unanswered = new Set(record.unanswered ?? []);
  const loading = unanswered.has("wallets") && (home.loading || (home.data === undefined && !home.error));
  const failed = (piece: HomePiece) => unanswered.has(piece) && !loading;
  const index = useApi("search:index", () => api.search()).data ?? null;

  const wallets = useMemo(() => walletOrder(record.wallets), [record.wallets]);
  const scale = useMemo(() => sparkScale(wallets), [wallets]);
  const moverWallets = useMemo(() => tickerWalletMap(index), [index]);
  const none = wallets.length === 0;

  return (
    <div className="screen home" data-testid="home">
      <header className="screen-header">
        <h1>{t("Inicio")}</h1>
        <DateControl />
        {lock.lockOn && (
          <button type="button" className="btn ghost icon" onClick={() => window.dispatchEvent(new Event("corvena:lock"))} aria-label={t("Bloquear")} title={t("Bloquear")}>
            <Icon name="lock" />
          </button>
        )}
        <button
          type="button"
          className="btn ghost icon"
          data-testid="toggle-hide"
          onClick={money.toggleHideAmounts}
          aria-label={money.hideAmounts ? t("Mostrar importes") : t("Ocultar importes")}
          title={money.hideAmounts ? t("Mostrar importes") : t("Ocultar importes")}
        >
          <Icon name={money.hideAmounts ? "eyeOff" : "eye"} />
        </button>
        <span className="spacer" />
        <FreshnessMark />
        <button type="button" className="btn" aria-busy={refresh.inProgress} disabled={refresh.inProgress} onClick={() => void refreshNow(toasts)}>
          <Icon name="refresh" size={16} />
          {refresh.inProgress ? t("Actualizando…") : t("Actualizar precios")}
        </button>
        {unanswered.has("wallets") ? null : none ? (
          <button type="button" className="btn primary" onClick={openNewWallet}>
            {t("Nueva cartera")}
          </button>
        ) : (
          <button type="button" className="btn primary" onClick={() => openAddTransaction()}>
            {t("Añadir transacción")}
          </button>
        )}
      </header>

      <PriceIssuesBanner />

      {loading ? (
        <div className="loading" role="status" data-testid="home-loading">
          <span className="spinner" aria-hidden="true" />
          {t("Cargando tu fondario…")}
          <button type="button" className="link-btn" onClick={home.reload}>
            {t("Reintentar")}
          </button>
        </div>
      ) : (
        <>
          {failed("dashboard") ? (
            <LoadFailed testId="home-networth-failed" text={t("No se pudieron calcular las cifras del patrimonio.")} onRetry={home.reload} />
          ) : (
            <NetWorthCard record={record} />
          )}

          <div className="two-panels">
            <DistributionPanel wallets={wallets} total={failed("dashboard") ? null : record.totals.value} />
            <MoversPanel
              movers={record.topMovers}
              walletFor={(ticker) => moverWallets.get(ticker)}
              open={(walletId, ticker) => navigate(`/wallet/${encodeURIComponent(walletId)}`, { state: { tab: "Transacciones", focus: ticker } })}
            />
          </div>

          {failed("wallets") ? (
            <LoadFailed testId="home-wallets-failed" text={t("No se pudo cargar la lista de carteras.")} onRetry={home.reload} />
          ) : (
            <WalletCards
              wallets={wallets}
              totals={failed("dashboard") ? null : record.totals}
              scale={scale}
              onOpen={(id) => navigate(`/wallet/${encodeURIComponent(id)}`)}
              onAdd={openAddTransaction}
              onNew={openNewWallet}
            />
          )}

          {/* The followed-investments panel takes this place. */}
          <div className="watchlist-slot" data-slot="watchlist" />

          {failed("activity") ? (
            <LoadFailed testId="home-activity-failed" text={t("No se pudo cargar la actividad reciente.")} onRetry={home.reload} />
          ) : (
            <RecentActivity rows={record.activity} />
          )}
        </>
      )}
    </div>
  );
}

// A piece of the screen whose call failed with nothing to show from before.
function LoadFailed({ text, onRetry, testId }: { text: string; onRetry: () => void; testId: string }) {
  const { t } = usePrefs();
  return (
    <div className="card load-failed" role="alert" data-testid={testId}>
      <span>{text}</span>
      <button type="button" className="btn" onClick={onRetry}>
        {t("Reintentar")}
      </button>
    </div>
  );
}
