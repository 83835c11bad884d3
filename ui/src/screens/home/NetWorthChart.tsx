// The wealth chart of the net-worth card: the patrimony series as an area in the accent colour and
// the cost series as a dotted baseline. Loaded on its own, after the figures: the charting library
// is the largest part of the interface and the home's figures do not wait for it.
import { memo } from "react";
import { Area, ComposedChart, Line, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { useMoney } from "../../shell/Money";
import { usePrefs } from "../../shell/Prefs";

export interface WealthPoint {
  label: string;
  value: number;
  cost: number | undefined;
}

function NetWorthChart({ data, drawCost }: { data: WealthPoint[]; drawCost: boolean }) {
  const { t } = usePrefs();
  const money = useMoney();
  return (
    <ResponsiveContainer width="100%" height={350}>
      <ComposedChart data={data} margin={{ top: 10, right: 12, bottom: 0, left: 0 }}>
        <defs>
          <linearGradient id="nw-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="var(--accent)" stopOpacity={0.35} />
            <stop offset="100%" stopColor="var(--accent)" stopOpacity={0.02} />
          </linearGradient>
        </defs>
        <XAxis dataKey="label" tickLine={false} axisLine={false} minTickGap={24} tick={{ fill: "var(--text-2)", fontSize: 12 }} />
        <YAxis domain={[0, "auto"]} tickLine={false} axisLine={false} width={money.hideAmounts ? 8 : 64} tick={money.hideAmounts ? false : { fill: "var(--text-2)", fontSize: 12 }} tickFormatter={(v: number) => money.money(v / money.rate, 0)} />
        {!money.hideAmounts && <Tooltip formatter={(v) => money.money(Number(v) / money.rate, 0)} />}
        <Area type="monotone" dataKey="value" name={t("Patrimonio")} stroke="var(--accent)" strokeWidth={2} fill="url(#nw-fill)" isAnimationActive={false} />
        {drawCost && <Line type="monotone" dataKey="cost" name={t("Aportado")} stroke="var(--text-2)" strokeDasharray="3 4" dot={false} strokeWidth={1.5} isAnimationActive={false} />}
      </ComposedChart>
    </ResponsiveContainer>
  );
}

export default memo(NetWorthChart);
