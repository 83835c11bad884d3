#include <gtest/gtest.h>

#include "core/engine/lots.h"
#include "tests/engine/lot_fixture.h"

namespace corvena::engine {
namespace {

using namespace testing_lots;

Wallet walletOf(const char* id, const char* name, const char* currency = "EUR") {
  Wallet w;
  w.id = id;
  w.name = name;
  w.currency = currency;
  return w;
}

// Dollars to euros at a fixed monthly table: January 1.10, from May 1.05.
double toEuro(double amount, const std::string& currency, const std::string& date) {
  if (currency == "EUR" || amount == 0) return amount;
  return amount / (date < "2024-05" ? 1.10 : 1.05);
}

TEST(LotPositions, RowsConvertedFilteredAndSorted) {
  std::vector<Wallet> wallets = {walletOf("z", "Zafiro"), walletOf("a", "Ábaco", "USD"), walletOf("m", "mercado")};
  std::vector<Transaction> txs = {
      trade("a", "2024-01-15", "Compra", "Y", 10, 110),  // 1,000 €
      trade("a", "2024-05-15", "Venta", "Y", 4, 126),    // 4 × 120 − 400 = 80 €
      trade("z", "2024-01-10", "Compra", "DUST", 0.001, 1),
      trade("z", "2023-01-10", "Compra", "OLD", 5, 10),
      trade("z", "2023-06-10", "Venta", "OLD", 5, 12),  // realised last year only: no row
      trade("m", "2024-02-01", "Compra", "NOP", 2, 50),
      trade("gone", "2024-02-01", "Compra", "Y", 2, 50),  // a wallet that no longer exists
  };
  std::vector<AssetSetting> settings(1);
  settings[0].walletId = "a", settings[0].ticker = "Y", settings[0].transferable = true, settings[0].alias = "Ye";
  TickerMap names = {{"Y", "Empresa Y"}};
  std::map<std::string, PriceRow> closes = {{"Y", {"2024-06-01", 126, std::nullopt}},
                                            {"DUST", {"2024-06-01", 1, std::nullopt}}};
  LotInputs in;
  in.wallets = &wallets;
  in.txs = &txs;
  in.settings = &settings;
  in.names = &names;
  in.lastPrice = [&](const std::string& t) -> std::optional<PriceRow> {
    auto it = closes.find(t);
    return it == closes.end() ? std::nullopt : std::optional<PriceRow>(it->second);
  };
  in.convertAt = toEuro;
  in.missingRatesWarning = [] { return std::optional<std::string>("sin tipos"); };
  in.regime = &regimeById("ES");
  in.today = "2024-06-15";

  std::vector<LotPosition> rows = lotPositions(in);
  ASSERT_EQ(rows.size(), 2u);  // DUST (0.001 × 1 < 0.01), OLD and the missing wallet left out
  EXPECT_EQ(rows[0].walletName, "Ábaco");
  EXPECT_EQ(rows[1].walletName, "mercado");

  const LotPosition& y = rows[0];
  EXPECT_EQ(y.name, "Empresa Y");
  EXPECT_EQ(y.alias, "Ye");
  EXPECT_TRUE(y.transferable);
  EXPECT_TRUE(y.hasPrice);
  EXPECT_NEAR(y.last, 120, 1e-9);  // 126 $ at May's 1.05
  ASSERT_EQ(y.lots.size(), 1u);
  EXPECT_NEAR(y.lots[0].unitCost, 100, 1e-9);
  EXPECT_DOUBLE_EQ(y.realizedGainYtd, 80);
  EXPECT_EQ(y.lastBuyDate, "2024-01-15");
  EXPECT_EQ(y.warnings, std::vector<std::string>{"sin tipos"});
  EXPECT_EQ(y.color, kAssetPalette[3]);  // DUST, NOP, OLD, Y

  // Without prices the last price is the open lots' average cost.
  EXPECT_FALSE(rows[1].hasPrice);
  EXPECT_DOUBLE_EQ(rows[1].last, 50);
  EXPECT_FALSE(rows[1].transferable);
}

TEST(LotPositions, AWhollyDisallowedLossKeepsItsRow) {
  // The loss of 200 is disallowed by the buy in B: A has no lots and a zero gain, but its row
  // carries the 200 that the wash-sale notice adds up.
  std::vector<Wallet> wallets = {walletOf("A", "Uno"), walletOf("B", "Dos")};
  std::vector<Transaction> txs = {trade("A", "2024-01-02", "Compra", "X", 10, 100),
                                  trade("A", "2024-03-01", "Venta", "X", 10, 80),
                                  trade("B", "2024-03-11", "Compra", "X", 10, 85)};
  std::vector<AssetSetting> settings;
  LotInputs in;
  in.wallets = &wallets;
  in.txs = &txs;
  in.settings = &settings;
  in.regime = &regimeById("US");
  in.today = "2024-06-15";
  std::vector<LotPosition> rows = lotPositions(in);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].walletId, "A");
  EXPECT_TRUE(rows[1].lots.empty());
  EXPECT_DOUBLE_EQ(rows[1].realizedGainYtd, 0);
  EXPECT_DOUBLE_EQ(rows[1].washDisallowedYtd, 200);
}

}  // namespace
}  // namespace corvena::engine
