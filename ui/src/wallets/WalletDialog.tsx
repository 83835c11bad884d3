// The new and edit wallet dialogs with the holder picker.
import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { api, repo } from "../api/client";
import type { WalletSummary } from "../api/types";
import { notifyDataChanged } from "../store/dataChanged";
import { Icon, WALLET_ICON_KINDS } from "../shell/Icons";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { Confirm, Modal } from "./Modal";
import { CancelAnd, EnterForm, FormError } from "./parts";
import { holderChoices, ownerText, toggleHolder, walletHolders } from "./model";

export const WALLET_COLORS = ["#0078D4", "#F7931A", "#107C10", "#8247E5", "#C42B1C", "#9D5D00", "#005B9F", "#627EEA"];
const CURRENCY_CHOICES = ["€ EUR", "$ USD", "£ GBP"];
const ICON_CHOICES = ["valor", ...WALLET_ICON_KINDS.filter((k) => k !== "valor")];

interface Props {
  // The wallet being edited; none for a new one.
  wallet?: WalletSummary;
  onClose: () => void;
}

export function WalletDialog({ wallet, onClose }: Props) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const navigate = useNavigate();
  const editing = !!wallet;
  const [wallets, setWallets] = useState<WalletSummary[]>([]);
  const [savedHolders, setSavedHolders] = useState<string[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [name, setName] = useState(wallet?.name ?? "");
  const [currency, setCurrency] = useState(CURRENCY_CHOICES.find((c) => c.endsWith(wallet?.currency ?? "")) && wallet ? CURRENCY_CHOICES.find((c) => c.endsWith(wallet.currency))! : "€ EUR");
  const [holders, setHolders] = useState<string[]>(walletHolders(wallet));
  const [cash, setCash] = useState(!!wallet?.hasCash);
  const [color, setColor] = useState(wallet?.color ?? WALLET_COLORS[0]!);
  const [icon, setIcon] = useState(wallet?.iconType ?? "valor");
  const [emptyTried, setEmptyTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [newHolder, setNewHolder] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    let live = true;
    repo
      .listWallets()
      .then((list) => live && setWallets(list))
      .catch((e: unknown) => live && setLoadError(e instanceof Error ? e.message : String(e)));
    api
      .getSetting<{ list?: string[] }>("holders")
      .then((v) => live && setSavedHolders(Array.isArray(v?.list) ? v.list.filter((x): x is string => typeof x === "string") : []))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const taken = useMemo(() => new Set(wallets.filter((w) => w.id !== wallet?.id).map((w) => w.name.trim().toLowerCase())), [wallets, wallet?.id]);
  const trimmed = name.trim();
  const duplicate = trimmed !== "" && taken.has(trimmed.toLowerCase());
  const nameError = duplicate ? t("Ya existe una cartera con ese nombre") : emptyTried && trimmed === "" ? t("Ponle un nombre a la cartera") : null;
  const choices = holderChoices(savedHolders, wallets);

  const body = () => ({ name: trimmed, currency: currency.slice(currency.indexOf(" ") + 1), owner: ownerText(holders), cash, color, iconType: icon });

  const save = async () => {
    if (trimmed === "") {
      setEmptyTried(true);
      return;
    }
    if (duplicate) return;
    setSaving(true);
    setSaveError(null);
    try {
      if (editing) {
        await repo.updateWallet(wallet.id, body());
        toasts.show("success", t("Cambios guardados"));
        notifyDataChanged();
        onClose();
      } else {
        const created = await repo.createWallet(body());
        notifyDataChanged();
        onClose();
        navigate(`/wallet/${encodeURIComponent(created.id)}`);
      }
    } catch (e) {
      const text = e instanceof Error ? e.message : "";
      setSaveError(editing ? text || t("No se pudieron guardar los cambios") : `${t("No se pudo crear la cartera:")} ${text}`);
    } finally {
      setSaving(false);
    }
  };

  const addHolder = async () => {
    const n = newHolder.trim();
    if (!n) return;
    const list = [...savedHolders.filter((h) => h.toLowerCase() !== n.toLowerCase()), n];
    setSavedHolders(list);
    setHolders((h) => toggleHolder(h.filter((x) => x.toLowerCase() !== n.toLowerCase()), n));
    setNewHolder("");
    await api.putSetting("holders", { list }).catch(() => undefined);
  };

  const remove = async () => {
    if (!wallet) return;
    setDeleting(true);
    try {
      await repo.deleteWallet(wallet.id);
      toasts.show("success", t("Cartera eliminada"));
      notifyDataChanged();
      setConfirmDelete(false);
      onClose();
      navigate("/");
    } catch {
      toasts.show("error", t("No se pudo eliminar la cartera"));
      setDeleting(false);
    }
  };

  const holderNote =
    holders.length > 1
      ? t("Cartera compartida: cada titular declara la parte que le corresponde, a partes iguales.")
      : holders[0] === ""
        ? t("Marca otra persona o entidad jurídica solo si la cartera es suya (tu pareja, un hijo, una sociedad). Si la compartís, marca a los dos.")
        : t("Es de otra persona o entidad jurídica: no comparte cálculo fiscal con tus carteras.");

  return (
    <>
      <Modal
        title={editing ? t("Editar cartera") : t("Nueva cartera")}
        onClose={onClose}
        testId="wallet-dialog"
        footer={
          <>
            {editing && (
              <button type="button" className="btn danger-text" title={t("Eliminar esta cartera permanentemente")} onClick={() => setConfirmDelete(true)}>
                {t("Eliminar cartera")}
              </button>
            )}
            <CancelAnd cancel={t("Cancelar")} onCancel={onClose} label={editing ? t("Guardar cambios") : t("Crear cartera")} disabled={saving || (editing && (trimmed === "" || duplicate))} onClick={() => void save()} />
          </>
        }
      >
        <EnterForm onSubmit={() => void save()}>
          <FormError text={loadError} />
          <label className="field">
            <span>{t("Nombre")}</span>
            <input
              value={name}
              placeholder={editing ? undefined : t("Ej: Acciones EU, Cripto, Fondos…")}
              aria-invalid={!!nameError}
              aria-describedby={nameError ? "wallet-name-error" : undefined}
              onChange={(e) => setName(e.target.value)}
            />
            {nameError && (
              <span id="wallet-name-error" className="field-error" role="alert">
                {nameError}
              </span>
            )}
          </label>
          <label className="field">
            <span>{t("Moneda")}</span>
            <select value={currency} onChange={(e) => setCurrency(e.target.value)}>
              {CURRENCY_CHOICES.map((c) => (
                <option key={c}>{c}</option>
              ))}
            </select>
          </label>
          <fieldset className="field">
            <legend>{t("Titular")}</legend>
            <div className="chips" data-testid="holder-picker">
              {choices.map((h) => {
                const on = holders.some((x) => x.toLowerCase() === h.toLowerCase());
                return (
                  <button key={h || "@"} type="button" className={`chip${on ? " on" : ""}`} aria-pressed={on} onClick={() => setHolders((list) => toggleHolder(list, h))}>
                    {h === "" ? t("Tú") : h}
                  </button>
                );
              })}
            </div>
            <div className="inline">
              <input aria-label={t("Añadir titular")} placeholder={t("Añadir titular")} value={newHolder} onChange={(e) => setNewHolder(e.target.value)} onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), void addHolder())} />
              <button type="button" className="btn small" disabled={!newHolder.trim()} onClick={addHolder}>
                {t("Añadir titular")}
              </button>
            </div>
            <p className="muted small">{holderNote}</p>
          </fieldset>
          <label className="field check">
            <input type="checkbox" checked={cash} onChange={(e) => setCash(e.target.checked)} />
            <span>{t("Esta cartera lleva efectivo")}</span>
          </label>
          <p className="muted small">{t("Comprar gasta saldo y vender lo llena, así que el dinero de una venta se queda dentro hasta que registres un reintegro. Enciéndelo si dejas dinero parado en el bróker.")}</p>
          <fieldset className="field">
            <legend>{t("Color identificativo")}</legend>
            <div className="swatches">
              {WALLET_COLORS.map((c) => (
                <button key={c} type="button" className={`swatch${c === color ? " on" : ""}`} style={{ background: c }} aria-label={c} aria-pressed={c === color} onClick={() => setColor(c)} />
              ))}
            </div>
          </fieldset>
          <fieldset className="field">
            <legend>{t("Icono")}</legend>
            <div className="swatches">
              {ICON_CHOICES.map((k) => (
                <button key={k} type="button" className={`icon-choice${k === icon ? " on" : ""}`} aria-label={k} aria-pressed={k === icon} onClick={() => setIcon(k)} style={{ color }}>
                  <Icon name={k} />
                </button>
              ))}
            </div>
          </fieldset>
          <FormError text={saveError} />
        </EnterForm>
      </Modal>
      {confirmDelete && wallet && (
        <Confirm
          title={t("Eliminar cartera")}
          text={`${t("¿Seguro que quieres eliminar")} «${wallet.name}»?`}
          detail={t("Se eliminarán todas sus transacciones y datos. Esta acción no se puede deshacer.")}
          yes={t("Eliminar cartera")}
          busy={deleting ? t("Eliminando…") : null}
          onYes={remove}
          onClose={() => setConfirmDelete(false)}
        />
      )}
    </>
  );
}
