// The page of one transaction: its figures by kind, edit and delete (a transfer leg edits and
// undoes the whole transfer). `?edit=1` opens the edit dialog at once.
import { useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { api, repo } from "../api/client";
import { formatDate, formatNumber, formatQuantity } from "../format/format";
import { useMoney, WalletMoneyProvider } from "../shell/Money";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { notifyDataChanged } from "../store/dataChanged";
import { useApi } from "../api/useApi";
import { AssetAvatar } from "./AssetAvatar";
import { calls } from "./calls";
import { entryOf, kindLabel } from "./kinds";
import { Confirm } from "./Modal";
import { TransferForm } from "./TransferForm";
import { TxDialog } from "./TxDialog";
import { useWalletDetail } from "./WalletPage";
import "./wallets.css";

export function TxPage() {
  const { id = "" } = useParams();
  const loaded = useWalletDetail(id);
  return (
    <WalletMoneyProvider currency={loaded.detail.data?.currency ?? "EUR"}>
      <TxBody id={id} loaded={loaded} />
    </WalletMoneyProvider>
  );
}

function TxBody({ id, loaded }: { id: string; loaded: ReturnType<typeof useWalletDetail> }) {
  const { txId = "" } = useParams();
  const [search, setSearch] = useSearchParams();
  const { t } = usePrefs();
  const money = useMoney();
  const toasts = useToasts();
  const navigate = useNavigate();
  const { detail: state, overrides } = loaded;
  const wallets = useApi("wallets:list", () => repo.listWallets());
  const index = useApi("search", () => api.search());
  const [confirm, setConfirm] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const editing = search.get("edit") === "1";
  const setEditing = (on: boolean) => setSearch(on ? { edit: "1" } : {}, { replace: true });
  const detail = state.data;

  if (!detail) {
    return state.error ? (
      <div className="screen" data-testid="tx-screen">
        <div className="card empty">
          <p>{t("No se pudo cargar la transacción")}</p>
          <button type="button" className="btn" onClick={state.reload}>
            {t("Reintentar")}
          </button>
        </div>
      </div>
    ) : (
      <div className="screen loading" data-testid="tx-screen">
        <span className="spinner" />
      </div>
    );
  }
  const tx = detail.transactions?.find((x) => x.id === txId);
  const back = () => navigate(`/wallet/${encodeURIComponent(id)}`);
  if (!tx) {
    return (
      <div className="screen" data-testid="tx-screen">
        <button type="button" className="link-btn back-link" onClick={back}>
          ← {detail.name}
        </button>
        <div className="card empty">
          <p>{t("Esta transacción ya no existe.")}</p>
        </div>
      </div>
    );
  }
  const leg = !!tx.transferId;
  const entry = entryOf(tx.type);
  const cash = tx.ticker === "EFECTIVO";
  const assetName = cash ? t("Efectivo") : overrides.data?.[tx.ticker]?.alias || detail.positions?.find((p) => p.ticker === tx.ticker)?.name || tx.ticker;
  const rows: [string, string][] = [];
  if (entry === "trade" || entry === "reinvest" || leg) {
    rows.push([t("Cantidad"), formatQuantity(tx.qty)], [t("Precio unidad"), money.price(tx.price)], [t("Comisión"), money.money(tx.commission, 2)]);
  } else if (entry === "dividend") {
    rows.push([t("Importe bruto"), money.money(tx.total + (tx.withholding ?? 0), 2)], [t("Retención"), money.money(tx.withholding ?? 0, 2)]);
  } else if (entry === "split") {
    rows.push([t("Factor"), `×${formatNumber(tx.qty, 4)}`]);
  } else {
    rows.push([t("Importe"), money.money(tx.total, 2)]);
  }

  const remove = async () => {
    setDeleting(true);
    try {
      await calls.deleteTransaction(id, tx.id);
      toasts.show("success", leg ? t("Traspaso deshecho") : t("Transacción eliminada"));
      notifyDataChanged();
      setConfirm(false);
      back();
    } catch {
      toasts.show("error", t("No se pudo eliminar la transacción"));
      setDeleting(false);
    }
  };

  return (
    <div className="screen" data-testid="tx-screen">
      <button type="button" className="link-btn back-link" onClick={back}>
        ← {detail.name}
      </button>
      <header className="screen-header">
        {!cash && <AssetAvatar ticker={tx.ticker} color={overrides.data?.[tx.ticker]?.color ?? detail.positions?.find((p) => p.ticker === tx.ticker)?.color} letter={overrides.data?.[tx.ticker]?.letter} size={40} />}
        <div className="title-block">
          <h1>{t(kindLabel(tx.type))}</h1>
          <span className="muted">
            {formatDate(tx.date)} · {assetName}
          </span>
        </div>
        <span className="spacer" />
        <button type="button" className="btn" data-testid="tx-edit" onClick={() => setEditing(true)}>
          {t("Editar")}
        </button>
        <button type="button" className="btn danger-text" data-testid="tx-delete" onClick={() => setConfirm(true)}>
          {t("Eliminar")}
        </button>
      </header>
      <section className="card">
        <dl className="facts" data-testid="tx-facts">
          {rows.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
          <div>
            <dt>{t("Total")}</dt>
            <dd className="strong" data-testid="tx-total">
              {money.money(tx.total, 2)}
            </dd>
          </div>
          {tx.notes && (
            <div>
              <dt>{t("Notas")}</dt>
              <dd>{tx.notes}</dd>
            </div>
          )}
        </dl>
      </section>
      {editing &&
        (leg ? (
          <TransferForm walletId={id} ticker={tx.ticker} wallets={wallets.data ?? []} index={index.data ?? null} detail={detail} transferId={tx.transferId} onClose={() => setEditing(false)} />
        ) : (
          <TxDialog tx={tx} onClose={() => setEditing(false)} />
        ))}
      {confirm && (
        <Confirm
          title={leg ? t("Deshacer el traspaso") : t("Eliminar transacción")}
          text={`${t(kindLabel(tx.type))} · ${formatDate(tx.date)} · ${money.money(tx.total, 2)}.`}
          detail={leg ? t("Es una de las dos patas de un traspaso. Eliminarla deshace el traspaso completo: la salida y la entrada.") : t("Se recalcula la cartera y no se puede deshacer.")}
          yes={leg ? t("Deshacer el traspaso") : t("Eliminar transacción")}
          busy={deleting ? t("Eliminando…") : null}
          onYes={remove}
          onClose={() => setConfirm(false)}
        />
      )}
    </div>
  );
}
