// The import route: the body's fields in, the import engine's plan out, and the plan written in
// one change of the database (wallets, the whole transaction list and price rows together)
// only when every check has passed.
#include "core/api/answers.h"
#include "core/api/import_routes.h"
#include "core/api/request_fields.h"
#include "core/api/route_table.h"
#include "core/common/clock.h"
#include "core/db/db.h"
#include "core/io/import_engine.h"

namespace corvena::api {
namespace {

void writePlan(const io::ImportPlan& plan) {
  db::writeTogether([&] {
    if (!plan.newWallets.empty()) {
      std::vector<Wallet> wallets = db::readWallets();
      wallets.insert(wallets.end(), plan.newWallets.begin(), plan.newWallets.end());
      db::writeWallets(wallets);
    }
    if (!plan.newTxs.empty() || !plan.changedTxs.empty()) {
      db::writeTransactions(io::withPlan(db::readTransactions(), plan));
    }
    for (const auto& [ticker, rows] : plan.newPrices) db::mergePrices(ticker, rows);
  });
}

void upload(Request& req, Answer& ans) {
  io::UploadRequest in;
  in.csv = textOf(field(req, "csv"));
  in.walletId = textOf(field(req, "walletId"));
  if (in.walletId && in.walletId->empty()) in.walletId.reset();
  in.ticker = textOf(field(req, "ticker"));
  in.notes = textOf(field(req, "notes"));
  in.preview = truthy(field(req, "preview"));
  in.userId = req.userId;
  in.today = today();
  db::UserScope scope = db::userScope(req.userId);
  io::StoredState state{std::move(scope.wallets), std::move(scope.txs),
                        [](const std::string& ticker) { return db::readPrices(ticker); }};
  io::ImportPlan plan = io::planUpload(in, state);
  if (plan.status == 200 && plan.writes()) writePlan(plan);
  // Every refusal and reading error carries its code next to the text, as every error answer does.
  if (plan.answer.contains("error")) plan.answer["code"] = errorBody(plan.answer["error"].get<std::string>())["code"];
  ans.status(plan.status).json(plan.answer);
}

}  // namespace

void addImportRoutes(RouteSet& set) {
  set.add("POST", "/api/import/upload", upload);
  addImportMappingRoutes(set);
  addExportRoutes(set);
}

}  // namespace corvena::api
