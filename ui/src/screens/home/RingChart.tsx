// The "Distribución" ring: one segment per wallet in wallet order, or a grey ring when no wallet
// has a value. Loaded on its own with the charting library, after the figures.
import { memo } from "react";
import { Cell, Pie, PieChart, Tooltip } from "recharts";
import { useMoney } from "../../shell/Money";
import { usePrefs } from "../../shell/Prefs";
import { TOOLTIP_STYLE } from "./NetWorthChart";

export interface RingSegment {
  name: string;
  value: number;
  color: string;
  // The segment's share as shown to a screen reader ("62,5%").
  share: string;
}

function RingChart({ data, size, thickness }: { data: RingSegment[]; size: number; thickness: number }) {
  const { t } = usePrefs();
  const money = useMoney();
  const desc = data.map((d) => `${d.name}: ${d.share}`).join(", ");
  return (
    <PieChart width={size} height={size} title={t("Distribución")} desc={desc || t("Sin carteras con valor")}>
      {data.length > 0 ? (
        <Pie data={data} dataKey="value" nameKey="name" innerRadius={size / 2 - thickness} outerRadius={size / 2} startAngle={90} endAngle={-270} stroke="none" isAnimationActive={false}>
          {data.map((d) => (
            <Cell key={d.name} fill={d.color} />
          ))}
        </Pie>
      ) : (
        <Pie data={[{ name: "", value: 1 }]} dataKey="value" innerRadius={size / 2 - thickness} outerRadius={size / 2} fill="var(--line)" stroke="none" isAnimationActive={false} />
      )}
      {data.length > 0 && <Tooltip {...TOOLTIP_STYLE} formatter={(v) => money.money(Number(v), 0)} />}
    </PieChart>
  );
}

export default memo(RingChart);
