// A wallet's transactions: list, add, edit (only within the kind's group, never one leg of a
// transfer) and delete (a transfer leg takes its partner with it).
#include <algorithm>
#include <cmath>

#include "core/api/answers.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/common/ids.h"
#include "core/common/money.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/engine/kinds.h"

namespace corvena::api {
namespace {

constexpr const char* kNotNumbers = "Cantidad, precio y comisión deben ser números";
constexpr const char* kWithholdingNotNumber = "La retención debe ser un número";

// An optional text field: absent or null gives nothing; a value of another type is a problem.
bool readOptionalText(const Request& req, const char* name, std::optional<std::string>& out) {
  const Json* v = field(req, name);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// Answers newest first; the stable sort keeps rows of the same date in their stored order.
void listTransactions(Request& req, Answer& ans) {
  const std::string& id = req.params["id"];
  std::vector<Transaction> txs = db::readTransactions();
  std::erase_if(txs, [&](const Transaction& t) { return t.walletId != id; });
  std::stable_sort(txs.begin(), txs.end(), [](const Transaction& a, const Transaction& b) { return a.date > b.date; });
  ans.json(toJsonArray(txs));
}

// Every check runs before the row is built, so a refused request writes nothing. The stored
// quantity and total come from engine::storedAmounts, not straight from the body, and the answer
// is the row as stored.
void addTransaction(Request& req, Answer& ans) {
  const std::string type = textOf(field(req, "type")).value_or("");
  // A cash kind takes kCashTicker whatever ticker was sent; for other kinds the text is trimmed
  // and put in upper case, so that one asset does not end up under two spellings.
  const std::string ticker =
      engine::isCashKind(type) ? kCashTicker : upper(trim(textOf(field(req, "ticker")).value_or("")));
  if (ticker.empty()) return sendError(ans, 400, "Se requiere activo");
  const double qty = numberOf(field(req, "qty"));
  const double price = numberOf(field(req, "price"));
  const double commission = numberOr(field(req, "commission"), 0);
  // Finiteness is a step of its own ahead of the limits, because ordered comparisons with NaN are
  // false.
  if (!std::isfinite(qty) || !std::isfinite(price) || !std::isfinite(commission)) {
    return sendError(ans, 400, kNotNumbers);
  }
  // The product is checked as well: a quantity and a price that each pass can still multiply to an
  // amount that does not.
  if (!withinAmountLimit({qty, price, commission, qty * price})) return sendError(ans, 400, kAmountOutOfRange);
  // A row this table cannot hold is refused before anything is written.
  if (auto problem = dateProblem(field(req, "date"), "date")) return sendError(ans, 400, *problem);
  if (type.empty()) return sendError(ans, 400, "Se requiere type");
  if (!engine::isKnownKind(type)) return sendError(ans, 400, "Tipo de transacción desconocido: " + type);
  std::optional<double> withholding;
  // A withholding that was sent must be a valid number even for a kind that carries none. It is
  // kept only for a withholding kind and above zero, so 0 is stored as no withholding.
  if (const Json* w = field(req, "withholding"); w && !w->is_null()) {
    double v = numberOf(w);
    if (!std::isfinite(v)) return sendError(ans, 400, kWithholdingNotNumber);
    if (!withinAmountLimit(v)) return sendError(ans, 400, kAmountOutOfRange);
    if (engine::isWithholdingKind(type) && v > 0) withholding = v;
  }
  std::optional<std::string> notes, lockedUntil;
  if (!readOptionalText(req, "notes", notes)) return sendError(ans, 400, "notes debe ser un texto");
  if (!readOptionalText(req, "lockedUntil", lockedUntil)) return sendError(ans, 400, "lockedUntil debe ser un texto");
  // An empty text means no lock date, so it is cleared here before the date check could refuse it.
  if (lockedUntil && lockedUntil->empty()) lockedUntil.reset();
  if (lockedUntil) {
    if (auto problem = dateProblem(field(req, "lockedUntil"), "lockedUntil")) return sendError(ans, 400, *problem);
  }

  engine::StoredAmounts amounts = engine::storedAmounts(type, qty, price, commission);
  Transaction t;
  t.id = newId();
  t.walletId = req.params["id"];
  // The dereference relies on the dateProblem check above having refused a request without a text
  // date.
  t.date = *textOf(field(req, "date"));
  t.type = type;
  t.ticker = ticker;
  t.qty = amounts.qty;
  t.price = price;
  t.commission = commission;
  t.total = amounts.total;
  t.withholding = withholding;
  t.notes = notes;
  t.lockedUntil = lockedUntil;
  db::addTransactionRow(t);
  ans.status(201).json(toJson(t));
}

// Changes a copy of the stored row field by field and writes it once at the end, so an error on
// the way leaves the stored row as it was. Amounts that are not sent keep their stored values, and
// the total is worked out again from the merged result.
void editTransaction(Request& req, Answer& ans) {
  const std::string& walletId = req.params["id"];
  const std::string& txId = req.params["txId"];
  std::optional<Transaction> found = db::readTransaction(txId);
  // A row of another wallet gets the same answer as an unknown id.
  if (!found || found->walletId != walletId) return sendError(ans, 404, "Transacción no encontrada");
  // Changing one leg alone would put the pair out of step; editTransfer changes both together.
  if (found->transferId) {
    return sendError(ans, 409, "Una pata de un traspaso no se edita suelta: edita el traspaso entero");
  }
  Transaction t = *found;
  if (const Json* v = field(req, "type")) {
    auto type = textOf(v);
    // Sending the current type again counts as no change and skips the group check.
    if (!type || *type != t.type) {
      if (!type || !engine::sameKindGroup(t.type, *type))
        return sendError(ans, 400, "Ese tipo no se puede cambiar por este");
      t.type = *type;
      // The new kind may not carry a withholding, and a value left from the old kind must not stay
      // on the row.
      if (!engine::isWithholdingKind(t.type)) t.withholding.reset();
    }
  }
  if (present(req, "date")) {
    if (auto problem = dateProblem(field(req, "date"), "date")) return sendError(ans, 400, *problem);
    t.date = *textOf(field(req, "date"));
  }
  // A money-only kind keeps its amount in `total` (its stored qty is 0): an edit that does not
  // send the amount keeps it.
  double qty = engine::isMoneyOnlyKind(t.type) ? t.total : t.qty;
  if (present(req, "qty")) qty = numberOf(field(req, "qty"));
  if (present(req, "price")) t.price = numberOf(field(req, "price"));
  if (present(req, "commission")) t.commission = numberOf(field(req, "commission"));
  // Checked after merging, so stored values that were not sent are covered too.
  if (!std::isfinite(qty) || !std::isfinite(t.price) || !std::isfinite(t.commission)) {
    return sendError(ans, 400, kNotNumbers);
  }
  // A new quantity is multiplied by the kept price here, so an edit of one field can still be
  // refused for the amount it leads to.
  if (!withinAmountLimit({qty, t.price, t.commission, qty * t.price})) return sendError(ans, 400, kAmountOutOfRange);
  // Looks at the type after any change above. An absent field keeps the stored withholding, while
  // an explicit null, zero or a negative number removes it.
  if (const Json* w = field(req, "withholding"); w && engine::isWithholdingKind(t.type)) {
    double v = w->is_null() ? 0 : numberOf(w);
    if (!std::isfinite(v)) return sendError(ans, 400, kWithholdingNotNumber);
    if (!withinAmountLimit(v)) return sendError(ans, 400, kAmountOutOfRange);
    t.withholding = v > 0 ? std::optional<double>(v) : std::nullopt;
  }
  // Runs on every edit, even one of the date alone, so that quantity and total always follow the
  // row's final type and amounts.
  engine::StoredAmounts amounts = engine::storedAmounts(t.type, qty, t.price, t.commission);
  t.qty = amounts.qty;
  t.total = amounts.total;
  db::replaceTransactionRow(t);
  ans.json(toJson(t));
}

// Answers 204 whether or not a row was deleted, so repeating the request does no harm; a row of
// another wallet is left alone.
void deleteTransaction(Request& req, Answer& ans) {
  const std::string& walletId = req.params["id"];
  const std::string& txId = req.params["txId"];
  std::optional<Transaction> found = db::readTransaction(txId);
  if (found && found->walletId == walletId) {
    // A transfer leg takes its partner with it.
    db::deleteTransactionRows(found->transferId ? db::transferLegIds(*found->transferId)
                                                : std::vector<std::string>{found->id});
  }
  ans.status(204).end();
}

}  // namespace

void addTransactionRoutes(RouteSet& set) {
  set.add("GET", "/api/wallets/:id/transactions", listTransactions);
  set.add("POST", "/api/wallets/:id/transactions", addTransaction);
  set.add("PUT", "/api/wallets/:id/transactions/:txId", editTransaction);
  set.add("DELETE", "/api/wallets/:id/transactions/:txId", deleteTransaction);
}

}  // namespace corvena::api
