/*
 * Works out what an upload would change and what to answer, without writing anything itself.
 * planUpload detects the format, settles the wallet questions and hands over to one planner per
 * format; each reads the file, drops what is already stored by comparing keys or dates, and fills
 * an ImportPlan with the JSON answer and the rows to write. QIF and Yahoo uploads share
 * finishTrades, which pairs and checks transfers once duplicates are gone. A preview gets its
 * counts the same way but leaves the lists to write empty. withPlan lays a plan's transactions
 * over a list.
 */
#include "core/io/import_engine.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/common/ids.h"
#include "core/common/records_json.h"
#include "core/engine/kinds.h"
#include "core/io/formats.h"
#include "core/io/text.h"
#include "core/io/transfers.h"

namespace corvena::io {
namespace {

constexpr const char* kQifNote = "Importado desde Money/Quicken (QIF)";
constexpr const char* kYahooNote = "Importado desde Yahoo Finance";
constexpr size_t kMaxNoteChars = 200;

ImportPlan refused(int status, const std::string& error, std::optional<Format> format = std::nullopt) {
  ImportPlan plan;
  plan.status = status;
  plan.answer = {{"error", error}};
  if (format) plan.answer["format"] = formatId(*format);
  return plan;
}

// The status keeps its default, unlike in refused: the request was acceptable and only the file
// gave nothing. A null issues pointer leaves that key out of the answer.
ImportPlan nothingUsable(Format format, const std::string& error, const std::vector<ImportIssue>* issues) {
  ImportPlan plan;
  plan.answer = {{"format", formatId(format)}, {"imported", 0}, {"skipped", 0}, {"error", error}};
  if (issues) plan.answer["issues"] = issuesJson(*issues);
  return plan;
}

// Keeps neighbouring fields of a key apart, so that AB with C cannot equal A with BC. It is a
// string because adding a char to a literal would move a pointer instead of joining text.
std::string sep() { return std::string(1, '\x1f'); }

// The duplicate key of the QIF and Yahoo rules: transfers by kind, ticker, date and quantity;
// every other kind by ticker, date, quantity and price.
std::string tradeKey(const Transaction& t) {
  // The leading T or K keeps the two key shapes from matching each other. The wallet is not part
  // of the key, so the callers choose which stored transactions to compare.
  if (engine::isTransferKind(t.type))
    return "T" + sep() + t.type + sep() + t.ticker + sep() + t.date + sep() + numberText(t.qty);
  return "K" + sep() + t.ticker + sep() + t.date + sep() + numberText(t.qty) + sep() + numberText(t.price);
}

// Stricter than tradeKey: wallet and kind count too, so equal trades in two wallets are different
// entries.
std::string ownKey(const std::string& walletId, const Transaction& t) {
  return walletId + sep() + t.ticker + sep() + t.date + sep() + t.type + sep() + numberText(t.qty) + sep() +
         numberText(t.price);
}

std::map<std::string, std::string> walletNames(const std::vector<Wallet>& wallets,
                                               const std::vector<Wallet>& extra = {}) {
  std::map<std::string, std::string> names;
  for (const Wallet& w : wallets) names[w.id] = w.name;
  for (const Wallet& w : extra) names[w.id] = w.name;
  return names;
}

Json tickersJson(const std::vector<Transaction>& txs) {
  Json out = Json::array();
  std::unordered_set<std::string> seen;
  for (const Transaction& t : txs) {
    if (seen.insert(t.ticker).second) out.push_back(t.ticker);
  }
  return out;
}

std::string joined(const Json& texts) {
  std::string out;
  for (const Json& t : texts) out += (out.empty() ? "" : ", ") + t.get<std::string>();
  return out;
}

// Drops the rejected new transactions and adds the check's issues.
void applyCheck(std::vector<Transaction>& fresh, const std::vector<Transaction>& stored,
                const std::vector<Wallet>& wallets, std::vector<ImportIssue>& issues) {
  // check.rejected runs parallel to fresh, so fresh must not be reordered or shortened before the
  // loop has used it.
  TransferCheck check = checkTransfers(stored, fresh, walletNames(wallets));
  std::vector<Transaction> kept;
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (!check.rejected[i]) kept.push_back(std::move(fresh[i]));
  }
  fresh = std::move(kept);
  issues.insert(issues.end(), check.issues.begin(), check.issues.end());
}

std::string walletNameOf(const StoredState& state, const std::string& id) {
  for (const Wallet& w : state.wallets) {
    if (w.id == id) return w.name;
  }
  return id;
}

// ---- Own format -------------------------------------------------------------------------------

ImportPlan planOwn(const UploadRequest& req, const StoredState& state) {
  Result<OwnFile> file = readOwnFile(*req.csv);
  if (!file.ok()) return nothingUsable(Format::kCorvena, file.message(), nullptr);
  std::vector<ImportIssue> issues = file->issues;
  ImportPlan plan;

  // Destination of each file wallet.
  std::vector<std::string> destination;
  std::vector<Wallet> created;
  std::unordered_map<std::string, std::string> byName;  // lower-cased trimmed name → wallet id
  // emplace keeps the first stored wallet when two share a name apart from case and outer spaces.
  for (const Wallet& w : state.wallets) byName.emplace(lowerAscii(trimmed(w.name)), w.id);
  for (const FileWallet& fw : file->wallets) {
    // A wallet given in the request takes the contents of every file wallet, and none is created.
    if (req.walletId) {
      destination.push_back(*req.walletId);
      continue;
    }
    std::string key = lowerAscii(fw.name);
    auto it = byName.find(key);
    if (it == byName.end()) {
      Wallet w;
      w.id = newId();
      w.name = fw.name;
      w.currency = fw.currency;
      w.color = fw.color.value_or("#0F6CBD");
      w.iconType = fw.iconType.value_or("wallet");
      w.cash = fw.cash;
      w.createdAt = req.today;
      w.userId = req.userId;
      created.push_back(w);
      // Entering the new wallet in the map makes a second file wallet of the same name reuse it
      // instead of creating a twin.
      it = byName.emplace(key, w.id).first;
    }
    destination.push_back(it->second);
  }

  std::unordered_set<std::string> seen;
  for (const Transaction& t : state.txs) seen.insert(ownKey(t.walletId, t));
  std::vector<Transaction> fresh;
  std::vector<size_t> origin;  // file wallet of each new transaction
  int skipped = 0;
  for (size_t w = 0; w < file->wallets.size(); ++w) {
    for (const Transaction& ft : file->wallets[w].transactions) {
      // The set takes in file entries as well as stored ones, so a repeat inside the file is
      // skipped too, even across two file wallets that share a destination.
      if (!seen.insert(ownKey(destination[w], ft)).second) {
        ++skipped;
        continue;
      }
      Transaction t = ft;
      t.id = newId();
      t.walletId = destination[w];
      fresh.push_back(std::move(t));
      origin.push_back(w);
    }
  }
  // Transfer checking, keeping each kept transaction's file wallet.
  TransferCheck check = checkTransfers(state.txs, fresh, walletNames(state.wallets, created));
  std::vector<int> perWallet(file->wallets.size(), 0);
  std::vector<Transaction> kept;
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (check.rejected[i]) continue;
    // origin also has entries for rejected transactions, so it is read with the index in fresh,
    // not the one in kept.
    ++perWallet[origin[i]];
    kept.push_back(std::move(fresh[i]));
  }
  issues.insert(issues.end(), check.issues.begin(), check.issues.end());

  Json answer = {{"format", "corvena"}, {"preview", req.preview}, {"imported", kept.size()}, {"skipped", skipped}};
  if (req.walletId) {
    answer["tickers"] = tickersJson(kept);
    answer["issues"] = issuesJson(issues);
  } else {
    // Counted in a preview too, and read before the move below empties the list.
    answer["createdWallets"] = created.size();
    Json byWallet = Json::array();
    std::string names;
    for (size_t w = 0; w < file->wallets.size(); ++w) {
      byWallet.push_back({{"walletName", file->wallets[w].name}, {"imported", perWallet[w]}});
      names += (names.empty() ? "" : ", ") + file->wallets[w].name;
    }
    answer["byWallet"] = byWallet;
    answer["issues"] = issuesJson(issues);
    answer["walletName"] = names;
  }
  plan.answer = std::move(answer);
  if (!req.preview) {
    plan.newWallets = std::move(created);
    plan.newTxs = std::move(kept);
  }
  return plan;
}

// ---- QIF and Yahoo CSV ---------------------------------------------------------------------------

// Pairing, checking and the answer shared by the two single-wallet formats.
ImportPlan finishTrades(Format format, const UploadRequest& req, const StoredState& state,
                        std::vector<Transaction> fresh, int skipped, std::vector<ImportIssue> issues) {
  ImportPlan plan;
  // Works on a copy, because pairing may rewrite stored transactions; rewritten collects the
  // positions of those changed. The request must carry a walletId, which planUpload has checked.
  std::vector<Transaction> stored = state.txs;
  std::set<size_t> rewritten;
  pairTransfers(stored, fresh, *req.walletId, rewritten);
  // The order counts: the check has to see the stored transactions as pairing left them.
  applyCheck(fresh, stored, state.wallets, issues);
  const std::string walletName = walletNameOf(state, *req.walletId);
  for (ImportIssue& issue : issues) {
    if (!issue.wallet) issue.wallet = walletName;
  }
  Json tickers = tickersJson(fresh);
  plan.answer = {{"format", formatId(format)},  {"ticker", joined(tickers)}, {"preview", req.preview},
                 {"imported", fresh.size()},    {"skipped", skipped},        {"tickers", tickers},
                 {"issues", issuesJson(issues)}};
  // When nothing new remains, the rewritten stored transactions are left out as well, so such an
  // upload changes nothing.
  if (!req.preview && !fresh.empty()) {
    for (size_t i : rewritten) plan.changedTxs.push_back(stored[i]);
    plan.newTxs = std::move(fresh);
  }
  return plan;
}

ImportPlan planQif(const UploadRequest& req, const StoredState& state) {
  QifFile file = readQif(*req.csv);
  if (file.transactions.empty()) {
    return nothingUsable(Format::kQif, "Sin transacciones de inversión válidas (se espera !Type:Invst)", &file.issues);
  }
  std::unordered_set<std::string> seen;
  for (const Transaction& t : state.txs) {
    // Trades stored in any wallet count as known, but transfers only when they belong to this
    // wallet. The key does not name the wallet, so the same movement held elsewhere would
    // otherwise hide this one.
    if (!engine::isTransferKind(t.type) || t.walletId == *req.walletId) seen.insert(tradeKey(t));
  }
  std::vector<Transaction> fresh;
  int skipped = 0;
  for (Transaction t : file.transactions) {
    // Identical entries within one QIF collapse into one: of three equal purchases the first is
    // kept and two are skipped.
    if (!seen.insert(tradeKey(t)).second) {
      ++skipped;
      continue;
    }
    t.id = newId();
    t.walletId = *req.walletId;
    t.notes = kQifNote;
    fresh.push_back(std::move(t));
  }
  return finishTrades(Format::kQif, req, state, std::move(fresh), skipped, std::move(file.issues));
}

// The note of a Yahoo import: the request's, trimmed and cut to 200 characters, or the default.
std::string yahooNote(const std::optional<std::string>& notes) {
  std::string note = trimmed(notes.value_or(""));
  if (note.empty()) return kYahooNote;
  // Trimmed again, as the cut may end on a space.
  return trimmed(firstChars(note, kMaxNoteChars));
}

ImportPlan planYahoo(const UploadRequest& req, const StoredState& state) {
  YahooFile file = readYahooCsv(*req.csv);
  if (file.rows.empty()) return nothingUsable(Format::kWallet, "Sin transacciones válidas", &file.issues);
  // Counted: each stored transaction absorbs one file row with its key.
  std::unordered_map<std::string, int> stock;
  for (const Transaction& t : state.txs) {
    if (!engine::isTransferKind(t.type) || t.walletId == *req.walletId) ++stock[tradeKey(t)];
  }
  const std::string note = yahooNote(req.notes);
  std::vector<Transaction> fresh;
  std::map<std::string, double> current;  // the last row of each ticker wins
  int skipped = 0;
  for (const TradeRow& row : file.rows) {
    Transaction t;
    t.walletId = *req.walletId;
    t.type = row.type;
    t.ticker = row.ticker;
    t.date = row.tradeDate;
    t.qty = row.qty;
    t.price = row.purchasePrice;
    t.commission = row.commission;
    // Has to stay the same total that readYahooCsv tested against the limit; changing one alone
    // would let untested figures through.
    t.total = engine::isTransferKind(t.type) ? 0 : totalRule(t.type, t.qty, t.price, t.commission);
    t.notes = note;
    // Noted before the duplicate test, so a skipped row still supplies its ticker's current price.
    if (row.currentPrice > 0) current[row.ticker] = row.currentPrice;
    // With two equal purchases stored and three in the file, two rows are skipped and one is
    // imported; with none stored all three come in.
    if (int& left = stock[tradeKey(t)]; left > 0) {
      --left;
      ++skipped;
      continue;
    }
    t.id = newId();
    fresh.push_back(std::move(t));
  }
  ImportPlan plan = finishTrades(Format::kWallet, req, state, std::move(fresh), skipped, std::move(file.issues));
  // newTxs is empty in a preview and when nothing new was kept, so current prices are planned only
  // beside new transactions. A price already stored for today is left as it is.
  if (!plan.newTxs.empty()) {
    for (const auto& [ticker, close] : current) {
      std::vector<PriceRow> rows = state.prices(ticker);
      bool hasToday = std::any_of(rows.begin(), rows.end(), [&](const PriceRow& r) { return r.date == req.today; });
      if (!hasToday) plan.newPrices[ticker] = {PriceRow{req.today, close, std::nullopt}};
    }
  }
  return plan;
}

// ---- Price CSV -----------------------------------------------------------------------------------

ImportPlan planPrices(const UploadRequest& req, const StoredState& state) {
  std::string ticker = upperAscii(trimmed(req.ticker.value_or("")));
  // Lets a file name stand for the ticker: san.csv gives SAN, while .csv alone leaves nothing and
  // is refused. The length test keeps the subtraction from wrapping around.
  if (ticker.size() >= 4 && ticker.compare(ticker.size() - 4, 4, ".CSV") == 0) ticker.resize(ticker.size() - 4);
  if (ticker.empty()) return refused(400, "Se requiere ticker");
  std::vector<PriceRow> rows = readPriceCsv(*req.csv);
  ImportPlan plan;
  if (rows.empty()) {
    plan.answer = {{"ticker", ticker},
                   {"imported", 0},
                   {"skipped", 0},
                   {"error", "No se encontraron filas de precio válidas"},
                   {"format", "prices"}};
    return plan;
  }
  std::set<std::string> stored;
  for (const PriceRow& r : state.prices(ticker)) stored.insert(r.date);
  std::map<std::string, PriceRow> fresh;  // a date the file repeats keeps its last row
  int skipped = 0;
  for (const PriceRow& r : rows) {
    if (stored.count(r.date)) {
      ++skipped;
    } else {
      // readPriceCsv keeps equal dates in file order, so overwriting leaves the last. The imported
      // figure counts dates, not rows: two rows for one new day count once.
      fresh[r.date] = r;
    }
  }
  plan.answer = {{"ticker", ticker},
                 {"imported", fresh.size()},
                 {"skipped", skipped},
                 {"format", "prices"},
                 {"preview", req.preview}};
  if (!req.preview && !fresh.empty()) {
    std::vector<PriceRow>& out = plan.newPrices[ticker];
    for (auto& [date, r] : fresh) out.push_back(r);
  }
  return plan;
}

}  // namespace

ImportPlan planUpload(const UploadRequest& req, const StoredState& state) {
  if (!req.csv) return refused(400, "Se requiere csv");
  const Format format = detectFormat(*req.csv);
  // A wallet id must be among the state's wallets before a planner uses it. Prices go by ticker
  // and ignore the id, so they skip this test.
  if (format != Format::kPrices && req.walletId) {
    bool owned =
        std::any_of(state.wallets.begin(), state.wallets.end(), [&](const Wallet& w) { return w.id == *req.walletId; });
    if (!owned) return refused(404, "Not found");
  }
  switch (format) {
    case Format::kCorvena:
      // The own format names its wallets, so the id is optional here; the two trade formats are
      // refused without one, and their planners dereference it untested.
      return planOwn(req, state);
    case Format::kQif:
      if (!req.walletId) return refused(400, "Se requiere walletId para este QIF", format);
      return planQif(req, state);
    case Format::kWallet:
      if (!req.walletId) return refused(400, "Se requiere walletId para este CSV", format);
      return planYahoo(req, state);
    case Format::kPrices:
      return planPrices(req, state);
  }
  // Every case above returns, so this answers only a value that none of them names.
  return refused(500, "Error: formato desconocido");
}

// Gives the transaction list as it would stand after the plan: changed ones replaced in place by
// id, new ones appended. The plan's wallets and prices play no part.
std::vector<Transaction> withPlan(std::vector<Transaction> all, const ImportPlan& plan) {
  std::unordered_map<std::string, const Transaction*> changed;
  for (const Transaction& t : plan.changedTxs) changed[t.id] = &t;
  for (Transaction& t : all) {
    if (auto it = changed.find(t.id); it != changed.end()) t = *it->second;
  }
  all.insert(all.end(), plan.newTxs.begin(), plan.newTxs.end());
  return all;
}

// Optional members become keys only when set, so whoever reads the answer must test for presence
// and not for null.
Json toJson(const ImportIssue& issue) {
  Json j = Json::object();
  if (issue.wallet) j["wallet"] = *issue.wallet;
  j["date"] = issue.date;
  j["ticker"] = issue.ticker;
  j["type"] = issue.type;
  j["qty"] = num(issue.qty);
  j["reason"] = issue.reason;
  if (issue.importFirst) j["importFirst"] = *issue.importFirst;
  if (issue.from) j["from"] = *issue.from;
  if (issue.imported) j["imported"] = *issue.imported;
  return j;
}

Json issuesJson(const std::vector<ImportIssue>& issues) {
  Json out = Json::array();
  for (const ImportIssue& i : issues) out.push_back(toJson(i));
  return out;
}

}  // namespace corvena::io
