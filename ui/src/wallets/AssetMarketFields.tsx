// The asset editor's fields that reach beyond the wallet: the logo (identifier, search and
// removal), the investment type (global to the ticker) and the hand-set sector of assets whose
// price source publishes no breakdown.
import { useEffect, useMemo, useState } from "react";
import { call } from "../api/client";
import type { AssetOverride, SectorLabel, TickerType } from "../api/types";
import { Icon } from "../shell/Icons";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { reloadLogos, typeView, useLogo, useTypeLabels } from "../market/assetInfo";
import { calls } from "./calls";

// The explanation of a search that brought no logo, by the first outcome the refresh gave.
export function logoMissText(motivo: string | undefined, t: (s: string, v?: Record<string, string | number>) => string): string {
  if (motivo === "sin-identificador") return t("Este activo no tiene un identificador de logo que Brandfetch entienda. Escribe su dominio (p. ej. {example}) y vuelve a buscar.", { example: "apple.com" });
  if (motivo === "red") return t("No se pudo hablar con Brandfetch. Revisa la conexión y el client ID en Ajustes; no se ha cambiado nada.");
  return t("Brandfetch no tiene logo para ese identificador. No se ha cambiado nada: sigue el que hubiera.");
}

interface LogoProps {
  walletId: string;
  ticker: string;
  settings: AssetOverride;
  // Records a setting already stored by this field (no request).
  onStored: (patch: Partial<AssetOverride>) => void;
}

export function LogoField({ walletId, ticker, settings, onStored }: LogoProps) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const logo = useLogo(ticker);
  const stored = settings.logo ?? "";
  const [text, setText] = useState(stored);
  const [busy, setBusy] = useState(false);
  const removable = logo !== null || !!settings.hasLogo || stored !== "";

  const setIdentifier = (logoId: string | null) => calls.setOverride(walletId, ticker, { logo: logoId });

  const search = async () => {
    if (busy) return;
    const previous = settings.logo ?? null;
    const next = text.trim() || null;
    setBusy(true);
    try {
      await setIdentifier(next);
      const outcome = await calls.refreshLogos([ticker]);
      await reloadLogos();
      if (outcome.downloaded > 0) {
        onStored({ logo: next, hasLogo: true });
        toasts.show("success", t("Logo descargado"));
        notifyDataChanged();
      } else {
        await setIdentifier(previous).catch(() => undefined);
        setText(previous ?? "");
        toasts.show("error", logoMissText(outcome.errores[0]?.motivo, t));
      }
    } catch {
      await setIdentifier(previous).catch(() => undefined);
      setText(previous ?? "");
      toasts.show("error", t("No se pudo descargar el logo. ¿Has puesto el client ID en Ajustes?"));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    try {
      await calls.deleteLogo(ticker);
      await setIdentifier(null);
      await reloadLogos();
      onStored({ logo: null, hasLogo: false });
      setText("");
      toasts.show("success", t("Logo eliminado"));
      notifyDataChanged();
    } catch {
      toasts.show("error", t("No se pudo eliminar el logo"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="subsection" title={t("Logo descargado de Brandfetch; corrige el identificador si con el código no lo encuentra")}>
      <h3 id="asset-logo-label">{t("Logo")}</h3>
      <div className="inline">
        <input
          aria-labelledby="asset-logo-label"
          data-testid="logo-id"
          value={text}
          placeholder={t("dominio.com o código")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void search();
            }
          }}
        />
        <button type="button" className="btn small" disabled={busy} onClick={() => void search()}>
          {t("Buscar logo")}
        </button>
        <button
          type="button"
          className="btn small"
          disabled={busy || !removable}
          title={removable ? t("Quita el logo y el identificador guardados; vuelve a mostrar la letra") : t("No hay logo guardado para este activo")}
          onClick={() => void remove()}
        >
          {t("Eliminar logo")}
        </button>
      </div>
      <p className="muted small">{t("Vacío = automático por código. Necesita el client ID de Brandfetch en Ajustes.")}</p>
    </section>
  );
}

export function TypeField({ ticker, onChanged }: { ticker: string; onChanged: () => void }) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const labels = useTypeLabels();
  const [types, setTypes] = useState<TickerType | null>(null);

  useEffect(() => {
    let live = true;
    call("GET /api/assets/types").then(
      (all) => live && setTypes(all[ticker] ?? all[ticker.toUpperCase()] ?? { type: null, typeAuto: null }),
      () => live && setTypes({ type: null, typeAuto: null }),
    );
    return () => {
      live = false;
    };
  }, [ticker]);

  if (!labels || !types) return null;
  const detected = types.typeAuto ? t(typeView(labels, types.typeAuto).label) : null;
  const choose = async (id: string | null) => {
    if (id === types.type) return;
    const before = types;
    setTypes({ ...types, type: id });
    try {
      await call("POST /api/assets/:ticker/type", { params: { ticker }, body: { type: id } });
      onChanged();
      notifyDataChanged();
    } catch {
      setTypes(before);
      toasts.show("error", t("No se pudo guardar el cambio del activo"));
    }
  };
  const entries: { id: string | null; label: string; icon: string | null; color: string | null }[] = [
    { id: null, label: detected ? `${t("Sin clasificar")} (${detected})` : t("Sin clasificar"), icon: null, color: null },
    ...labels.types.map((x) => ({ id: x.id, label: t(x.label), icon: x.icon, color: x.color })),
  ];
  return (
    <section className="subsection">
      <h3 id="asset-type-label" title={t("Qué clase de inversión es: acción, fondo indexado, cripto…")}>
        {t("Tipo de inversión")}
      </h3>
      <div className="kinds" role="radiogroup" aria-labelledby="asset-type-label" data-testid="asset-type">
        {entries.map((e) => {
          const on = e.id === types.type;
          return (
            <button key={e.id ?? ""} type="button" role="radio" aria-checked={on} className={`chip with-icon${on ? " on" : ""}`} onClick={() => void choose(e.id)}>
              {e.icon && (
                <span className="chip-icon" style={on ? undefined : ({ "--type-color": e.color ?? undefined } as React.CSSProperties)}>
                  <Icon name={e.icon} size={14} />
                </span>
              )}
              {e.label}
            </button>
          );
        })}
      </div>
      <p className="muted small">{!types.type && detected ? t("Detectado como {label}.", { label: detected }) : t("El tipo es global: el mismo activo tendrá este tipo en todas las carteras.")}</p>
    </section>
  );
}

let sectorLabels: Promise<SectorLabel[]> | null = null;

export function SectorField({ ticker, sector, onChoose }: { ticker: string; sector: string | null | undefined; onChoose: (sector: string | null) => void }) {
  const { t, lang } = usePrefs();
  const [state, setState] = useState<"checking" | "breakdown" | "none">("checking");
  const [labels, setLabels] = useState<SectorLabel[]>([]);

  useEffect(() => {
    let live = true;
    setState("checking");
    call("GET /api/prices/:ticker/sectors", { params: { ticker } }).then(
      (a) => live && setState(a.sectors.length > 0 ? "breakdown" : "none"),
      // the source could not be asked: the sector can still be set by hand
      () => live && setState("none"),
    );
    sectorLabels ??= call("GET /api/sectors/labels").catch(() => {
      sectorLabels = null;
      return [];
    });
    void sectorLabels.then((l) => live && setLabels(l));
    return () => {
      live = false;
    };
  }, [ticker]);

  const sorted = useMemo(() => [...labels].sort((a, b) => t(a.label).localeCompare(t(b.label), lang)), [labels, t, lang]);

  return (
    <section className="subsection" title={t("Sector asignado a mano para la matriz de ponderaciones sectoriales")}>
      <h3 id="asset-sector-label">{t("Sector")}</h3>
      {state === "checking" && <p className="muted small">{t("Comprobando…")}</p>}
      {state === "breakdown" && <p className="muted small">{t("Desglose automático de la fuente de precios")}</p>}
      {state === "none" && (
        <>
          <div className="inline">
            <select aria-labelledby="asset-sector-label" data-testid="asset-sector" value={sector ?? ""} onChange={(e) => onChoose(e.target.value || null)}>
            <option value="">{t("Sin asignar")}</option>
            {sorted.map((s) => (
              <option key={s.key} value={s.key}>
                {t(s.label)}
              </option>
            ))}
            {sector && !labels.some((s) => s.key === sector) && <option value={sector}>{sector}</option>}
            </select>
          </div>
          <p className="muted small">{t("La fuente de precios no publica el desglose de este activo")}</p>
        </>
      )}
    </section>
  );
}
