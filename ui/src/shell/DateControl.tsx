// The as-of date picker of the figure screens: empty reads "Hoy", the latest day is today, and a
// small spinner with "Calculando…" shows while figures are recalculated.
import { useAsOf } from "./AsOf";
import { usePrefs } from "./Prefs";

export function DateControl() {
  const { t } = usePrefs();
  const { asOf, today, setAsOf, recalculating } = useAsOf();
  return (
    <span className="asof">
      <input
        type="date"
        aria-label={t("Fecha de los datos")}
        data-testid="asof-date"
        value={asOf ?? ""}
        max={today}
        onChange={(e) => setAsOf(e.target.value || null)}
      />
      {!asOf && <span className="asof-today">{t("Hoy")}</span>}
      {asOf && (
        <button type="button" className="btn ghost small" onClick={() => setAsOf(null)} aria-label={t("Volver a hoy")}>
          ×
        </button>
      )}
      {recalculating && (
        <span className="recalc" data-testid="recalculating">
          <span className="spinner small" />
          {t("Calculando…")}
        </span>
      )}
    </span>
  );
}
