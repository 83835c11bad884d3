// Transfers of an import: pairing each new transfer with a stored one of another wallet, and
// checking every new transfer against the holdings of its wallet and the outgoing side it
// names. Both walk the stored and the new transactions in date order once per wallet and
// ticker, so their cost grows with the rows, not with rows × stored rows.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/io/import_records.h"

namespace corvena::io {

// Pairs the new transfers of `fresh` (all in `walletId`) with unpaired stored transfers of
// the user's other wallets, giving both sides one transfer id, the totals, prices and notes of
// a transfer; a new transfer without a partner becomes an outgoing transfer valued at the
// average cost, a purchase (incoming with a price) or an incoming transfer at its commission.
// Stored transactions changed are listed by index in `rewritten`.
void pairTransfers(std::vector<Transaction>& stored, std::vector<Transaction>& fresh, const std::string& walletId,
                   std::set<size_t>& rewritten);

struct TransferCheck {
  std::vector<bool> rejected;       // per new transaction
  std::vector<ImportIssue> issues;  // "noHoldings" (rejected) and "noOrigin" (written anyway)
};
// Checks the new transactions against the stored ones of the user's wallets. `names` gives
// each wallet id's name for the issues.
TransferCheck checkTransfers(const std::vector<Transaction>& stored, const std::vector<Transaction>& fresh,
                             const std::map<std::string, std::string>& names);

}  // namespace corvena::io
