// The "Distribución" ring: one segment per wallet in wallet order, or a grey ring when no wallet
// has a value. Loaded on its own with the charting library, after the figures.
import { memo } from "react";
import { Cell, Pie, PieChart, Tooltip } from "recharts";
import { useMoney } from "../../shell/Money";

export interface RingSegment {
  name: string;
  value: number;
  color: string;
}

function RingChart({ data, size, thickness }: { data: RingSegment[]; size: number; thickness: number }) {
  const money = useMoney();
  return (
    <PieChart width={size} height={size}>
      {data.length > 0 ? (
        <Pie data={data} dataKey="value" nameKey="name" innerRadius={size / 2 - thickness} outerRadius={size / 2} startAngle={90} endAngle={-270} stroke="none" isAnimationActive={false}>
          {data.map((d) => (
            <Cell key={d.name} fill={d.color} />
          ))}
        </Pie>
      ) : (
        <Pie data={[{ name: "", value: 1 }]} dataKey="value" innerRadius={size / 2 - thickness} outerRadius={size / 2} fill="var(--line)" stroke="none" isAnimationActive={false} />
      )}
      {data.length > 0 && <Tooltip formatter={(v) => money.money(Number(v), 0)} />}
    </PieChart>
  );
}

export default memo(RingChart);
