// The records of every Local API route the interface calls, keyed exactly as the core's route
// table keys them ("METHOD /api/path/:param"): what each answers, and its query and body. The
// path parameters follow from the key. A test of the core checks that every key here is a route
// of its table.
import type {
  Account, ActivityRow, AssetOverrides, CatalogHit, Dashboard, FxAnswer, LogoData, LogoRefresh, NewTransaction, NewWallet, PriceRow, PriceSourceStatus,
  RefreshAnswer, SearchIndex, SectorLabel, SectorWeight, TickerSpan, TickerType, TransferAnswer, TransferEdit, TransferNew, TxPatch, TypeLabels,
  WalletDetail, WalletSummary,
} from "./types";
import type { LotPosition, Plan, PlanQuery, StrategyComparison, TaxPage, TaxRegime, TaxScopeQuery } from "./taxTypes";
import type { PickerAnswer, PickerEntry } from "./types";

type AsOf = { asOf?: string };

export interface Routes {
  "GET /api/me": { answer: { username: string } };
  "GET /api/status": { answer: { saved: boolean; saveError: string | null } };
  "GET /api/account": { answer: Account };
  "GET /api/activity": { answer: ActivityRow[]; query: AsOf };
  "GET /api/search": { answer: SearchIndex };
  "GET /api/dashboard": { answer: Dashboard; query: AsOf };
  "GET /api/fx": { answer: FxAnswer };
  "GET /api/lots": { answer: LotPosition[] };
  "GET /api/tax/regimes": { answer: TaxRegime[] };
  "GET /api/tax/page": { answer: TaxPage; query: TaxScopeQuery };
  "GET /api/tax/plan": { answer: Plan; query: TaxScopeQuery & PlanQuery };
  "GET /api/tax/scenarios": { answer: StrategyComparison; query: TaxScopeQuery & PlanQuery };
  "GET /api/settings/:key": { answer: { value: unknown } };
  "PUT /api/settings/:key": { answer: void; body: { value: unknown } };
  "PUT /api/price-source": { answer: PriceSourceStatus; body: { source: string; apiKey?: string } };
  "POST /api/prices/refresh-all": { answer: RefreshAnswer; query: { auto?: "1" } };
  "POST /api/prices/refresh-missing": { answer: RefreshAnswer };
  "POST /api/prices/:ticker/refresh": { answer: TickerSpan };
  "GET /api/prices/:ticker": { answer: PriceRow[] };
  // `saved`: only the tickers whose logo identifier the user saved (the start-up refresh).
  "POST /api/logos/refresh": { answer: LogoRefresh; body: { tickers?: string[]; saved?: boolean } };
  "GET /api/logos/data": { answer: LogoData[] };
  "DELETE /api/logos/:ticker": { answer: void };
  "GET /api/assets/types": { answer: Record<string, TickerType> };
  "POST /api/assets/:ticker/type": { answer: void; body: { type: string | null } };
  "GET /api/assets/type-labels": { answer: TypeLabels };
  "GET /api/prices/:ticker/sectors": { answer: { ticker: string; sectors: SectorWeight[] } };
  "GET /api/sectors/labels": { answer: SectorLabel[] };
  "GET /api/wallets": { answer: WalletSummary[]; query: AsOf };
  "POST /api/wallets": { answer: WalletSummary; body: NewWallet };
  "GET /api/wallets/:id": { answer: WalletDetail; query: AsOf & { native?: "1" } };
  "PATCH /api/wallets/:id": { answer: WalletSummary; body: Partial<NewWallet> };
  "DELETE /api/wallets/:id": { answer: void };
  "GET /api/wallets/:id/transactions": { answer: unknown };
  "POST /api/wallets/:id/transactions": { answer: unknown; body: NewTransaction };
  "PUT /api/wallets/:id/transactions/:txId": { answer: unknown; body: TxPatch };
  "DELETE /api/wallets/:id/transactions/:txId": { answer: void };
  "DELETE /api/wallets/:id/positions/:ticker": { answer: void };
  "POST /api/wallets/:id/positions/:ticker/rename": { answer: void; body: { newTicker: string } };
  "POST /api/wallets/:id/positions/:ticker/move": { answer: void; body: { targetWalletId: string } };
  "POST /api/wallets/:id/positions/:ticker/transfer": { answer: unknown; body: TransferNew };
  "GET /api/wallets/:id/transfers/:transferId": { answer: TransferAnswer };
  "PUT /api/wallets/:id/transfers/:transferId": { answer: unknown; body: TransferEdit };
  "GET /api/prices/:ticker/close": { answer: { ticker: string; date: string; close: number }; query: { date: string } };
  "POST /api/prices/:ticker/manual": { answer: { ticker: string; date: string; close: number }; body: { close: number; date: string } };
  "DELETE /api/prices/:ticker/rows/:date": { answer: void };
  "POST /api/wallets/:id/prices/refresh": { answer: RefreshAnswer };
  "GET /api/catalog/search": { answer: CatalogHit[]; query: { q: string; limit?: string } };
  "POST /api/catalog/picker": { answer: PickerAnswer; body: { text: string; entries?: PickerEntry[]; online?: boolean } };
  "GET /api/prices/resolve/:isin": { answer: { isin: string; ticker: string } };
  "POST /api/catalog/apply": { answer: unknown; body: { walletId: string; ticker: string; symbol?: string } };
  "GET /api/wallets/:id/overrides": { answer: AssetOverrides };
  "POST /api/wallets/:id/overrides/:ticker": { answer: unknown; body: Record<string, unknown> };
}

export type RouteKey = keyof Routes;
export type Answer<K extends RouteKey> = Routes[K]["answer"];

// The parameter names of a path pattern: "/api/wallets/:id/overrides/:ticker" → "id" | "ticker".
type ParamNames<P extends string> = P extends `${string}/:${infer Name}/${infer Rest}`
  ? Name | ParamNames<`/${Rest}`>
  : P extends `${string}/:${infer Name}`
    ? Name
    : never;

type ParamArgs<K extends RouteKey> = [ParamNames<K>] extends [never] ? unknown : { params: Record<ParamNames<K>, string> };
type QueryArgs<K extends RouteKey> = Routes[K] extends { query: infer Q } ? { query?: Q } : unknown;
type BodyArgs<K extends RouteKey> = Routes[K] extends { body: infer B } ? { body: B } : unknown;
export type RouteArgs<K extends RouteKey> = ParamArgs<K> & QueryArgs<K> & BodyArgs<K>;

// Writes whose failure text is made of the method, the path and the status alone (the body is
// not read): a transaction's, a transfer's and a setting's PUT.
export const STATUS_ONLY_WRITES: ReadonlySet<string> = new Set([
  "PUT /api/settings/:key",
  "PUT /api/wallets/:id/transactions/:txId",
  "PUT /api/wallets/:id/transfers/:transferId",
]);

// Posts that only read (their body is too large for a query): a success leaves the response
// cache as it is.
export const READ_ONLY_POSTS: ReadonlySet<string> = new Set(["POST /api/catalog/picker"]);
