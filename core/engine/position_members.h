// The members of the position records' JSON forms, listed once for their value trees (toJson)
// and their text (writeJson): `Out` is TreeMembers or TextMembers. Internal to the engine.
#pragma once

#include "core/common/records_json.h"
#include "core/engine/positions.h"

namespace corvena::engine {

// Hands each record's fields to `out` as key and value pairs, so the value tree and the text get
// the same keys in the same order from one list. Optional fields go through the OrNull calls,
// which keeps an absent value apart from an empty string or a zero. Nothing is computed or kept
// here, and the record is only read.
template <class Out>
void positionMembers(Out& out, const PositionRecord& p) {
  out.text("ticker", p.ticker);
  out.textOrNull("name", p.name);
  out.textOrNull("alias", p.alias);
  out.textOrNull("assetType", p.assetType);
  out.number("qty", p.qty);
  out.number("avg", p.avg);
  out.number("last", p.last);
  out.number("cost", p.cost);
  out.number("value", p.value);
  out.number("gain", p.gain);
  out.number("gainPct", p.gainPct);
  // In a list built without flows, this and the next four figures keep their default 0 and go out
  // as numbers, while `cagr` is empty.
  out.number("invested", p.invested);
  out.number("income", p.income);
  out.number("realized", p.realized);
  out.number("gainTotal", p.gainTotal);
  out.number("gainTotalPct", p.gainTotalPct);
  out.numberOrNull("cagr", p.cagr);
  out.number("buyHoldPct", p.buyHoldPct);
  out.number("buyHoldCagr", p.buyHoldCagr);
  out.number("sharePct", p.sharePct);
  out.text("color", p.color);
  out.numbers("series", p.series);
}

template <class Out>
void aggregatePositionMembers(Out& out, const AggregatePosition& p) {
  out.text("ticker", p.ticker);
  out.textOrNull("name", p.name);
  out.textOrNull("assetType", p.assetType);
  out.textOrNull("alias", p.alias);
  out.text("color", p.color);
  out.number("value", p.value);
  out.number("qty", p.qty);
  out.number("cost", p.cost);
  out.number("gain", p.gain);
  out.number("gainPct", p.gainPct);
  // Empty when the return has no answer, for example with fewer than two flows, so it must not
  // become 0.
  out.numberOrNull("cagr", p.cagr);
  out.number("invested", p.invested);
  out.number("income", p.income);
  out.number("realized", p.realized);
  out.number("gainTotal", p.gainTotal);
  out.number("gainTotalPct", p.gainTotalPct);
  out.textOrNull("sector", p.sector);
  out.textOrNull("letter", p.letter);
}

template <class Out>
void closedSaleMembers(Out& out, const ClosedSale& s) {
  out.text("date", s.date);
  out.text("ticker", s.ticker);
  out.textOrNull("alias", s.alias);
  out.text("wallet", s.wallet);
  out.text("walletColor", s.walletColor);
  out.text("walletIcon", s.walletIcon);
  out.text("assetColor", s.assetColor);
  out.text("assetLetter", s.assetLetter);
  // Covers at most the quantity held: selling 10 with 8 held at average cost 5 gives 40.
  out.number("cost", s.cost);
  out.number("proceeds", s.proceeds);
}

}  // namespace corvena::engine
