// Wallets, transactions, asset settings and users. The first three are always written as a
// whole list, all in one savepoint so that an insert failing part-way leaves the previous rows:
// wallets and asset settings by deleting every row and inserting the list; transactions by the
// same whole rewrite, or, when the list differs from the table by few rows, by deleting and
// inserting only those (the table ends with the same rows and the read answers them in the
// same order, see writeTransactions).
//
// The three reads keep a memo of their decoded rows with the data version they were read at
// (live::DataVersion): a read at the same version answers the memo, and every write, rollback,
// open and close moves the version on.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "core/common/core_env.h"
#include "core/db/live.h"

namespace corvena::db {
namespace {

using sql::Stmt;

Wallet walletFrom(const Stmt& st) {
  Wallet w;
  w.id = st.text(0);
  w.name = st.text(1);
  w.currency = st.text(2);
  w.color = st.text(3);
  w.iconType = st.text(4);
  w.createdAt = st.text(5);
  w.userId = st.isNull(6) ? kLegacyUserName : st.text(6);
  w.owner = st.optText(7);
  w.cash = !st.isNull(8) && st.int64(8) == 1;
  return w;
}

constexpr const char* kWalletColumns = "id, name, currency, color, icon_type, created_at, user_id, owner, cash";
constexpr const char* kTxColumns =
    "id, wallet_id, date, type, ticker, qty, price, commission, total, withholding, notes, locked_until, transfer_id";
constexpr const char* kSettingColumns =
    "wallet_id, ticker, color, letter, alias, sector, transferable, manual_price, logo";

Transaction txFrom(const Stmt& st) {
  Transaction t;
  t.id = st.text(0);
  t.walletId = st.text(1);
  t.date = st.text(2);
  t.type = st.text(3);
  t.ticker = st.text(4);
  t.qty = st.real(5);
  t.price = st.real(6);
  t.commission = st.real(7);
  t.total = st.real(8);
  t.withholding = st.optReal(9);
  t.notes = st.optText(10);
  t.lockedUntil = st.optText(11);
  t.transferId = st.optText(12);
  return t;
}

AssetSetting settingFrom(const Stmt& st) {
  AssetSetting a;
  a.walletId = st.text(0);
  a.ticker = st.text(1);
  a.color = st.optText(2);
  a.letter = st.optText(3);
  a.alias = st.optText(4);
  a.sector = st.optText(5);
  a.transferable = st.optBool(6);
  a.manualPrice = st.optBool(7);
  a.logo = st.optText(8);
  return a;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// ---- Read memos ----------------------------------------------------------------------------

template <class T>
struct Memo {
  std::optional<live::DataVersion> at;
  std::vector<T> rows;
};

// The transactions as readTransactions answers them, with what their writes need to know.
struct TxMemo {
  std::optional<live::DataVersion> at;
  // By date descending. A deque: a row added on a recent date goes in near the front without
  // moving every older row.
  std::deque<Transaction> rows;
  std::deque<int64_t> rowids;  // rowids[i] is the rowid of rows[i]
  bool clean = false;          // every stored value has the storage class its bind gives it
};

// The user scopes built at one version, by user (each shared, never changed once built).
struct ScopeMemo {
  std::optional<live::DataVersion> at;
  std::map<std::string, std::shared_ptr<const UserScope>> byUser;
};

// The database's read memos in the core context (they live under the core lock).
struct ReadMemos {
  Memo<Wallet> wallets;
  Memo<AssetSetting> settings;
  TxMemo txs;
  ScopeMemo scopes;
};
ReadMemos& readMemos() { return coreEnv().databaseMemos.get<ReadMemos>(); }
Memo<Wallet>& walletMemo() { return readMemos().wallets; }
Memo<AssetSetting>& settingMemo() { return readMemos().settings; }
TxMemo& txMemoState() { return readMemos().txs; }

// The memo's rows, read afresh unless it was taken at the current version.
template <class T, class Read>
const std::vector<T>& memoised(Memo<T>& memo, Read read) {
  const live::DataVersion now = live::dataVersion();
  if (memo.at != now) {
    std::vector<T> fresh = read();
    memo.rows = std::move(fresh);
    memo.at = now;
  }
  return memo.rows;
}

// True when a row read back as stored is exactly what the columns' binds write.
constexpr const char* kTxClean =
    "(typeof(id) = 'text' AND typeof(wallet_id) = 'text' AND typeof(date) = 'text' AND typeof(type) = 'text' "
    "AND typeof(ticker) = 'text' AND typeof(qty) = 'real' AND typeof(price) = 'real' "
    "AND typeof(commission) = 'real' AND typeof(total) = 'real' AND typeof(withholding) IN ('real', 'null') "
    "AND typeof(notes) IN ('text', 'null') AND typeof(locked_until) IN ('text', 'null') "
    "AND typeof(transfer_id) IN ('text', 'null'))";

const TxMemo& txMemo() {
  TxMemo& memo = txMemoState();
  const live::DataVersion now = live::dataVersion();
  if (memo.at == now) return memo;
  TxMemo fresh;
  fresh.clean = true;
  Stmt st(live::handle(),
          std::string("SELECT ") + kTxColumns + ", rowid, " + kTxClean + " FROM transactions ORDER BY date DESC");
  while (st.step()) {
    fresh.rows.push_back(txFrom(st));
    fresh.rowids.push_back(st.int64(13));
    fresh.clean = fresh.clean && st.int64(14) == 1;
  }
  fresh.at = now;
  memo = std::move(fresh);
  return memo;
}

// Equal, and a zero keeps its sign (a signed zero is not the same value once printed).
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool sameTx(const Transaction& a, const Transaction& b) {
  return a.id == b.id && a.walletId == b.walletId && a.date == b.date && a.type == b.type && a.ticker == b.ticker &&
         same(a.qty, b.qty) && same(a.price, b.price) && same(a.commission, b.commission) && same(a.total, b.total) &&
         same(a.withholding, b.withholding) && a.notes == b.notes && a.lockedUntil == b.lockedUntil &&
         a.transferId == b.transferId;
}

// A number SQLite stores and reads back unchanged in a REAL column (it keeps an integral value
// as an integer, so a negative zero comes back positive; NaN is stored as NULL).
bool roundTrips(double v) { return std::isfinite(v) && !(v == 0 && std::signbit(v)); }
bool roundTrips(const Transaction& t) {
  return roundTrips(t.qty) && roundTrips(t.price) && roundTrips(t.commission) && roundTrips(t.total) &&
         (!t.withholding || roundTrips(*t.withholding));
}

void insertTx(Stmt& ins, const Transaction& t) {
  ins.bind(1, t.id).bind(2, t.walletId).bind(3, t.date).bind(4, t.type).bind(5, t.ticker);
  ins.bind(6, t.qty).bind(7, t.price).bind(8, t.commission).bind(9, t.total);
  ins.bind(10, t.withholding).bind(11, t.notes).bind(12, t.lockedUntil).bind(13, t.transferId);
  ins.run();
  ins.reset();
}

std::string txInsertSql() {
  return std::string("INSERT INTO transactions (") + kTxColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

// The whole rewrite: every row deleted, the list inserted. rowids[i] is given the rowid of txs[i].
void rewriteTransactions(sqlite3* db, const std::vector<Transaction>& txs, std::vector<int64_t>& rowids) {
  sql::exec(db, "DELETE FROM transactions");
  Stmt ins(db, txInsertSql());
  for (size_t i = 0; i < txs.size(); ++i) {
    insertTx(ins, txs[i]);
    rowids[i] = sqlite3_last_insert_rowid(db);
  }
}

// Writes the list as its differences from the table: rows of the table that the list holds
// unchanged stay where they are, the others are deleted and the rest of the list inserted.
// The read sorts by date alone and SQLite's sort keeps rows of one date in rowid order, so a
// row stays only while it follows, in rowid order, the rows of its date that stay before it in
// the list; once one row of a date is inserted, the later ones of that date are inserted too
// (inserted rows take rowids above every row left, in list order). Rows of one date thus end
// in the order of the list, as after the whole rewrite. Answers false, having written nothing,
// when the whole rewrite is the way: the table holds a value its binds would not write, or
// most of its rows go (deleting them one by one costs more than emptying the table; rows the
// list adds are inserted either way, so an import that doubles the table keeps its rows). A list that repeats an id
// fails on its insert (the caller then rewrites whole, which fails the way it always has). REQUIRES: an open savepoint.
bool writeTxDifferences(sqlite3* db, const std::vector<Transaction>& txs, std::vector<int64_t>& rowids) {
  const TxMemo& old = txMemo();
  if (!old.clean) return false;
  const size_t n = old.rows.size();
  if (n && *std::max_element(old.rowids.begin(), old.rowids.end()) > (int64_t{1} << 62)) {
    return false;  // near the largest rowid SQLite would pick free rowids below the rows left
  }

  // Each list row is matched to the old row of its id: the callers edit the list the read
  // answered, so the next old row is tried first, then a few after it, then a map of every id
  // (built the first time it is needed). When every old row is matched already, an id not
  // found is new. A row left unmatched is inserted and its old row, if any, deleted.
  std::vector<char> keep(n, 0), matched(n, 0);
  size_t matchedCount = 0;
  std::unordered_map<std::string_view, size_t> oldAt;
  size_t next = 0;
  auto match = [&](const std::string& id) -> std::optional<size_t> {
    for (size_t j = next; j < n && j < next + 8; ++j) {
      if (old.rows[j].id == id) return j;
    }
    if (matchedCount == n) return std::nullopt;
    if (oldAt.empty()) {
      oldAt.reserve(n);
      for (size_t j = 0; j < n; ++j) oldAt.emplace(old.rows[j].id, j);
    }
    auto at = oldAt.find(id);
    return at == oldAt.end() ? std::nullopt : std::optional<size_t>(at->second);
  };

  struct Group {
    int64_t lastKept = 0;  // rowid of the group's last row kept
    bool inserting = false;
  };
  std::unordered_map<std::string_view, Group> groups;  // by date, stored when the date changes
  std::string_view date;
  Group group;
  std::vector<size_t> fresh;
  size_t kept = 0;
  for (size_t i = 0; i < txs.size(); ++i) {
    const Transaction& t = txs[i];
    if (i == 0 || t.date != date) {
      if (i) groups[date] = group;
      date = t.date;
      auto g = groups.find(date);
      group = g == groups.end() ? Group{} : g->second;
    }
    std::optional<size_t> j = match(t.id);
    if (j) {
      next = *j + 1;
      if (!matched[*j]) matched[*j] = 1, ++matchedCount;
    }
    if (j && !keep[*j] && !group.inserting && sameTx(old.rows[*j], t) && old.rowids[*j] > group.lastKept) {
      group.lastKept = old.rowids[*j];
      keep[*j] = 1;
      rowids[i] = old.rowids[*j];
      ++kept;
      continue;
    }
    group.inserting = true;
    fresh.push_back(i);
  }
  const size_t deletions = n - kept;
  if (deletions > n / 2 + 16) return false;

  Stmt del(db, "DELETE FROM transactions WHERE rowid = ?");
  for (size_t j = 0; j < n; ++j) {
    if (keep[j]) continue;
    del.bind(1, old.rowids[j]).run();
    del.reset();
  }
  Stmt ins(db, txInsertSql());
  for (size_t i : fresh) {
    insertTx(ins, txs[i]);
    rowids[i] = sqlite3_last_insert_rowid(db);
  }
  return true;
}

// The order in which the read answers a written list: stable by date, newest first. The list
// usually comes sorted but for rows added at its end, so the sorted head is merged with the
// sorted tail.
std::vector<size_t> readOrder(const std::vector<Transaction>& txs) {
  std::vector<size_t> order(txs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto newer = [&](size_t a, size_t b) { return txs[a].date > txs[b].date; };
  auto head = std::is_sorted_until(order.begin(), order.end(), newer);
  std::stable_sort(head, order.end(), newer);
  std::inplace_merge(order.begin(), head, order.end(), newer);
  return order;
}

}  // namespace

namespace live {

void dropReadMemos() {
  walletMemo() = {};
  settingMemo() = {};
  txMemoState() = {};
  readMemos().scopes = {};
}

}  // namespace live

namespace {

const std::vector<Wallet>& walletRows() {
  return memoised(walletMemo(), [] {
    Stmt st(live::handle(), std::string("SELECT ") + kWalletColumns + " FROM wallets ORDER BY created_at ASC");
    std::vector<Wallet> out;
    while (st.step()) out.push_back(walletFrom(st));
    return out;
  });
}

const std::vector<AssetSetting>& settingRows() {
  return memoised(settingMemo(), [] {
    Stmt st(live::handle(), std::string("SELECT ") + kSettingColumns + " FROM asset_settings");
    std::vector<AssetSetting> out;
    while (st.step()) out.push_back(settingFrom(st));
    return out;
  });
}

}  // namespace

std::vector<Wallet> readWallets() { return walletRows(); }

void writeWallets(const std::vector<Wallet>& wallets) {
  sqlite3* db = live::handle();
  live::atomically([&] {
    sql::exec(db, "DELETE FROM wallets");
    Stmt ins(db, std::string("INSERT INTO wallets (") + kWalletColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Wallet& w : wallets) {
      ins.bind(1, w.id).bind(2, w.name).bind(3, w.currency).bind(4, w.color).bind(5, w.iconType);
      ins.bind(6, w.createdAt).bind(7, w.userId.empty() ? std::string(kLegacyUserName) : w.userId);
      ins.bind(8, w.owner).bind(9, static_cast<int64_t>(w.cash ? 1 : 0));
      ins.run();
      ins.reset();
    }
  });
  live::wroteAndPersist();
}

std::vector<Transaction> readTransactions() {
  const auto& rows = txMemo().rows;
  std::vector<Transaction> out;
  out.reserve(rows.size() + 1);  // room for the row a recording adds, without moving every row
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

void writeTransactions(std::vector<Transaction> txs) {
  sqlite3* db = live::handle();
  std::vector<int64_t> rowids(txs.size(), 0);
  live::atomically([&] {
    bool written = false;
    try {
      sql::Savepoint differences(db);
      written = writeTxDifferences(db, txs, rowids);
      differences.commit();
    } catch (const DbError&) {
      written = false;  // undone by its savepoint; the whole rewrite fails or succeeds as ever
    }
    if (!written) rewriteTransactions(db, txs, rowids);
  });
  live::wroteTransactionsOnly();
  // What the read will answer is the list stable-sorted by date, newest first (SQLite's sort
  // keeps the rowid order of rows of one date), when every value reads back as written.
  if (std::all_of(txs.begin(), txs.end(), [](const Transaction& t) { return roundTrips(t); })) {
    TxMemo memo;
    for (size_t i : readOrder(txs)) {
      memo.rows.push_back(std::move(txs[i]));
      memo.rowids.push_back(rowids[i]);
    }
    memo.clean = true;
    memo.at = live::dataVersion();
    txMemoState() = std::move(memo);
  }
  persist();
}

namespace {

// The memo of the table, current, with the room its row writes need; none when they must take
// the whole-list write (near the largest rowid SQLite would pick free rowids below the rows).
TxMemo* rowWritableMemo() {
  txMemo();
  Stmt top(live::handle(), "SELECT max(rowid) FROM transactions");
  if (top.step() && !top.isNull(0) && top.int64(0) > (int64_t{1} << 62)) return nullptr;
  return &txMemoState();
}

// The read sorts by date, newest first, rows of one date in rowid order: the rows of `date`
// are [startOfDate, endOfDate) of the memo.
size_t startOfDate(const TxMemo& memo, const std::string& date) {
  return std::partition_point(memo.rows.begin(), memo.rows.end(), [&](const Transaction& t) { return t.date > date; }) -
         memo.rows.begin();
}
size_t endOfDate(const TxMemo& memo, const std::string& date) {
  return std::partition_point(memo.rows.begin(), memo.rows.end(),
                              [&](const Transaction& t) { return t.date >= date; }) -
         memo.rows.begin();
}

// The memo row of `id` (ids are the table's primary key, so at most one). The table's key
// gives the row's rowid and date; the memo's rows of that date are in rowid order. Whatever
// that search does not confirm (a date the memo's order does not keep, as a value of another
// storage class may give) is looked for row by row.
std::optional<size_t> memoIndexOf(const TxMemo& memo, const std::string& id) {
  Stmt st(live::handle(), "SELECT rowid, date FROM transactions WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  if (!st.isNull(1)) {
    const int64_t rowid = st.int64(0);
    const std::string date = st.text(1);
    const auto from = memo.rowids.begin() + static_cast<std::ptrdiff_t>(startOfDate(memo, date));
    const auto to = memo.rowids.begin() + static_cast<std::ptrdiff_t>(endOfDate(memo, date));
    if (from <= to) {
      auto it = std::lower_bound(from, to, rowid);
      const auto i = static_cast<size_t>(it - memo.rowids.begin());
      if (it != to && *it == rowid && memo.rows[i].id == id) return i;
    }
  }
  for (size_t i = 0; i < memo.rows.size(); ++i) {
    if (memo.rows[i].id == id) return i;
  }
  return std::nullopt;
}

int64_t insertTxRow(sqlite3* db, const Transaction& t) {
  Stmt ins(db, txInsertSql());
  insertTx(ins, t);
  return sqlite3_last_insert_rowid(db);
}

void deleteTxRow(sqlite3* db, int64_t rowid) {
  Stmt del(db, "DELETE FROM transactions WHERE rowid = ?");
  del.bind(1, rowid).run();
}

// After a row write: the memo, patched by the caller, names the new version when every row
// it was given reads back as written; otherwise the next read takes the table afresh.
void finishRowWrite(TxMemo& memo, bool patched) {
  live::wroteTransactionsOnly();
  if (patched) {
    memo.at = live::dataVersion();
  } else {
    memo = {};
  }
  persist();
}

}  // namespace

std::optional<Transaction> readTransaction(const std::string& id) {
  const TxMemo& memo = txMemo();
  std::optional<size_t> at = memoIndexOf(memo, id);
  if (!at) return std::nullopt;
  return memo.rows[*at];
}

std::vector<std::string> transferLegIds(const std::string& transferId) {
  std::vector<std::string> ids;
  for (const Transaction& t : txMemo().rows) {
    if (t.transferId == transferId) ids.push_back(t.id);
  }
  return ids;
}

void addTransactionRow(const Transaction& t) {
  TxMemo* memo = rowWritableMemo();
  if (!memo) {
    std::vector<Transaction> txs = readTransactions();
    txs.push_back(t);
    return writeTransactions(txs);
  }
  sqlite3* db = live::handle();
  int64_t rowid = 0;
  live::atomically([&] { rowid = insertTxRow(db, t); });
  // Appended to the list, the row reads back after every row of its date.
  const size_t at = endOfDate(*memo, t.date);
  memo->rows.insert(memo->rows.begin() + static_cast<std::ptrdiff_t>(at), t);
  memo->rowids.insert(memo->rowids.begin() + static_cast<std::ptrdiff_t>(at), rowid);
  finishRowWrite(*memo, roundTrips(t));
}

void replaceTransactionRow(const Transaction& t) {
  TxMemo* memo = rowWritableMemo();
  std::optional<size_t> found = memo ? memoIndexOf(*memo, t.id) : std::nullopt;
  if (!memo || !found || (!memo->clean && t.date < memo->rows[*found].date)) {
    std::vector<Transaction> txs = readTransactions();
    for (Transaction& row : txs) {
      if (row.id == t.id) row = t;
    }
    return writeTransactions(txs);
  }
  sqlite3* db = live::handle();
  const size_t k = *found;
  const std::string oldDate = memo->rows[k].date;
  const int64_t oldRowid = memo->rowids[k];
  auto drop = [&] {
    memo->rows.erase(memo->rows.begin() + static_cast<std::ptrdiff_t>(k));
    memo->rowids.erase(memo->rowids.begin() + static_cast<std::ptrdiff_t>(k));
  };
  bool patched = roundTrips(t);
  if (t.date == oldDate) {
    // The row keeps its rowid and so its place among the rows of its date.
    live::atomically([&] {
      Stmt up(db,
              "UPDATE transactions SET wallet_id = ?, date = ?, type = ?, ticker = ?, qty = ?, price = ?, "
              "commission = ?, total = ?, withholding = ?, notes = ?, locked_until = ?, transfer_id = ? "
              "WHERE rowid = ?");
      up.bind(1, t.walletId).bind(2, t.date).bind(3, t.type).bind(4, t.ticker);
      up.bind(5, t.qty).bind(6, t.price).bind(7, t.commission).bind(8, t.total);
      up.bind(9, t.withholding).bind(10, t.notes).bind(11, t.lockedUntil).bind(12, t.transferId);
      up.bind(13, oldRowid).run();
    });
    memo->rows[k] = t;
  } else if (t.date > oldDate) {
    // Moved to a newer date, the row stands after that date's rows in the list: a fresh rowid
    // puts it last among them.
    int64_t rowid = 0;
    live::atomically([&] {
      deleteTxRow(db, oldRowid);
      rowid = insertTxRow(db, t);
    });
    drop();
    const size_t at = endOfDate(*memo, t.date);
    memo->rows.insert(memo->rows.begin() + static_cast<std::ptrdiff_t>(at), t);
    memo->rowids.insert(memo->rowids.begin() + static_cast<std::ptrdiff_t>(at), rowid);
  } else {
    // Moved to an older date, the row stands before that date's rows in the list: it is
    // inserted first and the rows of that date after it, in their order.
    drop();
    const size_t from = startOfDate(*memo, t.date), to = endOfDate(*memo, t.date);
    std::vector<int64_t> fresh;
    live::atomically([&] {
      deleteTxRow(db, oldRowid);
      for (size_t i = from; i < to; ++i) deleteTxRow(db, memo->rowids[i]);
      fresh.push_back(insertTxRow(db, t));
      for (size_t i = from; i < to; ++i) fresh.push_back(insertTxRow(db, memo->rows[i]));
    });
    memo->rows.insert(memo->rows.begin() + static_cast<std::ptrdiff_t>(from), t);
    memo->rowids.insert(memo->rowids.begin() + static_cast<std::ptrdiff_t>(from), 0);
    std::copy(fresh.begin(), fresh.end(), memo->rowids.begin() + static_cast<std::ptrdiff_t>(from));
  }
  finishRowWrite(*memo, patched);
}

void deleteTransactionRows(const std::vector<std::string>& ids) {
  TxMemo* memo = rowWritableMemo();
  if (!memo) {
    std::vector<Transaction> txs = readTransactions();
    std::erase_if(txs, [&](const Transaction& t) { return std::find(ids.begin(), ids.end(), t.id) != ids.end(); });
    return writeTransactions(txs);
  }
  sqlite3* db = live::handle();
  std::vector<size_t> gone;  // memo positions, descending
  for (const std::string& id : ids) {
    if (auto at = memoIndexOf(*memo, id)) gone.push_back(*at);
  }
  std::sort(gone.begin(), gone.end(), std::greater<>());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  live::atomically([&] {
    for (size_t i : gone) deleteTxRow(db, memo->rowids[i]);
  });
  // Erasing from the back first keeps the positions still to erase in place; a deque moves
  // the shorter side.
  for (size_t i : gone) {
    memo->rows.erase(memo->rows.begin() + static_cast<std::ptrdiff_t>(i));
    memo->rowids.erase(memo->rowids.begin() + static_cast<std::ptrdiff_t>(i));
  }
  finishRowWrite(*memo, true);
}

std::vector<AssetSetting> readOverrides() { return settingRows(); }

void writeOverrides(const std::vector<AssetSetting>& overrides) {
  sqlite3* db = live::handle();
  live::atomically([&] {
    sql::exec(db, "DELETE FROM asset_settings");
    Stmt ins(db,
             std::string("INSERT INTO asset_settings (") + kSettingColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const AssetSetting& a : overrides) {
      ins.bind(1, a.walletId).bind(2, a.ticker).bind(3, a.color).bind(4, a.letter).bind(5, a.alias);
      ins.bind(6, a.sector).bind(7, a.transferable).bind(8, a.manualPrice).bind(9, a.logo);
      ins.run();
      ins.reset();
    }
  });
  live::wroteAndPersist();
}

namespace {

UserScope buildUserScope(const std::string& userId) {
  UserScope scope;
  for (const Wallet& w : walletRows()) {
    if (w.userId != userId) continue;
    scope.ids.insert(w.id);
    scope.wallets.push_back(w);
  }
  const auto& txs = txMemo().rows;
  scope.txs.reserve(txs.size());
  for (const Transaction& t : txs) {
    if (scope.ids.count(t.walletId)) scope.txs.push_back(t);
  }
  for (const AssetSetting& a : settingRows()) {
    if (scope.ids.count(a.walletId)) scope.overrides.push_back(a);
  }
  return scope;
}

}  // namespace

std::shared_ptr<const UserScope> sharedUserScope(const std::string& userId) {
  ScopeMemo& memo = readMemos().scopes;
  const live::DataVersion now = live::dataVersion();
  if (memo.at != now) {
    memo.byUser.clear();
    memo.at = now;
  }
  std::shared_ptr<const UserScope>& slot = memo.byUser[userId];
  if (!slot) slot = std::make_shared<const UserScope>(buildUserScope(userId));
  return slot;
}

UserScope userScope(const std::string& userId) { return *sharedUserScope(userId); }

bool ownsWallet(const std::string& userId, const std::string& walletId) {
  // A NULL owning user reads back as the legacy user.
  Stmt st(live::handle(), "SELECT 1 FROM wallets WHERE id = ? AND COALESCE(user_id, ?) = ?");
  st.bind(1, walletId).bind(2, kLegacyUserName).bind(3, userId);
  return st.step();
}

int countWallets() {
  Stmt st(live::handle(), "SELECT count(*) FROM wallets");
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

int countUserWallets(const std::string& userId) {
  Stmt st(live::handle(), "SELECT count(*) FROM wallets WHERE COALESCE(user_id, ?) = ?");
  st.bind(1, kLegacyUserName).bind(2, userId);
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

std::optional<User> readUser(const std::string& username) {
  Stmt st(live::handle(),
          "SELECT username, pass_hash, salt, created_at, display_name, email FROM users WHERE username = ?");
  st.bind(1, lower(username));
  if (!st.step()) return std::nullopt;
  return User{st.text(0), st.text(1), st.text(2), st.text(3), st.optText(4), st.optText(5)};
}

std::optional<std::string> readFirstUsername() {
  Stmt st(live::handle(), "SELECT username FROM users ORDER BY created_at ASC LIMIT 1");
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void createUser(const User& user) {
  Stmt st(live::handle(),
          "INSERT OR REPLACE INTO users (username, pass_hash, salt, created_at, display_name, email) "
          "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, lower(user.username)).bind(2, user.passHash).bind(3, user.salt).bind(4, user.createdAt);
  st.bind(5, user.displayName).bind(6, user.email).run();
  live::wroteAndPersist();
}

}  // namespace corvena::db
