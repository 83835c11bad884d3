// The asset editor of one position: letter, alias and colour, the code, the logo, the investment
// type, the sector, automatic or manual price with the manual price editor, move to another
// wallet and delete. Each change of a setting is shown at once and sent alone; a refused one
// comes back as it was.
import { useEffect, useState } from "react";
import type { AssetOverride, AssetOverrides, PriceRow, WalletDetail, WalletSummary } from "../api/types";
import { formatDate, formatNumber, parseLocaleNumber, todayIso } from "../format/format";
import { editValue } from "../format/numberEntry";
import { DecimalInput } from "../shell/DecimalInput";
import { symbolOf } from "../shell/money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { ApiError } from "../api/errors";
import { AssetAvatar } from "./AssetAvatar";
import { LogoField, SectorField, TypeField } from "./AssetMarketFields";
import { calls } from "./calls";
import { Confirm, Modal } from "./Modal";

export const ASSET_COLORS = ["#C42B1C", "#F7931A", "#FFC107", "#CDDC39", "#4CAF50", "#009688", "#00BCD4", "#0078D4", "#3F51B5", "#8247E5", "#E91E63", "#795548", "#9E9E9E"];

interface Props {
  walletId: string;
  ticker: string;
  detail: WalletDetail;
  overrides: AssetOverrides;
  wallets: WalletSummary[];
  // The names of the other wallets that hold this ticker.
  heldIn: string[];
  onClose: () => void;
  onChanged: () => void;
}

export function AssetEditor({ walletId, ticker, detail, overrides, wallets, heldIn, onClose, onChanged }: Props) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const position = detail.positions?.find((p) => p.ticker === ticker);
  const [settings, setSettings] = useState<AssetOverride>(overrides[ticker] ?? {});
  const [codeOpen, setCodeOpen] = useState(false);
  const [code, setCode] = useState(ticker);
  const [rows, setRows] = useState<PriceRow[]>([]);
  const [price, setPrice] = useState("");
  const [priceDate, setPriceDate] = useState(todayIso());
  const [target, setTarget] = useState("");
  const [ask, setAsk] = useState<"move" | "delete" | null>(null);
  const [busy, setBusy] = useState(false);
  const manual = !!settings.manualPrice;
  const symbol = symbolOf(detail.currency);
  const title = settings.alias || position?.name || ticker;
  // Every other wallet is offered; the core refuses a move to another holder's wallet and says why.
  const others = wallets.filter((w) => w.id !== walletId);

  const loadRows = () =>
    calls
      .prices(ticker)
      .then((r) => setRows([...r].sort((a, b) => b.date.localeCompare(a.date))))
      .catch(() => setRows([]));
  useEffect(() => {
    if (manual) void loadRows();
    // the rows are read when the manual editor shows
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manual]);

  const change = async (patch: Partial<AssetOverride>) => {
    const before = settings;
    setSettings({ ...settings, ...patch });
    try {
      await calls.setOverride(walletId, ticker, patch);
      onChanged();
      notifyDataChanged();
      return true;
    } catch {
      setSettings(before);
      toasts.show("error", t("No se pudo guardar el cambio del activo"));
      return false;
    }
  };

  const rename = async () => {
    const next = code.trim().toUpperCase();
    try {
      await calls.renamePosition(walletId, ticker, next);
      toasts.show("success", t("Código cambiado a {code}", { code: next }));
      notifyDataChanged();
      onClose();
    } catch {
      toasts.show("error", t("No se pudo cambiar el código"));
    }
  };

  const saveValue = async () => {
    const v = parseLocaleNumber(price);
    try {
      await calls.saveManualPrice(ticker, priceDate, v);
      toasts.show("success", t("Valor actualizado"));
      setPrice("");
      await loadRows();
      notifyDataChanged();
    } catch {
      toasts.show("error", t("No se pudo guardar el valor"));
    }
  };
  const deleteRow = async (date: string) => {
    try {
      await calls.deletePriceRow(ticker, date);
      toasts.show("success", t("Apunte eliminado"));
      await loadRows();
      notifyDataChanged();
    } catch {
      toasts.show("error", t("No se pudo eliminar el apunte"));
    }
  };

  const confirmed = async () => {
    setBusy(true);
    try {
      if (ask === "move") {
        await calls.movePosition(walletId, ticker, target);
        toasts.show("success", t("Posición movida"));
      } else {
        await calls.deletePosition(walletId, ticker);
        toasts.show("success", t("Posición eliminada"));
      }
      notifyDataChanged();
      setAsk(null);
      onClose();
    } catch (e) {
      if (ask === "move") {
        // A refusal by the stored state (another holder's wallet) carries the core's reason.
        const reason = e instanceof ApiError && e.status === 409 ? e.message : "";
        toasts.show("error", reason ? `${t("No se pudo mover la posición")}: ${reason}` : t("No se pudo mover la posición"));
      } else {
        toasts.show("error", t("No se pudo eliminar la posición"));
      }
      // The question is answered: the editor stays open with the position as it was.
      setAsk(null);
      setBusy(false);
    }
  };

  const codeChanged = code.trim() !== "" && code.trim().toUpperCase() !== ticker.toUpperCase();
  const priceValue = parseLocaleNumber(price);

  return (
    <>
      <Modal
        title={title}
        onClose={onClose}
        wide
        testId="asset-editor"
        footer={
          <>
            <button type="button" className="btn danger-text" onClick={() => setAsk("delete")}>
              {t("Eliminar posición")}
            </button>
            <span className="spacer" />
            <button type="button" className="btn primary" onClick={onClose}>
              {t("Listo")}
            </button>
          </>
        }
      >
        <div className="form">
          <div className="row3 align-end">
            <AssetAvatar ticker={ticker} color={settings.color ?? position?.color} letter={settings.letter} size={44} />
            <label className="field">
              <span>{t("Letra")}</span>
              <input
                maxLength={2}
                value={settings.letter ?? ""}
                onChange={(e) => {
                  const v = e.target.value.slice(0, 2);
                  void change({ letter: v ? v[0]!.toUpperCase() + v.slice(1) : null });
                }}
              />
            </label>
            <label className="field">
              <span>{t("Alias")}</span>
              <input defaultValue={settings.alias ?? ""} placeholder={position?.name || ticker} onBlur={(e) => e.target.value !== (settings.alias ?? "") && void change({ alias: e.target.value.trim() || null })} />
              <span className="muted small">{t("Se usa en gráficos y leyendas")}</span>
            </label>
          </div>
          <fieldset className="field">
            <legend>{t("Color")}</legend>
            <div className="swatches">
              {ASSET_COLORS.map((c) => (
                <button key={c} type="button" className={`swatch${(settings.color ?? position?.color) === c ? " on" : ""}`} style={{ background: c }} aria-label={c} aria-pressed={(settings.color ?? position?.color) === c} onClick={() => void change({ color: c })} />
              ))}
              <label className="swatch custom" title={t("Color personalizado")}>
                <span className="sr-only">{t("Color personalizado")}</span>
                <input type="color" value={settings.color ?? position?.color ?? "#9E9E9E"} onChange={(e) => void change({ color: e.target.value.toUpperCase() })} />
              </label>
            </div>
          </fieldset>

          <section className="subsection">
            <h3>{t("Datos de mercado")}</h3>
            <div className="inline">
              <span className="strong">{ticker}</span>
              {!codeOpen && (
                <button type="button" className="btn small" onClick={() => setCodeOpen(true)}>
                  {t("Cambiar")}
                </button>
              )}
            </div>
            {codeOpen && (
              <>
                <div className="inline">
                  <input aria-label={t("Código del activo")} data-testid="new-code" value={code} onChange={(e) => setCode(e.target.value.toUpperCase())} />
                  <button type="button" className="btn small primary" disabled={!codeChanged} onClick={rename}>
                    {t("Guardar")}
                  </button>
                </div>
                <p className="note warn small">
                  {t("Cambiar el código puede impedir la descarga de precios. El histórico, las transacciones y los datos pasan al nuevo código; asegúrate de que tu fuente de precios lo reconoce.")}
                  {heldIn.length > 0 && ` ${t("Además, {ticker} también está en {wallets}: el cambio se aplica en TODAS las carteras.", { ticker, wallets: heldIn.join(", ") })}`}
                </p>
              </>
            )}
          </section>

          <LogoField walletId={walletId} ticker={ticker} settings={settings} onStored={(patch) => setSettings((s) => ({ ...s, ...patch }))} />
          <TypeField ticker={ticker} onChanged={onChanged} />
          <SectorField ticker={ticker} sector={settings.sector} onChoose={(sector) => void change({ sector })} />

          <section className="subsection">
            <h3>{t("Precio automático")}</h3>
            <p className="muted small">{t("Se descarga solo de la fuente de precios; con «No», el valor lo fijas tú")}</p>
            <div className="kinds" role="radiogroup" aria-label={t("Precio automático")}>
              {[true, false].map((auto) => (
                <button
                  key={String(auto)}
                  type="button"
                  role="radio"
                  aria-checked={auto === !manual}
                  className={`chip${auto === !manual ? " on" : ""}`}
                  onClick={async () => {
                    if (auto === !manual) return;
                    const ok = await change({ manualPrice: !auto });
                    if (ok && auto) window.location.reload();
                  }}
                >
                  {auto ? t("Sí") : t("No")}
                </button>
              ))}
            </div>
            {manual && (
              <div className="manual-price" data-testid="manual-price">
                <div className="row3 align-end">
                  <label className="field">
                    <span>{t("Valor")}</span>
                    <span className="suffixed">
                      <DecimalInput aria-label={t("Valor")} value={price} placeholder={position ? editValue(position.last, 2, 2) : undefined} onValueChange={setPrice} />
                      <span className="suffix">{symbol}</span>
                    </span>
                    <span className="muted small">{t("€/unidad en la fecha elegida")}</span>
                  </label>
                  <label className="field">
                    <span>{t("Fecha")}</span>
                    <input type="date" value={priceDate} max={todayIso()} onChange={(e) => e.target.value && setPriceDate(e.target.value)} />
                  </label>
                  <button type="button" className="btn primary" disabled={!(priceValue > 0)} onClick={saveValue}>
                    {t("Guardar valor")}
                  </button>
                </div>
                {heldIn.length > 0 && <p className="note warn small">{t("El precio de {ticker} es global: también está en {wallets} y cualquier cambio de precio afecta a todas.", { ticker, wallets: heldIn.join(", ") })}</p>}
                <ul className="price-rows">
                  {rows.map((r) => (
                    <li key={r.date}>
                      <span>{formatDate(r.date)}</span>
                      <span className="num">
                        {formatNumber(r.close, 2)} {symbol}
                      </span>
                      <button type="button" className="btn ghost small" aria-label={`${t("Eliminar este apunte")} ${formatDate(r.date)}`} title={t("Eliminar este apunte")} onClick={() => deleteRow(r.date)}>
                        ×
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </section>

          {others.length > 0 && (
            <section className="subsection">
              <h3>{t("Mover a")}</h3>
              <div className="inline">
                <select aria-label={t("Mover a")} value={target} onChange={(e) => setTarget(e.target.value)}>
                  <option value="">{t("Otra cartera…")}</option>
                  {others.map((w) => (
                    <option key={w.id} value={w.id}>
                      {w.name}
                    </option>
                  ))}
                </select>
                <button type="button" className="btn small" disabled={!target} onClick={() => setAsk("move")}>
                  {t("Mover")}
                </button>
              </div>
            </section>
          )}
        </div>
      </Modal>
      {ask && (
        <Confirm
          title={ask === "move" ? t("Mover") : t("Eliminar posición")}
          text={ask === "move" ? t("¿Mover {ticker} a {wallet}?", { ticker, wallet: wallets.find((w) => w.id === target)?.name ?? "" }) : t("¿Eliminar {ticker} y sus transacciones?", { ticker })}
          yes={ask === "move" ? t("Sí, mover") : t("Sí, eliminar")}
          busy={busy ? (ask === "move" ? t("Moviendo…") : t("Eliminando…")) : null}
          onYes={() => {
            void confirmed();
          }}
          onClose={() => setAsk(null)}
        />
      )}
    </>
  );
}
