// The transfer form: units of one position moved to another wallet or another asset, keeping
// cost and age. Used for a new transfer (from the transaction dialog) and to edit a stored one.
import { useEffect, useMemo, useState } from "react";
import { ApiError } from "../api/errors";
import type { SearchIndex, TransferAnswer, WalletDetail, WalletSummary } from "../api/types";
import { formatNumber, formatQuantity, parseLocaleNumber, todayIso } from "../format/format";
import { editValue } from "../format/numberEntry";
import { DecimalInput } from "../shell/DecimalInput";
import { symbolOf } from "../shell/money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { AssetPicker, type AssetChoice } from "./AssetPicker";
import { calls, ensureHistory } from "./calls";
import { transferFigures } from "./entry";
import { Modal } from "./Modal";
import { CancelAnd, FormError, WalletSelect } from "./parts";
import { holderNames, walletKey } from "./model";

interface Props {
  walletId: string;
  ticker: string;
  wallets: WalletSummary[];
  index: SearchIndex | null;
  detail: WalletDetail;
  onClose: () => void;
  onBack?: () => void;
  // Editing a stored transfer.
  transferId?: string;
}

const num = (s: string) => parseLocaleNumber(s);

export function TransferForm({ walletId, ticker: givenTicker, wallets, index, detail, onClose, onBack, transferId }: Props) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const editing = !!transferId;
  const [stored, setStored] = useState<TransferAnswer | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [origin, setOrigin] = useState(givenTicker);
  const [date, setDate] = useState(todayIso());
  const [target, setTarget] = useState(walletId);
  const [asset, setAsset] = useState("");
  const [alias, setAlias] = useState("");
  const [outBy, setOutBy] = useState<"units" | "pct" | "value">("pct");
  const [outText, setOutText] = useState("");
  const [pctText, setPctText] = useState(editValue(100, 2, 2));
  const [valueText, setValueText] = useState("");
  const [receivedText, setReceivedText] = useState("");
  const [destValueText, setDestValueText] = useState("");
  const [fee, setFee] = useState("");
  const [originClose, setOriginClose] = useState<number | null>(null);
  const [destClose, setDestClose] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    if (!transferId) return;
    calls
      .getTransfer(walletId, transferId)
      .then((a) => {
        setStored(a);
        setOrigin(a.salida.ticker);
        setDate(a.salida.date);
        setTarget(a.entrada.walletId);
        setAsset(a.entrada.ticker);
        setOutBy("units");
        setOutText(editValue(a.salida.qty, 0, 6));
        setReceivedText(editValue(a.entrada.qty, 0, 6));
        if (a.salida.commission) setFee(editValue(a.salida.commission, 2, 6));
      })
      .catch(() => setLoadError(t("No se pudo cargar el traspaso")));
    // loaded once
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transferId]);

  const position = detail.positions?.find((p) => p.ticker === origin.toUpperCase());
  const available = editing ? (stored?.available ?? 0) : (position?.qty ?? 0);
  const avg = editing ? (stored?.avg ?? 0) : (position?.avg ?? 0);
  const holds = editing ? !!stored : !!position && position.qty > 0;
  const dest = asset.trim().toUpperCase();

  useEffect(() => {
    let live = true;
    if (!origin) return;
    void calls.close(origin.toUpperCase(), date).then((c) => live && setOriginClose(c?.close ?? null));
    return () => {
      live = false;
    };
  }, [origin, date]);
  useEffect(() => {
    let live = true;
    if (!dest) {
      setDestClose(null);
      return;
    }
    void calls.close(dest, date).then((c) => live && setDestClose(c?.close ?? null));
    return () => {
      live = false;
    };
  }, [dest, date]);

  const typed = outBy === "units" ? num(outText) : outBy === "pct" ? num(pctText) : num(valueText);
  const f = transferFigures({ available, avg, outBy, typed, originClose, destClose, receivedTyped: num(receivedText), destValueTyped: num(destValueText) });

  const source = wallets.find((w) => w.id === walletId);
  const destination = wallets.find((w) => w.id === target);
  const otherOwner = !!source && !!destination && walletKey(source) !== walletKey(destination);
  const destHolders = destination ? holderNames(destination, t("Tú")) : "";

  // Destination assets: the destination wallet's first, then others not already listed, by label.
  const choices = useMemo<AssetChoice[]>(() => {
    const positions = index?.positions ?? [];
    const own = positions.filter((p) => p.walletId === target).map((p): AssetChoice => ({ ticker: p.ticker, name: p.alias || p.name, color: p.color, letter: p.letter, group: "own" }));
    const seen = new Set(own.map((c) => c.ticker));
    const other: AssetChoice[] = [];
    for (const p of positions) {
      if (seen.has(p.ticker)) continue;
      seen.add(p.ticker);
      other.push({ ticker: p.ticker, name: p.alias || p.name, color: p.color, letter: p.letter, group: "other", walletName: p.walletName });
    }
    const label = (c: AssetChoice) => (c.name || c.ticker).toLocaleLowerCase("es");
    own.sort((a, b) => label(a).localeCompare(label(b), "es"));
    other.sort((a, b) => label(a).localeCompare(label(b), "es"));
    return [...own, ...other];
  }, [index, target]);
  const isNewAsset = dest !== "" && !choices.some((c) => c.ticker === dest);

  const valid = holds && dest !== "" && !(!editing && dest === origin.toUpperCase() && target === walletId) && f.unitsOut > 0 && f.unitsOut <= available + 1e-9 && (f.unitsIn ?? 0) > 0;
  const symbol = symbolOf(detail.currency);

  const save = async () => {
    if (!valid || f.unitsIn === null) return;
    setSaving(true);
    setSaveError(null);
    const commission = Number.isFinite(num(fee)) ? num(fee) : 0;
    const common = { sellQty: f.unitsOut, buyQty: f.unitsIn, date, commission, ...(originClose ? { marketPrice: originClose } : {}) };
    try {
      if (editing) {
        await calls.updateTransfer(walletId, transferId, common);
        toasts.show("success", t("Traspaso actualizado"));
      } else {
        await calls.transfer(walletId, origin.toUpperCase(), { ...common, targetAsset: dest, targetWallet: target, ...(isNewAsset && alias.trim() ? { targetAlias: alias.trim() } : {}), ...(otherOwner ? { otherOwner: true } : {}) });
        toasts.show("success", t("Transacción guardada"));
      }
      notifyDataChanged();
      void ensureHistory(dest, date);
      onClose();
    } catch (e) {
      setSaveError(e instanceof ApiError && e.message && !editing ? `${t("No se pudo guardar el traspaso")}: ${e.message}` : t("No se pudo guardar el traspaso"));
    } finally {
      setSaving(false);
    }
  };

  const ownChoices: AssetChoice[] = (detail.positions ?? []).map((p) => ({ ticker: p.ticker, name: p.alias || p.name, color: p.color, group: "own" }));

  return (
    <Modal
      title={editing ? t("Editar traspaso") : t("Traspaso")}
      onClose={onClose}
      wide
      testId="transfer-dialog"
      footer={
        <>
          {onBack && (
            <button type="button" className="btn" onClick={onBack}>
              ← {t("Transacción")}
            </button>
          )}
          <CancelAnd cancel={t("Cancelar")} onCancel={onClose} label={t("Traspasar activo")} testId="transfer-save" disabled={!valid || saving} onClick={() => void save()} />
        </>
      }
    >
      <div className="form">
        <p className="muted small">{t("Mueves un activo a otra cartera, o un fondo a otro fondo, sin venderlo: el destino hereda el coste y la antigüedad. Entre fondos de inversión Hacienda no lo considera una venta (art. 94 LIRPF); entre activos distintos que no sean fondos, sí.")}</p>
        <FormError text={loadError} />
        <div className="row2">
          {editing ? (
            <div className="field">
              <span>{t("Origen")}</span>
              <span className="strong">{origin}</span>
            </div>
          ) : (
            <AssetPicker label={t("Origen")} value={origin} choices={ownChoices} search={false} onChange={setOrigin} onPick={(c) => setOrigin(c.ticker)} />
          )}
          <label className="field">
            <span>{t("Fecha")}</span>
            <input type="date" value={date} max={todayIso()} onChange={(e) => e.target.value && setDate(e.target.value)} />
          </label>
        </div>
        {holds ? (
          <p className="note" data-testid="transfer-origin">
            {t("Origen: {name} · {units} part. · P. medio {avg}", { name: position?.alias || position?.name || origin, units: formatQuantity(available), avg: `${formatNumber(avg, 2)} ${symbol}` })}
          </p>
        ) : (
          !editing && (
            <p className="note warn" role="alert">
              {t("No tienes esa posición en esta cartera: elige una que puedas traspasar.")}
            </p>
          )
        )}
        <div className="row2">
          {wallets.length > 1 && (
            <WalletSelect label={t("Cartera destino")} value={target} wallets={wallets} disabled={editing} onChange={setTarget} />
          )}
          {editing ? (
            <div className="field">
              <span>{t("Activo destino")}</span>
              <span className="strong">{dest}</span>
            </div>
          ) : (
            <AssetPicker label={t("Activo destino")} value={asset} choices={choices} onChange={setAsset} onPick={(c) => setAsset(c.ticker)} placeholder={t("Buscar activo o crear…")} />
          )}
          {!editing && isNewAsset && (
            <label className="field">
              <span>{t("Alias (opcional)")}</span>
              <input value={alias} onChange={(e) => setAlias(e.target.value)} />
            </label>
          )}
        </div>
        {otherOwner && (
          <div className="note warn" role="alert" data-testid="other-owner">
            <p className="strong">{t("Vas a traspasar a una cartera de otro titular: {holder}", { holder: destHolders })}</p>
            <p className="small">{t("El traspaso conservará el coste y la antigüedad, pero fiscalmente un cambio de titular suele considerarse una transmisión (por ejemplo, una donación) y puede tributar. Comprueba que es lo que quieres registrar.")}</p>
          </div>
        )}
        <div className="row3">
          <label className="field">
            <span>{t("A traspasar")}</span>
            <DecimalInput
              data-testid="transfer-units"
              value={outBy === "units" ? outText : editValue(f.unitsOut, 0, 6)}
              onValueChange={(v) => {
                setOutBy("units");
                setOutText(v);
              }}
            />
          </label>
          <label className="field">
            <span>%</span>
            <DecimalInput
              data-testid="transfer-pct"
              value={outBy === "pct" ? pctText : editValue(f.pct, 2, 2)}
              onValueChange={(v) => {
                setOutBy("pct");
                setPctText(v);
              }}
            />
          </label>
          <label className="field">
            <span>{t("Valor de mercado")}</span>
            <span className="suffixed">
              <DecimalInput
                data-testid="transfer-value"
                value={outBy === "value" ? valueText : f.marketValue !== null ? editValue(f.marketValue, 2, 2) : ""}
                onValueChange={(v) => {
                  setOutBy("value");
                  setValueText(v);
                }}
              />
              <span className="suffix">{symbol}</span>
            </span>
          </label>
        </div>
        {originClose === null && <p className="muted small">{t("Sin precio para esta fecha; introduce participaciones a mano.")}</p>}
        <div className="row2">
          <label className="field">
            <span>{t("Participaciones del destino recibidas")}</span>
            <DecimalInput data-testid="transfer-received" value={receivedText !== "" ? receivedText : f.unitsIn !== null ? editValue(f.unitsIn, 0, 6) : ""} onValueChange={setReceivedText} />
            <span className="muted small">
              {receivedText !== "" ? t("Las que figuran en el extracto del fondo destino.") : destClose !== null ? `${t("Calculadas con el importe y el precio de")} ${dest}. ${t("Cámbialas si el extracto dice otra cosa.")}` : t("Sin precio para esta fecha; introduce las participaciones del extracto.")}
            </span>
          </label>
          {destClose !== null && (
            <label className="field">
              <span>{t("Valor en destino")}</span>
              <span className="suffixed">
                <DecimalInput value={destValueText} onValueChange={setDestValueText} />
                <span className="suffix">{symbol}</span>
              </span>
            </label>
          )}
          <label className="field">
            <span>{t("Comisión")}</span>
            <span className="suffixed">
              <DecimalInput value={fee} placeholder="0" onValueChange={setFee} />
              <span className="suffix">{symbol}</span>
            </span>
          </label>
        </div>
        <div className="figures-inline">
          <div>
            <span className="muted small">{t("Coste heredado (no realiza plusvalía)")}</span>
            <span className="strong" data-testid="transfer-cost">
              {formatNumber(f.inheritedCost, 2)} {symbol}
            </span>
          </div>
          <div>
            <span className="muted small">{t("Nuevo precio medio en destino")}</span>
            <span className="strong">{f.newAvg !== null ? `${formatNumber(f.newAvg, 4)} ${symbol}` : "—"}</span>
          </div>
        </div>
        <FormError text={saveError} />
      </div>
    </Modal>
  );
}
