// The wealth chart of the net-worth card: the patrimony series as an area in the accent colour and
// the cost series as a dotted baseline. Loaded on its own, after the figures: the charting library
// is the largest part of the interface and the home's figures do not wait for it.
import { memo } from "react";
import { Area, ComposedChart, Line, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { formatCompactAmount } from "../../format/format";
import { useMoney } from "../../shell/Money";
import { usePrefs } from "../../shell/Prefs";
import { monthTick, monthTooltip, spansYears } from "./chartLabels";

export interface WealthPoint {
  ym: string;
  label: string;
  value: number;
  cost: number | undefined;
}

const TICK = { fill: "var(--text-2)", fontSize: 12 };
export const TOOLTIP_STYLE = {
  contentStyle: { background: "var(--surface)", border: "1px solid var(--line)", borderRadius: 8, color: "var(--text)" },
  itemStyle: { color: "var(--text)" },
  labelStyle: { color: "var(--text)", fontWeight: 600 },
};

function NetWorthChart({ data, drawCost }: { data: WealthPoint[]; drawCost: boolean }) {
  const { t } = usePrefs();
  const money = useMoney();
  const withYear = spansYears(data);
  const byYm = new Map(data.map((p) => [p.ym, p]));
  const first = data[0];
  const last = data[data.length - 1];
  const summary =
    first && last && !money.hideAmounts
      ? t("De {desde} a {hasta}: de {inicio} a {fin}", {
          desde: monthTooltip(first),
          hasta: monthTooltip(last),
          inicio: money.money(first.value / money.rate, 0),
          fin: money.money(last.value / money.rate, 0),
        })
      : undefined;
  return (
    <ResponsiveContainer width="100%" height={350}>
      <ComposedChart data={data} margin={{ top: 10, right: 12, bottom: 0, left: 0 }} title={t("Evolución del patrimonio")} desc={summary}>
        <defs>
          <linearGradient id="nw-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="var(--accent)" stopOpacity={0.35} />
            <stop offset="100%" stopColor="var(--accent)" stopOpacity={0.02} />
          </linearGradient>
        </defs>
        <XAxis dataKey="ym" tickLine={false} axisLine={false} minTickGap={24} tick={TICK} tickFormatter={(ym: string) => monthTick(byYm.get(ym), withYear)} />
        <YAxis
          domain={[0, "auto"]}
          tickLine={false}
          axisLine={false}
          width={money.hideAmounts ? 8 : "auto"}
          tick={money.hideAmounts ? false : TICK}
          tickFormatter={(v: number) => formatCompactAmount(v, money.symbol)}
        />
        {!money.hideAmounts && (
          <Tooltip {...TOOLTIP_STYLE} labelFormatter={(ym) => monthTooltip(byYm.get(String(ym)))} formatter={(v) => money.money(Number(v) / money.rate, 0)} />
        )}
        <Area type="monotone" dataKey="value" name={t("Patrimonio")} stroke="var(--accent)" strokeWidth={2} fill="url(#nw-fill)" isAnimationActive={false} />
        {drawCost && <Line type="monotone" dataKey="cost" name={t("Aportado")} stroke="var(--text-2)" strokeDasharray="3 4" dot={false} strokeWidth={1.5} isAnimationActive={false} />}
      </ComposedChart>
    </ResponsiveContainer>
  );
}

export default memo(NetWorthChart);
