// The transaction dialog: adding (wallet, date, kind, asset, the kind's fields with their
// calculator, lock-up and notes) and editing a stored transaction; its "Traspaso" button turns it
// into the transfer form.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, repo } from "../api/client";
import { useApi } from "../api/useApi";
import { ApiError } from "../api/errors";
import type { NewTransaction, SearchIndex, StoredTransaction, WalletDetail, WalletSummary } from "../api/types";
import { formatNumber, parseLocaleNumber, todayIso } from "../format/format";
import { editValue } from "../format/numberEntry";
import { DecimalInput } from "../shell/DecimalInput";
import { symbolOf } from "../shell/money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { AssetPicker, type AssetChoice } from "./AssetPicker";
import { calls, ensureHistory } from "./calls";
import { CALC_DECIMALS, calculate, dividendQty, lockUntil, madeUpTicker, touch, type CalcField, type CalcKind } from "./entry";
import { CASH_KINDS, entryOf, KIND_DESCRIPTIONS, kindGroup, kindLabel, METALS, OFFERED_KINDS } from "./kinds";
import { Modal } from "./Modal";
import { CancelAnd, EnterForm, FormError, WalletSelect } from "./parts";
import { TransferForm } from "./TransferForm";

interface Props {
  walletId?: string;
  ticker?: string;
  // The stored transaction being edited.
  tx?: StoredTransaction;
  onClose: () => void;
  onSaved?: () => void;
}

const num = (text: string) => parseLocaleNumber(text);
const CALC_LABELS: Record<CalcKind, [string, string, string]> = {
  trade: ["Total a invertir", "Cantidad", "Precio unidad"],
  reinvest: ["Importe reinvertido", "Participaciones", "Precio unidad"],
  dividend: ["Neto cobrado", "Importe bruto", "Retención"],
};
const CALC_HINTS: Record<CalcKind, string> = {
  trade: "Introduce cantidad y precio, o el total y uno de los dos",
  reinvest: "Introduce participaciones y precio, o el importe y uno de los dos",
  dividend: "Introduce el bruto, o el neto y la retención",
};

// The fields a stored transaction opens with.
function prefill(tx: StoredTransaction) {
  const entry = entryOf(tx.type);
  const texts: [string, string, string] = ["", "", ""];
  let order: CalcField[] = [];
  let fee = "";
  let split: [string, string] = ["2", "1"];
  let amount = "";
  if (entry === "trade" || entry === "reinvest") {
    texts[1] = editValue(tx.qty, 0, 6);
    texts[2] = editValue(tx.price, 2, 6);
    order = [1, 2];
    if (entry === "trade" && tx.commission) fee = editValue(tx.commission, 2, 6);
  } else if (entry === "dividend") {
    const wh = tx.withholding ?? 0;
    texts[1] = editValue(tx.total + wh, 2, 2);
    order = [1];
    if (wh) {
      texts[2] = editValue(wh, 2, 2);
      order = [1, 2];
    }
  } else if (entry === "split") {
    split = [editValue(tx.qty, 0, 6), "1"];
  } else {
    amount = editValue(tx.total, 2, 2);
  }
  return { texts, order, fee, split, amount };
}

export function TxDialog({ walletId, ticker: givenTicker, tx, onClose, onSaved }: Props) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const editing = !!tx;
  const initial = useMemo(() => (tx ? prefill(tx) : null), [tx]);
  // The lists the screens behind already hold paint at once and are read again.
  const walletsState = useApi<WalletSummary[]>("wallets:list", () => repo.listWallets());
  const indexState = useApi<SearchIndex>("search", () => api.search());
  const wallets = walletsState.data ?? [];
  const index = indexState.data ?? null;
  const loadError = walletsState.error && !walletsState.data ? t("No se pudieron cargar las carteras") : indexState.error && !indexState.data ? t("No se pudo cargar la lista de activos") : null;
  const [chosenRaw, setChosen] = useState(tx?.walletId ?? walletId ?? "");
  const chosen = chosenRaw && (wallets.length === 0 || wallets.some((w) => w.id === chosenRaw)) ? chosenRaw : (wallets[0]?.id ?? "");
  const detail = useApi<WalletDetail>(chosen ? `wallet:${chosen}` : null, () => repo.getWallet(chosen, undefined, true)).data ?? null;
  const [mode, setMode] = useState<"tx" | "transfer">("tx");
  const [date, setDate] = useState(tx?.date ?? todayIso());
  const [kind, setKind] = useState(tx?.type ?? "Compra");
  const [asset, setAsset] = useState(tx?.ticker ?? givenTicker ?? "");
  const [noCode, setNoCode] = useState(false);
  const [assetName, setAssetName] = useState("");
  const [texts, setTexts] = useState<[string, string, string]>(initial?.texts ?? ["", "", ""]);
  const [order, setOrder] = useState<CalcField[]>(initial?.order ?? []);
  const [fee, setFee] = useState(initial?.fee ?? "");
  const [split, setSplit] = useState<[string, string]>(initial?.split ?? ["2", "1"]);
  const [amount, setAmount] = useState(initial?.amount ?? "");
  const [years, setYears] = useState("");
  const [locked, setLocked] = useState(tx?.lockedUntil ?? "");
  const [notes, setNotes] = useState(tx?.notes ?? "");
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const wallet = wallets.find((w) => w.id === chosen);
  const currency = wallet?.currency ?? detail?.currency ?? "EUR";
  const symbol = symbolOf(currency);
  const kinds = editing ? kindGroup(tx.type) : [...OFFERED_KINDS, ...(wallet?.hasCash ? CASH_KINDS : [])];
  const entry = entryOf(kind);
  const isCash = (CASH_KINDS as readonly string[]).includes(kind);
  const calcKind: CalcKind | null = entry === "trade" || entry === "reinvest" || entry === "dividend" ? entry : null;
  const ticker = (noCode ? madeUpTicker(assetName) : asset.trim()).toUpperCase();

  // Picker choices: this wallet's assets, those of other wallets not already listed, the metals.
  const choices = useMemo<AssetChoice[]>(() => {
    const own: AssetChoice[] = (detail?.positions ?? []).map((p) => ({ ticker: p.ticker, name: p.alias || p.name, color: p.color, group: "own" }));
    const seen = new Set(own.map((c) => c.ticker));
    const other: AssetChoice[] = [];
    for (const p of index?.positions ?? []) {
      if (p.walletId === chosen || seen.has(p.ticker)) continue;
      seen.add(p.ticker);
      other.push({ ticker: p.ticker, name: p.alias || p.name, color: p.color, letter: p.letter, group: "other", walletName: p.walletName });
    }
    other.sort((a, b) => a.ticker.localeCompare(b.ticker));
    const metals: AssetChoice[] = METALS.filter((m) => !seen.has(m.ticker)).map((m) => ({ ticker: m.ticker, name: t(m.name), letter: m.letter, color: m.color, group: "metal" }));
    return [...own, ...other, ...metals];
  }, [detail, index, chosen, t]);

  const knownName = useMemo(() => {
    const own = detail?.positions?.find((p) => p.ticker === ticker);
    if (own) return own.alias || own.name || "";
    const other = index?.positions.find((p) => p.ticker === ticker);
    return other?.alias || other?.name || "";
  }, [detail, index, ticker]);
  const heldElsewhere = useMemo(() => (ticker ? index?.positions.find((p) => p.ticker === ticker && p.walletId !== chosen) : undefined), [index, ticker, chosen]);

  // The catalogue row the asset was picked from, for the hints after the save.
  const [pickedSymbol, setPickedSymbol] = useState<string | undefined>(undefined);

  // The close on the trade date fills the price.
  const lookup = useRef(0);
  useEffect(() => {
    if (editing || noCode || !ticker || isCash || (entry !== "trade" && entry !== "reinvest")) return;
    const mine = ++lookup.current;
    void calls.close(ticker, date).then((c) => {
      if (!c || mine !== lookup.current) return;
      const text = editValue(c.close, c.close >= 100 ? 2 : 4, c.close >= 100 ? 2 : 4);
      setTexts((x) => [x[0], x[1], text]);
      setOrder((o) => touch(o, 2, text));
    });
    // asked again when the asset or the date changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ticker, date]);

  const values: [number, number, number] = [num(texts[0]), num(texts[1]), num(texts[2])];
  const feeValue = num(fee);
  const result = calcKind ? calculate({ kind: calcKind, values, order, fee: feeValue, sale: kind === "Venta" }) : { computed: null, value: null };
  const effective = values.map((v, i) => (result.computed === i ? (result.value ?? NaN) : v)) as [number, number, number];
  const shownText = (i: CalcField) => {
    if (result.computed !== i) return texts[i];
    if (result.value === null || !calcKind) return "";
    const [lo, hi] = CALC_DECIMALS[calcKind][i];
    return editValue(result.value, lo, hi);
  };
  const setField = (i: CalcField, text: string) => {
    setTexts((x) => {
      const next = [...x] as [string, string, string];
      next[i] = text;
      return next;
    });
    setOrder((o) => touch(o, i, text));
  };
  const recalc = () => {
    setTexts((x) => ["", x[1], x[2]]);
    setOrder((o) => o.filter((f) => f !== 0));
  };

  // Field checks.
  const positive = (v: number) => (v > 0 ? null : t("Debe ser mayor que 0"));
  const notNegative = (text: string) => (text.trim() === "" || num(text) >= 0 ? null : t("No puede ser negativa"));
  const errors: Record<string, string | null> = {};
  if (entry === "trade" || entry === "reinvest") {
    errors.f1 = positive(effective[1]);
    errors.f2 = positive(effective[2]);
    if (entry === "trade") errors.fee = notNegative(fee);
  } else if (entry === "dividend") {
    errors.f1 = positive(effective[1]);
    errors.f2 = notNegative(texts[2]);
  } else if (entry === "split") {
    errors.newer = positive(num(split[0]));
    errors.older = positive(num(split[1]));
  } else {
    errors.amount = positive(num(amount));
  }
  if (!isCash && !editing) errors.asset = ticker && (!noCode || assetName.trim()) ? null : noCode ? t("Escribe el nombre del activo") : t("Selecciona o escribe un activo");
  const invalid = Object.values(errors).some((e) => e);
  const shown = (key: string, text: string) => (tried || text.trim() !== "" ? errors[key] : null) ?? null;

  const request = (): { qty: number; price: number; commission: number; withholding?: number } => {
    if (entry === "trade") return { qty: effective[1], price: effective[2], commission: Number.isFinite(feeValue) ? feeValue : 0 };
    if (entry === "reinvest") return { qty: effective[1], price: effective[2], commission: 0 };
    if (entry === "dividend") {
      const wh = Number.isFinite(values[2]) ? values[2] : 0;
      return { qty: dividendQty(effective[1], wh), price: 0, commission: 0, withholding: wh };
    }
    if (entry === "split") {
      const older = num(split[1]);
      return { qty: older > 0 ? num(split[0]) / older : 0, price: 0, commission: 0 };
    }
    return { qty: num(amount), price: 0, commission: 0 };
  };

  const save = async () => {
    setTried(true);
    if (invalid || !chosen) return;
    setSaving(true);
    setSaveError(null);
    const figures = request();
    try {
      if (editing) {
        const body = { date, qty: figures.qty, price: figures.price, commission: figures.commission, ...(entry === "dividend" ? { withholding: figures.withholding } : {}), ...(kind !== tx.type ? { type: kind } : {}) };
        await calls.updateTransaction(tx.walletId, tx.id, body);
        toasts.show("success", t("Transacción actualizada"));
        notifyDataChanged();
        if (!isCash) void ensureHistory(tx.ticker, date);
      } else {
        const body: NewTransaction = { date, type: kind, ticker: isCash ? "EFECTIVO" : ticker, notes: notes.trim() || undefined, lockedUntil: kind === "Compra" && locked ? locked : null, ...figures };
        await calls.addTransaction(chosen, body);
        toasts.show("success", t("Transacción guardada"));
        if (!isCash) await calls.applyCatalog(chosen, ticker, pickedSymbol).catch(() => undefined);
        if (noCode) {
          await calls.setOverride(chosen, ticker, { manualPrice: true, alias: assetName.trim() }).catch(() => undefined);
          if (figures.price > 0) await calls.saveManualPrice(ticker, date, figures.price).catch(() => undefined);
        } else if (!isCash && assetName.trim() && assetName.trim() !== knownName) {
          await calls.setOverride(chosen, ticker, { alias: assetName.trim() }).catch(() => undefined);
        }
        notifyDataChanged();
        if (!isCash && !noCode) void ensureHistory(ticker, date);
      }
      onSaved?.();
      onClose();
    } catch (e) {
      if (editing) setSaveError(e instanceof ApiError && e.status === 409 ? t("Un traspaso se deshace entero, no se edita a medias") : t("No se pudo actualizar la transacción"));
      else setSaveError(t("No se pudo guardar la transacción"));
    } finally {
      setSaving(false);
    }
  };

  const title = mode === "transfer" ? t("Traspaso") : editing ? t("Editar transacción") : t("Añadir transacción");
  if (mode === "transfer" && detail) {
    return <TransferForm walletId={chosen} ticker={ticker} wallets={wallets} index={index} detail={detail} onClose={onClose} onBack={() => setMode("tx")} />;
  }

  const metal = ticker === "XAUEUR" || ticker === "XAGEUR";
  const fmt = (v: number, lo = 2, hi = lo) => (Number.isFinite(v) ? editValue(v, lo, hi) : "—");
  const formula = (() => {
    if (!calcKind) return null;
    if (calcKind === "dividend") return `${fmt(effective[1])} − ${fmt(Number.isFinite(values[2]) ? values[2] : 0)} ${t("retención")} = ${fmt(effective[0])}`;
    if (calcKind === "reinvest") return `${fmt(effective[1], 0, 6)} × ${fmt(effective[2], 2, 4)} ${symbol} = ${fmt(effective[0])}`;
    const f = Number.isFinite(feeValue) ? feeValue : 0;
    return `${fmt(effective[1], 0, 6)} × ${fmt(effective[2], 2, 4)} ${symbol} ${kind === "Venta" ? "−" : "+"} ${fmt(f)} ${t("comisión")} = ${fmt(effective[0])}`;
  })();

  const calcField = (i: CalcField, label: string, errorKey?: string, placeholder?: string) => {
    const err = errorKey ? shown(errorKey, shownText(i)) : null;
    const fieldId = `calc-${i}`;
    return (
      <div className={`field${i === 0 ? " headline" : ""}`}>
        <label htmlFor={fieldId}>
          {label}
          {i === 0 &&
            (result.computed === 0 ? (
              <span className="state muted small">{t("Calculado")}</span>
            ) : (
              order.includes(0) && (
                <button type="button" className="link-btn small" onClick={recalc}>
                  {t("Manual · Recalcular")}
                </button>
              )
            ))}
        </label>
        <span className="suffixed">
          <DecimalInput id={fieldId} value={shownText(i)} placeholder={placeholder} className={result.computed === i ? "computed" : undefined} aria-invalid={!!err} aria-describedby={err ? `${fieldId}-err` : undefined} onValueChange={(v) => setField(i, v)} />
          {(i === 0 || calcKind !== "trade" || i === 2) && <span className="suffix">{symbol}</span>}
        </span>
        {err && (
          <span className="field-error" id={`${fieldId}-err`} role="alert">
            {err}
          </span>
        )}
      </div>
    );
  };

  const kindChoices = (
    <div className="kinds" role="radiogroup" aria-label={t("Tipo")}>
      {kinds.map((k) => (
        <button key={k} type="button" role="radio" aria-checked={k === kind} className={`chip${k === kind ? " on" : ""}`} onClick={() => setKind(k)}>
          {t(kindLabel(k))}
        </button>
      ))}
    </div>
  );
  const labels = calcKind ? CALC_LABELS[calcKind] : null;
  const headLabel = kind === "Venta" ? t("Total a recibir") : labels ? t(labels[0]) : "";

  return (
    <Modal
      title={title}
      onClose={onClose}
      wide
      testId="tx-dialog"
      footer={
        <>
          {!editing && (
            <button type="button" className="btn" data-testid="open-transfer" disabled={!detail} onClick={() => setMode("transfer")}>
              {t("Traspaso")}
            </button>
          )}
          <CancelAnd cancel={t("Cancelar")} onCancel={onClose} label={editing ? t("Guardar cambios") : t("Guardar")} testId="tx-save" disabled={saving || (tried && invalid)} onClick={() => void save()} />
        </>
      }
    >
      <EnterForm onSubmit={() => void save()}>
        <FormError text={loadError} />
        <div className="row2">
          <WalletSelect label={t("Cartera")} value={chosen} wallets={wallets} disabled={editing} onChange={setChosen} />
          <label className="field">
            <span>{t("Fecha")}</span>
            <input type="date" value={date} max={todayIso()} onChange={(e) => e.target.value && setDate(e.target.value)} />
          </label>
        </div>

        {editing ? (
          kinds.length > 1 ? (
            <div className="field">
              {kindChoices}
              <p className="muted small">{t("El activo no se cambia: para moverlo a otro, elimina la transacción y créala de nuevo.")}</p>
            </div>
          ) : (
            <div className="field">
              <span className="chip on">{t(kindLabel(kind))}</span>
              <p className="muted small">{t("El tipo y el activo no se cambian: son lo que decide en qué lote entra esta transacción. Para convertirla en otra cosa, elimínala y créala de nuevo.")}</p>
            </div>
          )
        ) : (
          <div className="field">
            {kindChoices}
            <p className="muted small">{t(KIND_DESCRIPTIONS[kind] ?? "")}</p>
          </div>
        )}

        {!isCash && (
          <div className="row2">
            {editing ? (
              <div className="field">
                <span>{t("Código del activo")}</span>
                <span className="strong">{tx.ticker}</span>
              </div>
            ) : noCode ? (
              <div className="field">
                <span>{t("Código del activo")}</span>
                <span className="muted">{ticker}</span>
                <button type="button" className="link-btn small" onClick={() => setNoCode(false)}>
                  {t("Tiene código")}
                </button>
              </div>
            ) : (
              <div>
                <AssetPicker
                  label={t("Código del activo")}
                  value={asset}
                  choices={choices}
                  onChange={(v) => {
                    setAsset(v);
                    setPickedSymbol(undefined);
                  }}
                  onPick={(c) => {
                    setAsset(c.ticker);
                    setPickedSymbol(c.group === "catalog" ? c.symbol : undefined);
                  }}
                  onNoCode={() => setNoCode(true)}
                  error={shown("asset", asset)}
                  placeholder="AAPL, SAN.MC, IE00B4L5Y983…"
                />
                <button type="button" className="link-btn small" onClick={() => setNoCode(true)}>
                  {t("Sin código (piso, plan, obra de arte…)")}
                </button>
              </div>
            )}
            {!editing && (
              <label className="field">
                <span>{noCode ? t("Nombre activo") : t("Alias")}</span>
                <input value={assetName} placeholder={knownName || undefined} aria-invalid={noCode && !!shown("asset", assetName)} onChange={(e) => setAssetName(e.target.value)} />
                {noCode && shown("asset", assetName) && (
                  <span className="field-error" role="alert">
                    {shown("asset", assetName)}
                  </span>
                )}
              </label>
            )}
          </div>
        )}
        {!editing && heldElsewhere && !isCash && (
          <p className="note" data-testid="shared-price-note">
            {t("Ya tienes {ticker} en «{wallet}»: compartirán precio de mercado, con posiciones separadas.", { ticker, wallet: heldElsewhere.walletName })}
          </p>
        )}

        {calcKind && labels && (
          <div className="calc">
            {calcField(0, headLabel)}
            <div className="row3">
              {calcField(1, calcKind === "trade" && metal ? t("Onzas") : t(labels[1]), "f1", calcKind === "dividend" ? undefined : "0,0000")}
              {calcKind === "trade" && (
                <div className="field">
                  <label htmlFor="tx-fee">{t("Comisión")}</label>
                  <span className="suffixed">
                    <DecimalInput id="tx-fee" value={fee} placeholder="0" aria-invalid={!!shown("fee", fee)} onValueChange={setFee} />
                    <span className="suffix">{symbol}</span>
                  </span>
                  {shown("fee", fee) && (
                    <span className="field-error" role="alert">
                      {shown("fee", fee)}
                    </span>
                  )}
                </div>
              )}
              {calcField(2, calcKind === "dividend" ? t(labels[2]) : `${t(labels[2])}${noCode ? t(" · a mano") : ""}`, "f2", calcKind === "dividend" ? undefined : "0")}
            </div>
            <p className="formula muted small" data-testid="formula">
              {formula}
            </p>
            <p className="muted small">{t(CALC_HINTS[calcKind])}</p>
          </div>
        )}

        {entry === "split" && (
          <div className="row2">
            {(["Nuevas", "Por cada antigua"] as const).map((label, i) => (
              <label className="field" key={label}>
                <span>{t(label)}</span>
                <DecimalInput value={split[i]!} placeholder={i === 0 ? "2" : "1"} aria-invalid={!!shown(i === 0 ? "newer" : "older", split[i]!)} onValueChange={(v) => setSplit((s) => (i === 0 ? [v, s[1]] : [s[0], v]))} />
                {shown(i === 0 ? "newer" : "older", split[i]!) && (
                  <span className="field-error" role="alert">
                    {shown(i === 0 ? "newer" : "older", split[i]!)}
                  </span>
                )}
              </label>
            ))}
            <p className="note">
              <span className="strong">{t("Efecto")}: </span>
              {num(split[1]) > 0 ? t("×{r} participaciones · precio medio ÷ {r}", { r: formatNumber(num(split[0]) / num(split[1]), 4) }) : t("Indica el ratio del split")}
            </p>
          </div>
        )}

        {entry === "amount" && (
          <div className="row2">
            <label className="field">
              <span>{t("Importe")}</span>
              <span className="suffixed">
                <DecimalInput aria-label={t("Importe")} value={amount} placeholder="0" aria-invalid={!!shown("amount", amount)} onValueChange={setAmount} />
                <span className="suffix">{symbol}</span>
              </span>
              {shown("amount", amount) && (
                <span className="field-error" role="alert">
                  {shown("amount", amount)}
                </span>
              )}
            </label>
            <p className="note">
              <span className="strong">{kind === "Ingreso" ? t("Entra en la cartera") : kind === "Reintegro" ? t("Sale de la cartera") : t("Capital devuelto")}</span>
              {kind === "Ingreso" && <span className="muted"> · {t("Queda como saldo")}</span>}
              {kind === "Devolución capital" && <span className="muted"> · {t("Reduce el precio medio")}</span>}
            </p>
          </div>
        )}

        {kind === "Compra" && !editing && (
          <div className="row2">
            <label className="field">
              <span>{t("Años")}</span>
              <input
                inputMode="numeric"
                value={years}
                onChange={(e) => {
                  setYears(e.target.value);
                  const n = Number(e.target.value);
                  const until = lockUntil(date, n);
                  if (until) setLocked(until);
                }}
              />
            </label>
            <label className="field">
              <span>{t("Bloqueada para vender hasta")}</span>
              <input type="date" value={locked} onChange={(e) => setLocked(e.target.value)} />
            </label>
            <p className="muted small">{t("Opcional — planes de empleado con periodo de bloqueo. Los años calculan la fecha; editable a mano después.")}</p>
          </div>
        )}

        {!editing && (
          <label className="field">
            <span>{t("Notas")}</span>
            <textarea rows={2} value={notes} placeholder={t("Un comentario para recordar el porqué de esta operación")} onChange={(e) => setNotes(e.target.value)} />
          </label>
        )}
        <FormError text={saveError} />
      </EnterForm>
    </Modal>
  );
}
