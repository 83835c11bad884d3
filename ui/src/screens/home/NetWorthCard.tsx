// The net-worth card: four headline figures, the recent-returns strip and the wealth chart.
import { lazy, Suspense, useDeferredValue, useMemo } from "react";
import { formatPercent } from "../../format/format";
import { HelpBubble } from "../../shell/HelpBubble";
import { useMoney } from "../../shell/Money";
import { usePrefs } from "../../shell/Prefs";
import { signedMoney } from "../../shell/money";
import { costDrawable, gainExplanation, recentPct, recentTone, signTone, type HomeRecord } from "../homeModel";

const NetWorthChart = lazy(() => import("./NetWorthChart"));

export const RECENT_WINDOWS = [
  { key: "d", label: "Hoy" },
  { key: "w", label: "Semana" },
  { key: "m", label: "Mes" },
  { key: "ytd", label: "Año" },
] as const;

export function NetWorthCard({ record }: { record: HomeRecord }) {
  const { t } = usePrefs();
  const money = useMoney();
  const { totals } = record;
  const view = { rate: money.rate, symbol: money.symbol, hidden: money.hideAmounts };
  const gainWhat = gainExplanation(totals, (v) => signedMoney(view, v), t);
  // The chart follows the figures: it is drawn from the previous answer until the new figures
  // are on screen, then redrawn.
  const chart = useDeferredValue(record);
  const drawCost = costDrawable(chart.patrimonySeries, chart.costSeries);
  const data = useMemo(
    () =>
      chart.patrimonySeries.map((p, i) => ({
        ym: p.ym,
        label: p.label,
        value: p.value * money.rate,
        cost: drawCost ? (chart.costSeries[i]?.value ?? 0) * money.rate : undefined,
      })),
    [chart, drawCost, money.rate],
  );

  return (
    <section className="card networth" data-testid="home-networth">
      <div className="figures">
        <div className="figure">
          <div className="figure-label">
            {t("Patrimonio")}
            <HelpBubble title="Patrimonio" what="Valor de mercado de todo tu patrimonio, mes a mes. La línea punteada es el dinero que has aportado." how="La distancia entre las dos líneas es tu ganancia. Si se reduce, el mercado está restando valor a lo aportado." />
          </div>
          <div className="figure-value display" data-testid="total-value">{money.money(totals.value, 0)}</div>
        </div>
        <div className="figure right">
          <div className="figure-label">
            {t("Rentabilidad anualizada")}
            <HelpBubble title="Rentabilidad anualizada" what="El porcentaje anual que equilibra todas tus compras, ventas y dividendos con el valor actual de la cartera. Es una TIR: tiene en cuenta cuándo se invirtió cada euro." how="Permite comparar carteras iniciadas en años distintos. Un acierto con mucho dinero pesa más que uno con poco." />
          </div>
          <div className={`figure-value tone-${signTone(totals.cagr)}`} data-testid="total-cagr">{formatPercent(totals.cagr ?? null, 2)}</div>
        </div>
        <div className="figure">
          <div className="figure-label">
            {t("Ganancia total")}
            <HelpBubble title="Ganancia total" what={gainWhat} how="Es todo lo que ha generado tu dinero, no solo la revalorización de las posiciones que aún tienes." />
          </div>
          <div className={`figure-value tone-${signTone(totals.gainTotal)}`} data-testid="total-gain">
            {signedMoney(view, totals.gainTotal)} <span className="small">{formatPercent(totals.gainTotalPct, 2)}</span>
          </div>
        </div>
        <div className="figure">
          <div className="figure-label">{t("vs invertido")}</div>
          <div className="figure-value" data-testid="total-invested">{money.money(totals.invested, 0)}</div>
        </div>
      </div>

      <div className="recent-strip" data-testid="recent-strip">
        {RECENT_WINDOWS.map((w, i) => {
          const win = totals.recent?.[w.key];
          const pct = recentPct(win);
          return (
            <div className="recent-col" key={w.key}>
              <div className="figure-label">
                {t(w.label)}
                {i === 0 && (
                  <HelpBubble
                    title="Rentabilidad reciente"
                    what="Lo que han ganado o perdido tus posiciones hoy (frente al cierre anterior), en los últimos siete días, en el último mes y desde el cierre del año pasado. Incluye los dividendos cobrados."
                    how="Las compras y ventas realizadas dentro de cada periodo no cuentan como ganancia: el porcentaje se calcula sobre el valor inicial más lo aportado después."
                  />
                )}
              </div>
              <div className={`tone-${recentTone(pct)}`}>{formatPercent(pct, 2)}</div>
              <div className={`small tone-${recentTone(win?.gain)}`}>{win && win.gain > 0.005 ? signedMoney(view, win.gain) : money.money(win?.gain ?? 0)}</div>
            </div>
          );
        })}
      </div>

      <h2 className="chart-title">{t("Evolución del patrimonio")}</h2>
      <div className="chart" data-testid="networth-chart" data-points={data.length} data-cost-drawn={drawCost ? "1" : "0"} style={{ height: 350 }}>
        <Suspense fallback={null}>
          <NetWorthChart data={data} drawCost={drawCost} />
        </Suspense>
      </div>
    </section>
  );
}
