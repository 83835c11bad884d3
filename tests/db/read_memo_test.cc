// The memos behind the wallet, transaction and asset-setting reads, and the transaction write
// that applies only its differences: after every kind of write a read that may come from the
// memo answers exactly what a fresh query of the table answers, and a written list reads back
// as the list stable-sorted by date (rows of one date in list order), as after a whole rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "core/db/live.h"
#include "db_fixture.h"

namespace corvena {
namespace {

using testing_db::DbTest;
using testing_db::tx;
using testing_db::wallet;

// Every field, doubles in hexadecimal so that no digit is lost.
std::string render(const Transaction& t) {
  // Hexadecimal output is exact, and comparing text rather than doubles also tells -0.0 from 0.0
  // and lets a NaN match another NaN, neither of which == would do.
  auto real = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return std::string(buf);
  };
  // The quotes keep an absent value, printed as null, apart from the text "null", printed as
  // 'null', and from an empty string, printed as ''.
  auto opt = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("null"); };
  return t.id + "|" + t.walletId + "|" + t.date + "|" + t.type + "|" + t.ticker + "|" + real(t.qty) + "|" +
         real(t.price) + "|" + real(t.commission) + "|" + real(t.total) + "|" +
         (t.withholding ? real(*t.withholding) : "null") + "|" + opt(t.notes) + "|" + opt(t.lockedUntil) + "|" +
         opt(t.transferId);
}
std::string render(const Wallet& w) {
  return w.id + "|" + w.name + "|" + w.currency + "|" + w.color + "|" + w.iconType + "|" + w.createdAt + "|" +
         w.userId + "|" + (w.owner ? *w.owner : "null") + "|" + (w.cash ? "1" : "0");
}
std::string render(const AssetSetting& a) {
  // One generic lambda serves both the text and the boolean optionals of the setting. An absent
  // boolean prints null and a stored false prints 0, so the two stay distinct.
  auto opt = [](const auto& v) {
    if (!v) return std::string("null");
    // The branch has to be resolved at compile time, because the quoting expression below does not
    // compile for a bool.
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, bool>)
      return std::string(*v ? "1" : "0");
    else
      return "'" + *v + "'";
  };
  return a.walletId + "|" + a.ticker + "|" + opt(a.color) + "|" + opt(a.letter) + "|" + opt(a.alias) + "|" +
         opt(a.sector) + "|" + opt(a.logo) + "|" + opt(a.transferable) + "|" + opt(a.manualPrice);
}
// Keeps the order of the rows, so comparing two results checks the sequence as well as the
// contents. The right render() is picked by the element type.
template <class T>
std::vector<std::string> rendered(const std::vector<T>& rows) {
  std::vector<std::string> out;
  for (const T& r : rows) out.push_back(render(r));
  return out;
}

// A value that is neither null nor a string becomes its JSON text: the number 12 gives "12".
std::optional<std::string> optText(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : v.dump();
}
// Anything that is not a number, null included, reads as 0, so a caller that must tell null from
// zero tests for null first, as the withholding below does.
double real(const Json& v) { return v.is_number() ? v.get<double>() : 0; }

// The three tables as the reads answered them before they kept memos: straight from SQLite.
std::vector<Transaction> freshTransactions() {
  std::vector<Transaction> out;
  // The date is the only sort key, so the order among rows of one date is whatever SQLite yields.
  // That order is part of what the tests compare, and adding a second key here would hide a memo
  // that orders ties differently.
  for (const db::Row& r : db::queryRows("SELECT id, wallet_id, date, type, ticker, qty, price, commission, total, "
                                        "withholding, notes, locked_until, transfer_id FROM transactions "
                                        "ORDER BY date DESC")) {
    Transaction t;
    t.id = r.at("id"), t.walletId = r.at("wallet_id"), t.date = r.at("date"), t.type = r.at("type");
    t.ticker = r.at("ticker");
    t.qty = real(r.at("qty")), t.price = real(r.at("price")), t.commission = real(r.at("commission"));
    t.total = real(r.at("total"));
    // Left unset when the column is null, so that a missing withholding does not compare equal to
    // a withholding of 0.
    if (!r.at("withholding").is_null()) t.withholding = real(r.at("withholding"));
    t.notes = optText(r.at("notes")), t.lockedUntil = optText(r.at("locked_until"));
    t.transferId = optText(r.at("transfer_id"));
    out.push_back(t);
  }
  return out;
}
std::vector<Wallet> freshWallets() {
  std::vector<Wallet> out;
  for (const db::Row& r : db::queryRows("SELECT id, name, currency, color, icon_type, created_at, user_id, owner, "
                                        "cash FROM wallets ORDER BY created_at ASC")) {
    Wallet w;
    w.id = r.at("id"), w.name = r.at("name"), w.currency = r.at("currency"), w.color = r.at("color");
    w.iconType = r.at("icon_type"), w.createdAt = r.at("created_at");
    // A wallet row without a user counts as belonging to the legacy user name, so it still has an
    // owner to be filtered by.
    w.userId = r.at("user_id").is_null() ? kLegacyUserName : r.at("user_id").get<std::string>();
    w.owner = optText(r.at("owner"));
    // Only the number 1 means cash; null, text or another number gives false.
    w.cash = r.at("cash").is_number() && r.at("cash").get<int64_t>() == 1;
    out.push_back(w);
  }
  return out;
}
std::vector<AssetSetting> freshSettings() {
  std::vector<AssetSetting> out;
  // There is no ORDER BY, so the settings are compared in the order the query itself yields them.
  for (const db::Row& r : db::queryRows("SELECT wallet_id, ticker, color, letter, alias, sector, transferable, "
                                        "manual_price, logo FROM asset_settings")) {
    AssetSetting a;
    a.walletId = r.at("wallet_id"), a.ticker = r.at("ticker");
    a.color = optText(r.at("color")), a.letter = optText(r.at("letter")), a.alias = optText(r.at("alias"));
    a.sector = optText(r.at("sector")), a.logo = optText(r.at("logo"));
    // Three states come out of one column: null is unset, 1 is true and any other integer is
    // false.
    auto flag = [](const Json& v) { return v.is_null() ? std::nullopt : std::optional<bool>(v.get<int64_t>() == 1); };
    a.transferable = flag(r.at("transferable")), a.manualPrice = flag(r.at("manual_price"));
    out.push_back(a);
  }
  return out;
}

// `n` transactions over few dates, so that most rows share their date with many others, in an
// order that is neither by id nor by date.
std::vector<Transaction> manyTies(int n, const std::string& prefix, unsigned seed) {
  // A fixed seed makes the list repeatable. Each row draws the same count of numbers whatever n
  // is, so a shorter list with the same prefix and seed equals the start of a longer one.
  std::mt19937 rng(seed);
  std::vector<Transaction> out;
  for (int i = 0; i < n; ++i) {
    // Five months by three days give 15 possible dates, from 2024-01-10 to 2024-05-12, so 1500
    // rows put about 100 on each.
    std::string date = "2024-0" + std::to_string(1 + static_cast<int>(rng() % 5)) + "-1" + std::to_string(rng() % 3);
    // The index at the end keeps ids unique even when two random numbers coincide. Row 15, for
    // example, goes to w2 as a "Compra" of T1 with quantity 6, price 18.75 and total 37.5.
    Transaction t = tx(prefix + std::to_string(rng() % 1000000) + "-" + std::to_string(i), i % 3 ? "w1" : "w2", date,
                       i % 4 ? "Compra" : "Dividendo", "T" + std::to_string(i % 7), i % 9, 1.25 * i, 2.5 * i);
    // Notes and withholding follow different periods, so all four combinations occur: row 30 has
    // both, row 5 only the note, row 6 only the withholding and row 1 neither.
    if (i % 5 == 0) t.notes = "nota " + std::to_string(i);
    if (i % 6 == 0) t.withholding = 0.5;
    out.push_back(t);
  }
  return out;
}

// Two users own data here, so a scope that leaked rows from one to the other would show: w1 and w2
// belong to "ana", w3 to "luis".
void populate() {
  db::writeWallets({wallet("w1", "Broker", "2024-01-01", "ana"), wallet("w2", "Fondos", "2023-01-01", "ana"),
                    wallet("w3", "Ajena", "2023-06-01", "luis")});
  std::vector<Transaction> txs = manyTies(1500, "t", 7);
  // The only transaction in the wallet of "luis", which keeps that user's scope from being empty.
  txs.push_back(tx("l1", "w3", "2024-02-10", "Compra", "SAN", 1, 4, 4));
  db::writeTransactions(txs);
  db::writeOverrides({AssetSetting{"w1", "T1", "#ff0000"}, AssetSetting{"w2", "T2", std::nullopt, "B"},
                      AssetSetting{"w3", "SAN", "#00ff00"}});
  db::writePrices("T1", {{"2024-01-10", 10}});
}

// Reads everything once so that the memos are warm, the way a request before the write would.
void warm() {
  (void)db::readWallets();
  (void)db::readTransactions();
  (void)db::readOverrides();
  (void)db::userScope("ana");
}

// Compares each read with the same rows taken straight from the tables, then rebuilds each user's
// scope from those fresh rows and compares that too. It checks agreement only: whether a write had
// the intended effect is not tested here.
void expectReadsAreFresh(const std::string& when) {
  SCOPED_TRACE(when);
  EXPECT_EQ(rendered(db::readTransactions()), rendered(freshTransactions()));
  EXPECT_EQ(rendered(db::readWallets()), rendered(freshWallets()));
  EXPECT_EQ(rendered(db::readOverrides()), rendered(freshSettings()));
  for (const std::string user : {"ana", "luis"}) {
    SCOPED_TRACE(user);
    const std::shared_ptr<const db::UserScope> scope = db::sharedUserScope(user);
    // A failed ASSERT leaves this helper only, not the test that called it, but it does prevent
    // the null dereferences below.
    ASSERT_TRUE(scope);
    std::vector<Wallet> wallets;
    std::set<std::string> ids;
    for (const Wallet& w : freshWallets()) {
      // The comma puts both actions under the condition, so the ids gathered are exactly those of
      // the user's wallets. The two loops below depend on them.
      if (w.userId == user) wallets.push_back(w), ids.insert(w.id);
    }
    std::vector<Transaction> mine;
    // Filtering the full list keeps its order, so the scope must hold its transactions in the same
    // newest-first order, ties included.
    for (const Transaction& t : freshTransactions()) {
      if (ids.count(t.walletId)) mine.push_back(t);
    }
    std::vector<AssetSetting> settings;
    for (const AssetSetting& a : freshSettings()) {
      if (ids.count(a.walletId)) settings.push_back(a);
    }
    EXPECT_EQ(rendered(scope->wallets), rendered(wallets));
    EXPECT_EQ(rendered(scope->txs), rendered(mine));
    EXPECT_EQ(rendered(scope->overrides), rendered(settings));
    EXPECT_EQ(scope->ids, ids);
    // The copy a changing caller takes holds the same records.
    EXPECT_EQ(rendered(db::userScope(user).txs), rendered(scope->txs));
  }
}

// What a request holding the shared scope sees: it renders the same however the data moves on.
std::vector<std::string> renderedScope(const db::UserScope& scope) {
  // Returns text of its own rather than a reference into the scope, so a result taken before a
  // write can be compared with one taken after it.
  std::vector<std::string> out = rendered(scope.wallets);
  for (auto& line : rendered(scope.txs)) out.push_back(std::move(line));
  for (auto& line : rendered(scope.overrides)) out.push_back(std::move(line));
  return out;
}

// One kind of write. The argument is the image of another database, which only the import and
// reopen cases use.
struct WriteCase {
  const char* name;
  std::function<void(const std::string& foreign)> write;
  // GoogleTest finds this through argument-dependent lookup and prints the case's name in place of
  // the raw bytes of the struct.
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class ReadMemoAfterWrite : public DbTest, public ::testing::WithParamInterface<WriteCase> {};

// Works on its own copy and needs at least 42 rows. The steps run in order, so the erase shifts
// what follows: indexes 40 and 41 in the swap are the rows that stood at 41 and 42.
std::vector<Transaction> edited(std::vector<Transaction> txs) {
  txs[10].qty = 42;                                                       // a change in place
  txs[20].date = "2024-03-11";                                            // a move into another date's group
  txs.erase(txs.begin() + 30);                                            // a deletion
  txs.push_back(tx("new", "w1", "2024-03-11", "Compra", "T1", 1, 2, 2));  // an append into a group
  std::swap(txs[40], txs[41]);                                            // two rows swapped
  return txs;
}

// Each case starts from the rows of populate() with warm memos and a scope already handed out. A
// new way of writing these tables belongs in this list, so that its effect on the memos is
// checked.
const WriteCase kWrites[] = {
    {"TransactionsEditedByDifferences",
     [](const std::string&) { db::writeTransactions(edited(db::readTransactions())); }},
    {"TransactionRowsAddedEditedAndDeleted",
     [](const std::string&) {
       // The copy is read once, before the three writes, so its indexes go on naming the same rows
       // while the table changes underneath.
       auto txs = db::readTransactions();
       db::addTransactionRow(tx("fila", "w1", txs[12].date, "Compra", "T1", 1, 2, 2));
       Transaction moved = txs[15];
       // Older than the earliest generated date, 2024-01-10, so the edited row has to leave its
       // group and go to the far end of the list.
       moved.date = "2023-12-31", moved.qty = 7;
       db::replaceTransactionRow(moved);
       db::deleteTransactionRows({txs[20].id});
     }},
    {"TransactionRowAdded",
     [](const std::string&) {
       db::addTransactionRow(tx("sola", "w2", db::readTransactions()[40].date, "Compra", "T2", 3, 2, 6));
     }},
    {"TransactionRowEditedInPlace",
     [](const std::string&) {
       // The date is left alone, so the row must keep its place among its ties and only its
       // contents change.
       Transaction t = db::readTransactions()[33];
       t.qty = 99, t.notes = "editada";
       db::replaceTransactionRow(t);
     }},
    {"TransactionRowDeleted", [](const std::string&) { db::deleteTransactionRows({db::readTransactions()[8].id}); }},
    {"TransactionsRewrittenWhole", [](const std::string&) { db::writeTransactions(manyTies(900, "r", 11)); }},
    {"TransactionsWrittenBackUnchanged", [](const std::string&) { db::writeTransactions(db::readTransactions()); }},
    {"TransactionsWithNegativeZeroAndNaN",
     [](const std::string&) {
       // SQLite stores a NaN as NULL and a negative zero in a REAL column as plain zero. The memo
       // must therefore answer what the table gives back, not the values the caller handed in.
       auto txs = db::readTransactions();
       txs[3].price = -0.0;
       txs[4].withholding = std::nan("");
       db::writeTransactions(txs);
     }},
    {"TransactionsFailingOnARepeatedId",
     [](const std::string&) {
       // The same id twice makes the write throw. The reads that follow must match the table, so
       // the refused list must not linger in the memo.
       auto txs = db::readTransactions();
       txs.push_back(txs[5]);
       EXPECT_THROW(db::writeTransactions(txs), db::DbError);
     }},
    {"TransactionsFailingOnANaNQuantity",
     [](const std::string&) {
       // Unlike the withholding above, a quantity does not accept NaN and the write throws.
       auto txs = db::readTransactions();
       txs[7].qty = std::nan("");
       EXPECT_THROW(db::writeTransactions(txs), db::DbError);
     }},
    {"WalletsRewritten",
     [](const std::string&) {
       // Wallets read back by creation date, so index 0 is w2. The wallet added at the end of the
       // list is the oldest, from 2022, and must read back first: a memo that merely kept the
       // written list would be wrong.
       auto wallets = db::readWallets();
       wallets[0].name = "Otro nombre";
       wallets.push_back(wallet("w4", "Nueva", "2022-01-01", "ana"));
       db::writeWallets(wallets);
     }},
    {"OverridesRewritten",
     [](const std::string&) {
       auto settings = db::readOverrides();
       settings[1].alias = "alias";
       settings.push_back(AssetSetting{"w1", "T3", "#123456"});
       db::writeOverrides(settings);
     }},
    {"TickerRenamedEverywhere", [](const std::string&) { db::renameTickerEverywhere("T1", "T9"); }},
    {"PlainStatement",
     [](const std::string&) { db::runStatement("UPDATE transactions SET qty = qty + 1 WHERE ticker = 'T2'"); }},
    {"ReadInsideASavepointThatRollsBack",
     [](const std::string&) {
       // The exception is what rolls the savepoint back. The reads made inside saw totals of 0 and
       // no w2, and a memo kept from them would go on answering rows the table no longer holds in
       // that form.
       try {
         db::live::atomically([] {
           db::runStatement("UPDATE transactions SET total = 0");
           db::runStatement("DELETE FROM wallets WHERE id = 'w2'");
           warm();  // memos taken of content that is about to be rolled back
           throw std::runtime_error("falla a medias");
         });
       } catch (const std::runtime_error&) {
       }
     }},
    {"StatementOutsideTheWriteHook",
     [](const std::string&) {
       // Runs directly on the connection, so a memo cleared only by the write hook would stay
       // stale here.
       db::sql::exec(db::live::handle(),
                     "UPDATE asset_settings SET color = '#abcdef'; UPDATE transactions SET notes = 'x'");
     }},
    {"ReplacedFromForeign",
     [](const std::string& foreign) { ASSERT_TRUE(db::replaceFromForeign(foreign, "ana").ok()); }},
    {"MergedAsCopies",
     [](const std::string& foreign) { ASSERT_TRUE(db::mergeForeignAsCopies(foreign, "ana", "copia").ok()); }},
    {"ReopenedOnOtherBytes",
     [](const std::string& foreign) {
       // The memos belong to the database being closed and must not answer for the one opened
       // next.
       db::closeDb();
       ASSERT_TRUE(db::initDb(std::make_shared<MemoryByteStore>(foreign)).ok());
     }},
    {"InsideABatch",
     [](const std::string&) {
       // The read between the two writes fills the memo inside the batch, so the second write has
       // to invalidate it again. Row 0 is still in the table, because pop_back() took the last
       // one.
       db::batchWrites([] {
         auto txs = db::readTransactions();
         txs.pop_back();
         db::writeTransactions(txs);
         (void)db::readTransactions();
         db::runStatement("UPDATE transactions SET ticker = 'Z' WHERE id = ?", {txs[0].id});
       });
     }},
};

TEST_P(ReadMemoAfterWrite, ReadsAnswerWhatTheTableHolds) {
  // The foreign side has the same ids with other content, so a stale memo would show.
  std::string foreign = buildDatabase([] {
    // With the same prefix and seed as populate(), the transactions are the first 700 of its 1500.
    // What differs is the missing rows, the wallet's name and the setting's colour.
    db::writeWallets({wallet("w1", "De fuera", "2020-01-01", "ana")});
    db::writeTransactions(manyTies(700, "t", 7));
    db::writeOverrides({AssetSetting{"w1", "T1", "#000000"}});
  });
  // Comes after buildDatabase(), which opens and closes the live database for its own use.
  open();
  populate();
  warm();
  expectReadsAreFresh("before");
  // Held across the write, as a request still running would hold it. The text taken next shows
  // whether the write altered the object in place.
  const std::shared_ptr<const db::UserScope> held = db::sharedUserScope("ana");
  const std::vector<std::string> heldBefore = renderedScope(*held);
  GetParam().write(foreign);
  expectReadsAreFresh("after the write");
  EXPECT_EQ(renderedScope(*held), heldBefore) << "a scope already handed out never changes";
  // The check above may itself have filled the memos; reading once more makes the next comparison
  // run against answers that are already kept.
  warm();
  expectReadsAreFresh("read twice");
  // Compares pointers, not contents: with no write in between, two calls must share one object,
  // while another user gets a different one.
  EXPECT_EQ(db::sharedUserScope("ana"), db::sharedUserScope("ana")) << "built once per version";
  EXPECT_NE(db::sharedUserScope("ana"), db::sharedUserScope("luis"));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryKindOfWrite, ReadMemoAfterWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The list stable-sorted by date, newest first: what a whole rewrite reads back.
std::vector<std::string> stableByDate(std::vector<Transaction> txs) {
  // ISO dates sort as text in calendar order. Equal dates compare false both ways, which leaves
  // them in list order: A on 2024-01-10, B on 2024-02-11 and C on 2024-01-10 become B, A, C.
  std::stable_sort(txs.begin(), txs.end(), [](const Transaction& a, const Transaction& b) { return a.date > b.date; });
  return rendered(txs);
}

// Ignores order but keeps duplicates, so a row lost or written twice shows even where the order is
// not in question.
std::vector<std::string> sortedIds(const std::vector<Transaction>& txs) {
  std::vector<std::string> out;
  for (const Transaction& t : txs) out.push_back(t.id);
  std::sort(out.begin(), out.end());
  return out;
}

// An unchanged rowid is the evidence that a row was left in place rather than deleted and inserted
// again. An unknown id throws at at(0).
int64_t rowidOf(const std::string& id) {
  return db::queryRows("SELECT rowid AS r FROM transactions WHERE id = ?", {id}).at(0).at("r").get<int64_t>();
}

TEST_F(DbTest, TransactionWritesReadBackAsTheListStableSortedByDate) {
  auto store = open();
  // A whole rewrite of many tied rows: SQLite's sort keeps the list order within each date.
  std::vector<Transaction> txs = manyTies(3000, "t", 3);
  db::writeTransactions(txs);
  EXPECT_EQ(rendered(freshTransactions()), stableByDate(txs));

  // Edits of every shape, each applied by differences, read back as the edited list would.
  std::mt19937 rng(5);
  // Twelve rounds run each of the four edits three times. The insert and erase rounds are even and
  // start from the list last written; the move and swap rounds are odd and start from the sorted
  // read.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Transaction> list = round % 2 ? db::readTransactions() : txs;  // caller's order or its own
    // Staying in the first half of some 3000 rows keeps at + 1 and at + 7 within the list.
    size_t at = rng() % (list.size() / 2);
    // A row of a date the edit touches nowhere keeps its place.
    std::set<std::string> touched = {list[at].date, list[at + 1].date, list[at + 7].date, "2024-01-10"};
    auto untouchedAt =
        std::find_if(list.rbegin(), list.rend(), [&](const Transaction& t) { return !touched.count(t.date); });
    ASSERT_NE(untouchedAt, list.rend());
    // The id is copied before the edit, because the insert or erase below invalidates the
    // iterator.
    const std::string untouched = untouchedAt->id;
    const int64_t untouchedRowid = rowidOf(untouched);
    switch (round % 4) {
      case 0:
        list.insert(list.begin() + static_cast<long>(at),
                    tx("n" + std::to_string(round), "w1", list[at].date, "Compra", "X", 1, 1, 1));
        break;
      case 1:
        list[at].date = list[at + 7].date, list[at].notes = "movida";
        break;
      case 2:
        list.erase(list.begin() + static_cast<long>(at));
        break;
      default:
        // Where the two neighbours share a date, only their order changes and no field does, so a
        // comparison of contents by id alone would miss the edit.
        std::swap(list[at], list[at + 1]);
        list.push_back(tx("m" + std::to_string(round), "w2", "2024-01-10", "Venta", "Y", 1, 2, 2));
        break;
    }
    const int saves = store->saveCount();
    db::writeTransactions(list);
    // One write must cause one save, however many rows it inserts, updates or deletes.
    EXPECT_EQ(store->saveCount(), saves + 1);
    EXPECT_EQ(rendered(freshTransactions()), stableByDate(list));
    EXPECT_EQ(rendered(db::readTransactions()), stableByDate(list));
    EXPECT_EQ(sortedIds(freshTransactions()), sortedIds(list));
    EXPECT_EQ(rowidOf(untouched), untouchedRowid) << "a row the edit did not touch was rewritten";
    // The next even round edits this list in its own order, which need not be sorted by date.
    txs = list;
  }

  // A list that grows by more than it held, over old and new dates (an import), keeps every
  // row it held where it was.
  std::vector<Transaction> grown = db::readTransactions();
  const std::string kept = grown.back().id;
  const int64_t keptRowid = rowidOf(kept);
  // The rounds add one row net in every four, so the list holds 3003 rows here and gains 6006. The
  // "imp" prefix keeps the new ids clear of the existing ones.
  std::vector<Transaction> added = manyTies(static_cast<int>(2 * grown.size()), "imp", 5);
  // Appended at the end, the new rows follow the held ones within each date, so no held row has to
  // move to give the right order.
  grown.insert(grown.end(), added.begin(), added.end());
  db::writeTransactions(grown);
  EXPECT_EQ(rendered(freshTransactions()), stableByDate(grown));
  EXPECT_EQ(rendered(db::readTransactions()), stableByDate(grown));
  EXPECT_EQ(rowidOf(kept), keptRowid) << "an import rewrote the rows it did not touch";
}

TEST_F(DbTest, AFailedTransactionWriteByDifferencesLeavesEveryRow) {
  open();
  std::vector<Transaction> txs = manyTies(400, "t", 9);
  db::writeTransactions(txs);
  const std::vector<std::string> before = rendered(freshTransactions());
  std::vector<Transaction> list = db::readTransactions();
  list.erase(list.begin() + 3);  // applied before the insert fails
  list.push_back(tx("nuevo", "w1", "2024-05-01", "Compra", "Q", 1, 1, 1));
  // The NaN quantity makes this insert fail, so the valid row before it and the deletion must both
  // be undone with it.
  list.push_back(tx("malo", "w1", "2024-05-01", "Compra", "Q", std::nan(""), 1, 1));
  EXPECT_THROW(db::writeTransactions(list), db::DbError);
  EXPECT_EQ(rendered(freshTransactions()), before);
  EXPECT_EQ(rendered(db::readTransactions()), before);
}

// A value the binds would never write (text in a number column, a blob id) is rewritten the
// way the whole rewrite always wrote it rather than kept.
TEST_F(DbTest, StoredValuesOfAnotherKindAreRewrittenAsTheListHoldsThem) {
  open();
  db::writeTransactions(manyTies(200, "t", 4));
  // Text that is not a number stays text even in a REAL column, and a blob is not converted
  // either, so both statements really leave values of another kind.
  db::runStatement("UPDATE transactions SET qty = 'mucho' WHERE rowid = 5");
  db::runStatement("UPDATE transactions SET id = CAST(id AS BLOB) WHERE rowid = 6");
  std::vector<Transaction> list = db::readTransactions();
  // The list is what the read made of those values, so nothing in it looks edited. The write has
  // to notice the stored kind to replace them.
  db::writeTransactions(list);
  auto kinds =
      db::queryRows("SELECT count(*) AS n FROM transactions WHERE typeof(qty) != 'real' OR typeof(id) != 'text'");
  EXPECT_EQ(kinds.at(0).at("n").get<int64_t>(), 0);
  EXPECT_EQ(rendered(db::readTransactions()), stableByDate(list));
}

// The row lookups go by the table's key and the memo's dates; a row whose date is stored as a
// number (outside the memo's text order) is still found, read and deleted.
TEST_F(DbTest, RowLookupsFindARowWhoseDateIsStoredAsANumber) {
  open();
  db::writeTransactions(manyTies(300, "t", 3));
  const std::vector<Transaction> read = db::readTransactions();
  // Both ids come from the list read before the date changes, so they do not depend on where the
  // altered row sorts afterwards.
  const std::string odd = read[100].id, plain = read[5].id;
  db::runStatement("UPDATE transactions SET date = 20240101 WHERE id = ?", {odd});
  auto found = db::readTransaction(odd);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->date, "20240101");
  ASSERT_TRUE(db::readTransaction(plain));
  EXPECT_EQ(render(*db::readTransaction(plain)), render(read[5]));
  // The unknown id must be passed over without stopping the other two deletions, hence exactly two
  // rows fewer below.
  db::deleteTransactionRows({odd, plain, "no-existe"});
  const std::vector<std::string> after = rendered(freshTransactions());
  EXPECT_EQ(after.size(), read.size() - 2);
  EXPECT_EQ(rendered(db::readTransactions()), after);
  EXPECT_FALSE(db::readTransaction(odd));
  EXPECT_FALSE(db::readTransaction(plain));
}

// A single row written, edited or deleted reads back exactly as the same change made to the
// list the read answered and written whole: same rows, same order within each date.
struct RowWriteCase {
  const char* name;
  // The two functions must describe the same change, since the test treats the list version as the
  // expected result for the row version.
  std::function<void(std::vector<Transaction>& list)> onList;       // the change, made to the list
  std::function<void(const std::vector<Transaction>& read)> byRow;  // the same change, by the row
};

// Takes a copy, so the caller's row keeps its old date, and marks the notes so that even an edit
// that stays on its date is visible.
Transaction changed(Transaction t, const std::string& date, double qty) {
  t.date = date, t.qty = qty, t.notes = "cambiada";
  return t;
}

// Rows 100 and 900 sit on dates tied with many other rows, 100 on the newer one.
const RowWriteCase kRowWrites[] = {
    {"AddedIntoATiedDate",
     [](auto& list) { list.push_back(tx("nueva", "w1", list[100].date, "Compra", "X", 1, 1, 1)); },
     [](const auto& read) { db::addTransactionRow(tx("nueva", "w1", read[100].date, "Compra", "X", 1, 1, 1)); }},
    {"AddedOnANewDate", [](auto& list) { list.push_back(tx("nueva", "w2", "2030-01-01", "Venta", "X", 1, 1, 1)); },
     [](const auto&) { db::addTransactionRow(tx("nueva", "w2", "2030-01-01", "Venta", "X", 1, 1, 1)); }},
    {"EditedOnItsDate", [](auto& list) { list[100] = changed(list[100], list[100].date, 9); },
     [](const auto& read) { db::replaceTransactionRow(changed(read[100], read[100].date, 9)); }},
    {"MovedToANewerTiedDate", [](auto& list) { list[900] = changed(list[900], list[100].date, 9); },
     [](const auto& read) { db::replaceTransactionRow(changed(read[900], read[100].date, 9)); }},
    {"MovedToAnOlderTiedDate", [](auto& list) { list[100] = changed(list[100], list[900].date, 9); },
     [](const auto& read) { db::replaceTransactionRow(changed(read[100], read[900].date, 9)); }},
    {"MovedToADateOfItsOwn", [](auto& list) { list[100] = changed(list[100], "2019-05-05", 9); },
     [](const auto& read) { db::replaceTransactionRow(changed(read[100], "2019-05-05", 9)); }},
    {"EditedToNegativeZero", [](auto& list) { list[5].price = -0.0; },
     [](const auto& read) {
       // Zero and negative zero compare equal, so this checks that the memo and the table agree on
       // the sign after a single-row write.
       Transaction t = read[5];
       t.price = -0.0;
       db::replaceTransactionRow(t);
     }},
    {"Deleted", [](auto& list) { list.erase(list.begin() + 100); },
     [](const auto& read) { db::deleteTransactionRows({read[100].id}); }},
    {"TransferLegsDeleted",
     [](auto& list) { std::erase_if(list, [](const Transaction& t) { return t.transferId == "tr1"; }); },
     [](const auto&) { db::deleteTransactionRows(db::transferLegIds("tr1")); }},
};

class RowWrite : public DbTest, public ::testing::WithParamInterface<RowWriteCase> {};

TEST_P(RowWrite, ReadsBackAsTheListWrittenWhole) {
  auto store = open();
  std::vector<Transaction> txs = manyTies(1200, "t", 13);
  // Two legs far apart in the list share one transfer id, so the case that deletes them has to
  // reach both.
  txs[40].transferId = txs[700].transferId = "tr1";
  for (bool warmMemo : {true, false}) {
    SCOPED_TRACE(warmMemo ? "after a read" : "after a statement the memo did not see");
    // Writing the starting list again undoes the change of the first pass, so both passes begin
    // from the same rows.
    db::writeTransactions(txs);
    std::vector<Transaction> list = db::readTransactions();
    GetParam().onList(list);
    const std::vector<Transaction> read = db::readTransactions();
    // Changes no value, but reaches the table without the write hook. The row write that follows
    // then cannot rely on a memo that is still current.
    if (!warmMemo) db::sql::exec(db::live::handle(), "UPDATE transactions SET notes = notes");
    const int saves = store->saveCount();
    GetParam().byRow(read);
    // Deleting both legs of a transfer still counts as one save.
    EXPECT_EQ(store->saveCount(), saves + 1);
    const std::vector<std::string> byRow = rendered(freshTransactions());
    EXPECT_EQ(rendered(db::readTransactions()), byRow);
    const Transaction first = db::readTransactions().front();
    ASSERT_TRUE(db::readTransaction(first.id));
    EXPECT_EQ(render(*db::readTransaction(first.id)), render(first));
    // The table still holds the result of the row write here. If that had left a wrong order or
    // value, writing the list would correct it and the comparison with byRow would fail.
    db::writeTransactions(list);
    EXPECT_EQ(rendered(freshTransactions()), byRow);
  }
  EXPECT_FALSE(db::readTransaction("no-existe"));
}

INSTANTIATE_TEST_SUITE_P(EveryRowWrite, RowWrite, ::testing::ValuesIn(kRowWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, AFailedRowWriteLeavesEveryRow) {
  open();
  db::writeTransactions(manyTies(300, "t", 2));
  const std::vector<std::string> before = rendered(freshTransactions());
  const std::vector<Transaction> read = db::readTransactions();
  // Three failures in turn: a new row with a NaN quantity, a new row with a taken id, and an edit
  // that moves a row to another date with a NaN quantity. All three are checked together against
  // the rows as first written.
  EXPECT_THROW(db::addTransactionRow(tx("mala", "w1", "2024-02-10", "Compra", "Q", std::nan(""), 1, 1)), db::DbError);
  EXPECT_THROW(db::addTransactionRow(read[3]), db::DbError);  // its id is taken
  Transaction older = read[3];
  older.date = read[200].date, older.qty = std::nan("");
  EXPECT_THROW(db::replaceTransactionRow(older), db::DbError);
  EXPECT_EQ(rendered(freshTransactions()), before);
  // The table may be intact while the memo has already taken in the refused row, so the memo's
  // answer is checked separately.
  EXPECT_EQ(rendered(db::readTransactions()), before);
}

}  // namespace
}  // namespace corvena
