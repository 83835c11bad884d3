/*
 * Puts a group's transactions into replay order and settles the questions the lot and pool replays
 * have in common. The order is what makes a single pass enough: buys come before the same day's
 * sales, and an outgoing transfer leg before its incoming one. The index of incoming legs lets an
 * outgoing leg look ahead to its partner, from which the transfer rule decides whether cost is
 * inherited or a gain is realised. The other helpers word the warnings and round the yearly
 * figures at the end.
 */
#include "core/engine/lot_replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/common/money.h"
#include "core/engine/date_keys.h"
#include "core/engine/kinds.h"

namespace corvena::engine::lotreplay {

void Warnings::add(std::string text) {
  if (seen_.insert(text).second) list_.push_back(std::move(text));
}

namespace {
// Ranks must stay within 0 to 3, since lotOrder packs them into the two lowest bits of its key.
int dayRank(Kind k) {
  switch (k) {
    case Kind::kCompra:
    case Kind::kReinversion:
      return 0;
    case Kind::kTraspasoSalida:
      return 1;
    case Kind::kTraspasoEntrada:
      return 2;
    default:
      return 3;
  }
}
}  // namespace

std::vector<const Transaction*> lotOrder(std::span<const Transaction* const> txs) {
  struct Ranked {
    int64_t key;  // date key × 4 + the kind's place within its day
    const Transaction* tx;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(txs.size());
  // A single date without a key sends the whole list to the text comparison, so the two orders are
  // never mixed.
  bool keyed = true;
  for (const Transaction* t : txs) {
    Kind k = kindOf(t->type);
    if (isCashFlowKind(k)) continue;
    const int32_t day = orderedDateKey(t->date);
    keyed = keyed && day != kNoDateKey;
    // Widened before multiplying so that it cannot overflow. With a day key of 100 a sale gets 403
    // and a buy on day 101 gets 404, so the day outweighs the rank.
    ranked.push_back({int64_t{day} * 4 + dayRank(k), t});
  }
  if (keyed) {
    // The keys order as the dates' texts do, then by rank.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
  } else {
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      int c = a.tx->date.compare(b.tx->date);
      return c != 0 ? c < 0 : (a.key & 3) < (b.key & 3);
    });
  }
  std::vector<const Transaction*> out;
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(r.tx);
  return out;
}

// If a transferId repeats, the first incoming leg in the given order is kept. The pointers are
// borrowed from the caller.
std::map<std::string, const Transaction*> incomingLegs(std::span<const Transaction* const> txs) {
  std::map<std::string, const Transaction*> in;
  for (const Transaction* t : txs)
    if (t->transferId && kindOf(t->type) == Kind::kTraspasoEntrada) in.emplace(*t->transferId, t);
  return in;
}

// The order of the tests matters: a change of holder rules out deferral even for the same ticker,
// and the same ticker defers under any regime. Only a change of ticker depends on
// `fundSwitchDefers`, and its refusal is explained only where that flag is on.
TransferRule transferRule(const Transaction& out, const Transaction* in, const LotRules& rules) {
  bool sameHolder = !in || rules.ownerKey(in->walletId) == rules.ownerKey(out.walletId);
  if (!sameHolder) {
    return {false,
            "Traspaso del " + out.date +
                " entre carteras de distinto titular: eso no es un traspaso, es una transmisión. No hereda coste ni "
                "antigüedad, se ha tratado como entrega a valor de mercado. Revísalo a mano: en España el que recibe "
                "tributa en el Impuesto de Sucesiones y Donaciones, y al que da le sale ganancia patrimonial en el "
                "IRPF — pero si sale PÉRDIDA no se puede computar (art. 33.5.c LIRPF) y aquí sí está restando."};
  }
  // Without the incoming leg the receiving ticker is unknown: not the same ticker, and with no
  // asset type it counts as a fund.
  bool sameTicker = in && in->ticker == out.ticker;
  if (sameTicker) return {true, std::nullopt};
  bool funds = rules.isFund(out.ticker) && (!in || rules.isFund(in->ticker));
  if (rules.regime->fundSwitchDefers && funds) return {true, std::nullopt};
  if (!rules.regime->fundSwitchDefers) return {false, std::nullopt};
  return {false, "Traspaso del " + out.date + " de " + out.ticker + " a " + (in ? in->ticker : "?") +
                     ": no es entre fondos de inversión, así que no se acoge al diferimiento del art. 94 LIRPF. Se ha "
                     "tratado como una venta y una compra a valor de mercado, y la plusvalía tributa ese año."};
}

// The shortest text that reads back as the same number: 10 gives "10" and 0.1 gives "0.1".
std::string qtyText(double qty) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, qty);
  return std::string(buf, r.ptr);
}

std::string fixed4(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  return buf;
}

std::string missingInLegWarning(const Transaction& in) {
  return "Traspaso del " + in.date + ": falta la pata de salida, así que no se sabe qué coste heredan las " +
         qtyText(in.qty) + " participaciones recibidas.";
}

void roundRealized(std::map<std::string, RealizedYear>& years) {
  for (auto& [label, y] : years) {
    // Has to come before the parts are rounded: 0.004 short and 0.004 long make a total of 0.01,
    // though both parts round to 0.
    y.total = roundCents(y.shortTerm + y.longTerm);
    y.shortTerm = roundCents(y.shortTerm);
    y.longTerm = roundCents(y.longTerm);
    y.washDisallowed = roundCents(y.washDisallowed);
  }
}

}  // namespace corvena::engine::lotreplay
