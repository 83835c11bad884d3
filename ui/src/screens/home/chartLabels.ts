// Texts of the wealth chart: month ticks that carry the year once the series spans more than one
// calendar year, the tooltip's month with its year, and the chart's spoken summary.

export interface MonthLabel {
  ym: string;
  label: string;
}

export function spansYears(points: MonthLabel[]): boolean {
  return points.length > 0 && points[0]!.ym.slice(0, 4) !== points[points.length - 1]!.ym.slice(0, 4);
}

// "Feb" within one year; "Feb 2024" when the series crosses a new year.
export function monthTick(point: MonthLabel | undefined, withYear: boolean): string {
  if (!point) return "";
  return withYear ? `${point.label} ${point.ym.slice(0, 4)}` : point.label;
}

// The tooltip always names the year.
export function monthTooltip(point: MonthLabel | undefined): string {
  return point ? `${point.label} ${point.ym.slice(0, 4)}` : "";
}
