// Export files and fault reports. The files are core/io's; the reports stay on the device.
#include <algorithm>

#include "core/api/answers.h"
#include "core/api/import_routes.h"
#include "core/api/request_fields.h"
#include "core/api/wallet_routes.h"
#include "core/common/clock.h"
#include "core/common/ids.h"
#include "core/common/records_json.h"
#include "core/db/db.h"
#include "core/io/export.h"
#include "core/io/text.h"

namespace corvena::api {
namespace {

// Longer messages and contexts are cut to these limits rather than refused.
constexpr size_t kMaxMessage = 4000;
constexpr size_t kMaxContext = 8000;

void exportRoute(Request& req, Answer& ans) {
  db::UserScope scope = db::userScope(req.userId);
  io::ExportInput in;
  in.language = textOf(field(req, "language")).value_or("es");
  in.today = today();
  const Json* ids = field(req, "walletIds");
  // No `walletIds`, or null, exports every wallet of the user, while an empty list selects none.
  if (!ids || ids->is_null()) {
    in.wallets = scope.wallets;
  } else {
    if (!ids->is_array()) return sendError(ans, 400, "walletIds debe ser una lista");
    for (const Json& id : *ids) {
      // Ids are looked up among the user's own wallets only. One that is unknown, someone else's
      // or not text refuses the whole export, so no partial file is produced.
      auto it = std::find_if(scope.wallets.begin(), scope.wallets.end(),
                             [&](const Wallet& w) { return id.is_string() && w.id == id.get<std::string>(); });
      if (it == scope.wallets.end()) return sendError(ans, 404, kNotFound);
      in.wallets.push_back(*it);
    }
  }
  // Carries the user's whole transaction list, including wallets that were not chosen. `scope.txs`
  // must not be read after the move.
  in.txs = std::move(scope.txs);
  Result<std::vector<io::ExportFile>> files = io::exportFiles(textOf(field(req, "format")).value_or(""), in);
  if (!files.ok()) return sendError(ans, 400, files.message());
  Json out = Json::array();
  for (const io::ExportFile& f : *files) {
    out.push_back({{"name", f.name}, {"type", f.type}, {"encoding", "utf-8"}, {"content", f.content}});
  }
  size_t count = 0;
  for (const Transaction& t : in.txs) {
    // Adds 1 for a transaction of a chosen wallet and 0 otherwise: with 3 in wallet A, 2 in B and
    // only A chosen, the count is 3.
    count += std::any_of(in.wallets.begin(), in.wallets.end(), [&](const Wallet& w) { return w.id == t.walletId; });
  }
  ans.json({{"files", out}, {"wallets", in.wallets.size()}, {"transactions", count}});
}

void listReports(Request& req, Answer& ans) { ans.json(toJsonArray(db::readReports(req.userId))); }

void createReport(Request& req, Answer& ans) {
  std::string kind = textOf(field(req, "kind")).value_or("");
  if (kind != "Fallo" && kind != "Sugerencia") return sendError(ans, 400, "Tipo de informe desconocido");
  std::string message = trim(textOf(field(req, "message")).value_or(""));
  if (message.empty()) return sendError(ans, 400, "Cuenta qué ha pasado antes de enviarlo");
  Report r;
  r.id = newUuid();
  r.userId = req.userId;
  r.kind = kind;
  // The message was trimmed before this cut, so leading blanks do not use up the limit.
  r.message = io::firstChars(message, kMaxMessage);
  if (const Json* context = field(req, "context"); context && !context->is_null()) {
    // The cut is made on the serialised text, so a long context may end halfway and need not parse
    // as JSON again.
    r.context = io::firstChars(context->dump(), kMaxContext);
  }
  r.createdAt = nowIso();
  db::createReport(r);
  ans.status(201).json(toJson(r));
}

void deleteReport(Request& req, Answer& ans) {
  // The user id goes along with the report id to limit the deletion to the caller's reports. The
  // answer is 204 without looking at whether one matched.
  db::deleteReport(req.params["id"], req.userId);
  ans.status(204).end();
}

}  // namespace

// Called from addImportRoutes, which registers these routes together with the import ones.
void addExportRoutes(RouteSet& set) {
  set.add("POST", "/api/export", exportRoute);
  set.add("GET", "/api/reports", listReports);
  set.add("POST", "/api/reports", createReport);
  set.add("DELETE", "/api/reports/:id", deleteReport);
}

}  // namespace corvena::api
