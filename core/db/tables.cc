// Wallets, transactions, asset settings and users. The first three are always rewritten
// whole: delete every row, insert the list with one prepared statement, all in one savepoint
// so that an insert failing part-way leaves the previous rows.
#include <algorithm>
#include <cctype>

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
constexpr const char* kSettingColumns = "wallet_id, ticker, color, letter, alias, sector, transferable, manual_price, logo";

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


}  // namespace

std::vector<Wallet> readWallets() {
  Stmt st(live::handle(), std::string("SELECT ") + kWalletColumns + " FROM wallets ORDER BY created_at ASC");
  std::vector<Wallet> out;
  while (st.step()) out.push_back(walletFrom(st));
  return out;
}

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
  Stmt st(live::handle(), std::string("SELECT ") + kTxColumns + " FROM transactions ORDER BY date DESC");
  std::vector<Transaction> out;
  while (st.step()) out.push_back(txFrom(st));
  return out;
}

void writeTransactions(const std::vector<Transaction>& txs) {
  sqlite3* db = live::handle();
  live::atomically([&] {
    sql::exec(db, "DELETE FROM transactions");
    Stmt ins(db, std::string("INSERT INTO transactions (") + kTxColumns +
                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Transaction& t : txs) {
      ins.bind(1, t.id).bind(2, t.walletId).bind(3, t.date).bind(4, t.type).bind(5, t.ticker);
      ins.bind(6, t.qty).bind(7, t.price).bind(8, t.commission).bind(9, t.total);
      ins.bind(10, t.withholding).bind(11, t.notes).bind(12, t.lockedUntil).bind(13, t.transferId);
      ins.run();
      ins.reset();
    }
  });
  live::wroteAndPersist();
}

std::vector<AssetSetting> readOverrides() {
  Stmt st(live::handle(), std::string("SELECT ") + kSettingColumns + " FROM asset_settings");
  std::vector<AssetSetting> out;
  while (st.step()) out.push_back(settingFrom(st));
  return out;
}

void writeOverrides(const std::vector<AssetSetting>& overrides) {
  sqlite3* db = live::handle();
  live::atomically([&] {
    sql::exec(db, "DELETE FROM asset_settings");
    Stmt ins(db, std::string("INSERT INTO asset_settings (") + kSettingColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const AssetSetting& a : overrides) {
      ins.bind(1, a.walletId).bind(2, a.ticker).bind(3, a.color).bind(4, a.letter).bind(5, a.alias);
      ins.bind(6, a.sector).bind(7, a.transferable).bind(8, a.manualPrice).bind(9, a.logo);
      ins.run();
      ins.reset();
    }
  });
  live::wroteAndPersist();
}

UserScope userScope(const std::string& userId) {
  UserScope scope;
  for (Wallet& w : readWallets()) {
    if (w.userId != userId) continue;
    scope.ids.insert(w.id);
    scope.wallets.push_back(std::move(w));
  }
  for (Transaction& t : readTransactions()) {
    if (scope.ids.count(t.walletId)) scope.txs.push_back(std::move(t));
  }
  for (AssetSetting& a : readOverrides()) {
    if (scope.ids.count(a.walletId)) scope.overrides.push_back(std::move(a));
  }
  return scope;
}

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
