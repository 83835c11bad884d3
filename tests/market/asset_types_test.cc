/*
 * Checks how classifyInstrument turns a quote class, an instrument name and an extra category text
 * into an asset type id, or into no type. Each table row runs as its own test. An equity stays a
 * stock whatever words its name holds, while for ETFs and mutual funds the words of the name or
 * category pick the type, and etf or active_fund is what remains when none of them applies.
 */
#include "core/market/asset_types.h"

#include <gtest/gtest.h>

namespace corvena::market {
namespace {

// The three middle fields are the call's arguments in order. The name field becomes the gtest case
// name, so it must be unique and hold only letters, digits and underscores.
struct ClassCase {
  const char* name;
  const char* cls;
  const char* instrument;
  const char* extra;
  const char* expected;  // nullptr: no type
};

class Classify : public testing::TestWithParam<ClassCase> {};

TEST_P(Classify, DeducesTheType) {
  auto got = classifyInstrument(GetParam().cls, GetParam().instrument, GetParam().extra);
  // A null pointer cannot be made into a std::string, so the rows without a type compare with
  // nullopt instead.
  if (GetParam().expected) {
    EXPECT_EQ(got, std::optional<std::string>(GetParam().expected));
  } else {
    EXPECT_EQ(got, std::nullopt);
  }
}

// Several rows are near pairs that mark where a word rule stops: "Physical Gold" gives commodity
// but "Gold Producers" stays etf, and "Index Fund" matches while "Indexation" and "Reindex" do
// not. In the last row the name is not valid UTF-8, so even its plain word Index goes unmatched
// and the fund ends as active_fund.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classify,
    testing::Values(ClassCase{"equity", "EQUITY", "Banco Santander", "", "stock"},
                    ClassCase{"class_in_lower_case", "equity", "Apple", "", "stock"},
                    ClassCase{"equity_named_gold_stays_stock", "EQUITY", "Gold Fields", "", "stock"},
                    ClassCase{"crypto", "CRYPTOCURRENCY", "Bitcoin EUR", "", "crypto"},
                    ClassCase{"currency", "CURRENCY", "EUR/USD", "", "cash"},
                    ClassCase{"future", "FUTURE", "Gold Jun 24", "", "commodity"},
                    ClassCase{"index_gives_nothing", "INDEX", "IBEX 35", "", nullptr},
                    ClassCase{"unknown_class", "WARRANT", "x", "", nullptr},
                    ClassCase{"physical_gold_etf", "ETF", "iShares Physical Gold ETC", "", "commodity"},
                    ClassCase{"gold_producers_etf_stays_etf", "ETF", "iShares Gold Producers UCITS ETF", "", "etf"},
                    ClassCase{"silver_miners_etf", "ETF", "Global X Silver Miners", "", "etf"},
                    ClassCase{"money_market_by_category", "MUTUALFUND", "Caixabank Ahorro Estándar FI",
                              "Money Market Instruments", "deposit"},
                    ClassCase{"monetario", "MUTUALFUND", "Fondo Monetario Euro", "", "deposit"},
                    ClassCase{"bond_etf", "ETF", "Vanguard EUR Government Bond", "", "bond"},
                    ClassCase{"treasuries", "ETF", "iShares $ Treasuries 7-10yr", "", "bond"},
                    ClassCase{"renta_fija", "MUTUALFUND", "Fondo Renta Fija Corto Plazo", "", "bond"},
                    ClassCase{"crypto_fund", "ETF", "CoinShares Physical Ethereum", "", "crypto"},
                    ClassCase{"crypto_prefix_matches", "ETF", "Criptomonedas Europa", "", "crypto"},
                    ClassCase{"index_fund", "MUTUALFUND", "Vanguard Global Stock Index Fund", "", "index_fund"},
                    ClassCase{"msci_fund", "MUTUALFUND", "Amundi Index MSCI World", "", "index_fund"},
                    ClassCase{"accented_indice_upper_case", "MUTUALFUND", "Fondo ÍNDICE Europa", "", "index_fund"},
                    ClassCase{"indexation_is_not_index", "MUTUALFUND", "Inflation Indexation Fund", "", "active_fund"},
                    ClassCase{"index_needs_word_start", "MUTUALFUND", "Reindex Capital", "", "active_fund"},
                    ClassCase{"sp500_after_paren", "MUTUALFUND", "Fondo (S&P500) Cubierto", "", "index_fund"},
                    ClassCase{"etf_never_index_fund", "ETF", "Vanguard FTSE All-World", "", "etf"},
                    ClassCase{"active_fund", "MUTUALFUND", "Fondo Bolsa Europa", "", "active_fund"},
                    ClassCase{"equity_words_stop_rules_then_index", "MUTUALFUND", "Gold Mining Equity Index", "",
                              "index_fund"},
                    ClassCase{"invalid_utf8_name", "MUTUALFUND", "Fondo \xff\xfe Index", "", "active_fund"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::market
