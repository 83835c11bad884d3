// Writing a large answer: 4,000 transactions at a currency factor, built as a Json tree and
// dumped, against the same list written as text with JsonWriter (the same bytes).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/money.h"
#include "core/common/records_json.h"

namespace corvena {
namespace {

// Shared by both benchmarks: with different factors the amounts, and so the texts being compared,
// would no longer match.
constexpr double kFactor = 0.9137;

// Built on the first call and returned by reference afterwards, so both benchmarks write the very
// same objects.
const std::vector<Transaction>& someTransactions() {
  static const std::vector<Transaction> txs = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> price(5, 300);
    std::vector<Transaction> out(4000);
    for (size_t i = 0; i < out.size(); ++i) {
      Transaction& t = out[i];
      t.id = "w0-" + std::to_string(i), t.walletId = "w0", t.date = "2019-03-14", t.type = "Compra";
      t.ticker = "T" + std::to_string(i % 75), t.qty = static_cast<double>(1 + i % 29);
      // The price is cut down to whole cents before the total is taken from it. Row 30 has
      // quantity 1 + 30 % 29 = 2, so a price of 12.34 gives a total of 24.68.
      t.price = std::floor(price(rng) * 100) / 100, t.total = roundCents(t.qty * t.price);
      // Every tenth row carries a note with a multi-byte arrow, so both writers also handle text
      // beyond ASCII and rows of unequal shape.
      if (i % 10 == 0) t.notes = "Traspaso ← T" + std::to_string(i % 7);
    }
    return out;
  }();
  return txs;
}

void BM_TransactionsAsTreeThenDump(benchmark::State& state) {
  for (auto _ : state) {
    Json list = Json::array();
    // Reserving reaches the array inside the Json value, which must already be an array or get_ref
    // throws.
    list.get_ref<Json::array_t&>().reserve(someTransactions().size());
    for (const Transaction& t : someTransactions()) list.push_back(toJson(t, kFactor));
    std::string text = dumpAnswer(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TransactionsAsTreeThenDump)->Unit(benchmark::kMillisecond);

void BM_TransactionsAsText(benchmark::State& state) {
  for (auto _ : state) {
    JsonWriter out;
    out.beginArray();
    for (const Transaction& t : someTransactions()) writeJson(out, t, kFactor);
    out.endArray();
    std::string text = out.take();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TransactionsAsText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvena
