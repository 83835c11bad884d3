// The freshness mark and the price-problem banner, drawn from the refresh state.
import { useEffect, useState, useSyncExternalStore } from "react";
import { bannerText, bannerTitle, dismissFailure, freshnessPill, freshnessText, getRefreshState, refreshNow, subscribeRefresh } from "../market/refresh";
import { usePrefs } from "./Prefs";
import { useToasts } from "./Toasts";

export function useRefreshState() {
  return useSyncExternalStore(subscribeRefresh, getRefreshState, getRefreshState);
}

// Re-renders every 60 s, and once 6 s after each refresh.
function useNow(lastRefresh: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(tick);
  }, []);
  useEffect(() => {
    setNow(Date.now());
    if (lastRefresh === null) return;
    const wait = lastRefresh + 6000 - Date.now();
    if (wait <= 0) return;
    const once = setTimeout(() => setNow(Date.now()), wait + 50);
    return () => clearTimeout(once);
  }, [lastRefresh]);
  return now;
}

export function FreshnessMark() {
  usePrefs();
  const s = useRefreshState();
  const now = useNow(s.lastRefresh);
  const text = freshnessText(s, now);
  if (text === null) return null;
  const pill = s.calculating === 0 && !s.inProgress ? freshnessPill(s, now) : null;
  return (
    <span className="freshness muted small" data-testid="marca-actualizacion">
      {s.inProgress && s.calculating === 0 && <span className="spinner small" />}
      {text}
      {pill && <span className="pill">{pill}</span>}
    </span>
  );
}

export function PriceIssuesBanner() {
  const { t } = usePrefs();
  const toasts = useToasts();
  const s = useRefreshState();
  const now = Date.now();
  if (!s.failure) return null;
  return (
    <div className="banner warn" data-testid="price-issues" role="status">
      <div>
        <strong>{bannerTitle(s.failure)}</strong>
        <div>{bannerText(s.failure, s.lastRefresh, now)}</div>
      </div>
      <div className="banner-actions">
        <button className="btn small" disabled={s.inProgress} onClick={() => void refreshNow(toasts)}>
          {t("Reintentar")}
        </button>
        <button className="btn ghost small" aria-label={t("Descartar")} onClick={dismissFailure}>
          ×
        </button>
      </div>
    </div>
  );
}
