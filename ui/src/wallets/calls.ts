// The Local API requests of the wallet screens and dialogs beyond the shared repository.
import { call } from "../api/client";
import type { NewTransaction, TransferEdit, TransferNew, TxPatch } from "../api/types";
import { reloadLogos } from "../market/assetInfo";
import { notifyDataChanged } from "../store/dataChanged";

export const calls = {
  refreshWalletPrices: (id: string) => call("POST /api/wallets/:id/prices/refresh", { params: { id } }),
  addTransaction: (id: string, tx: NewTransaction) => call("POST /api/wallets/:id/transactions", { params: { id }, body: tx }),
  updateTransaction: (id: string, txId: string, body: TxPatch) => call("PUT /api/wallets/:id/transactions/:txId", { params: { id, txId }, body }),
  deleteTransaction: (id: string, txId: string) => call("DELETE /api/wallets/:id/transactions/:txId", { params: { id, txId } }),
  deletePosition: (id: string, ticker: string) => call("DELETE /api/wallets/:id/positions/:ticker", { params: { id, ticker } }),
  renamePosition: (id: string, ticker: string, newTicker: string) => call("POST /api/wallets/:id/positions/:ticker/rename", { params: { id, ticker }, body: { newTicker } }),
  movePosition: (id: string, ticker: string, targetWalletId: string) => call("POST /api/wallets/:id/positions/:ticker/move", { params: { id, ticker }, body: { targetWalletId } }),
  transfer: (id: string, ticker: string, body: TransferNew) => call("POST /api/wallets/:id/positions/:ticker/transfer", { params: { id, ticker }, body }),
  getTransfer: (id: string, transferId: string) => call("GET /api/wallets/:id/transfers/:transferId", { params: { id, transferId } }),
  updateTransfer: (id: string, transferId: string, body: TransferEdit) => call("PUT /api/wallets/:id/transfers/:transferId", { params: { id, transferId }, body }),
  setOverride: (id: string, ticker: string, change: Record<string, unknown>) => call("POST /api/wallets/:id/overrides/:ticker", { params: { id, ticker }, body: change }),
  // The close on or before a date, or null when the ticker has none.
  close: (ticker: string, date: string) => call("GET /api/prices/:ticker/close", { params: { ticker }, query: { date } }).then((a) => (a && typeof a.close === "number" ? a : null), () => null),
  saveManualPrice: (ticker: string, date: string, close: number) => call("POST /api/prices/:ticker/manual", { params: { ticker }, body: { close, date } }),
  deletePriceRow: (ticker: string, date: string) => call("DELETE /api/prices/:ticker/rows/:date", { params: { ticker, date } }),
  // The catalogue's hints for an asset just entered (type, sector, logo identifier).
  // A logo it downloaded reaches every avatar at once.
  applyCatalog: (walletId: string, ticker: string, symbol?: string) =>
    call("POST /api/catalog/apply", { body: symbol ? { walletId, ticker, symbol } : { walletId, ticker } }).then((a) => {
      if (a && typeof a === "object" && (a as { logoDownloaded?: unknown }).logoDownloaded) void reloadLogos();
      return a;
    }),
  prices: (ticker: string) => call("GET /api/prices/:ticker", { params: { ticker } }),
  refreshTicker: (ticker: string) => call("POST /api/prices/:ticker/refresh", { params: { ticker } }),
  // Downloads one ticker's logo even when the stored one is current.
  refreshLogos: (tickers: string[]) => call("POST /api/logos/refresh", { body: { tickers } }),
  deleteLogo: (ticker: string) => call("DELETE /api/logos/:ticker", { params: { ticker } }),
};

// After a save: when the ticker has no stored prices, or the date lies outside the stored ones,
// its prices are refreshed and the screens reload.
export async function ensureHistory(ticker: string, date: string): Promise<void> {
  try {
    const rows = await calls.prices(ticker);
    const dates = rows.map((r) => r.date).sort();
    if (dates.length > 0 && date >= dates[0]! && date <= dates[dates.length - 1]!) return;
    await calls.refreshTicker(ticker);
    notifyDataChanged();
  } catch {
    // the price source is out of reach: the position keeps what it has
  }
}
