// The snapshot payload of this device's database as every copy that leaves it carries it: the
// sync snapshot of the live database (per-device tables emptied) behind its summary. The value
// of the wallets is computed by whoever knows prices (the Local API), handed in as a function.
// REQUIRES the core lock, like the database operations it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace corvena::sync {

struct WalletValue {
  double amount = 0;
  std::string currency;
};
// The current value of every wallet, in the wallet list's order.
using WalletValuesFn = std::function<std::vector<WalletValue>()>;

// "Mac", "PC con Windows" or "Dispositivo", from the platform this program was built for.
std::string deviceName();

// `value` of a summary: {amount, currency} when there is at least one wallet and all share one
// currency, otherwise null.
Json summaryValue(const std::vector<WalletValue>& wallets);

// v, schema, createdAt, device, wallets, transactions, value — in that order.
Json snapshotSummary(int schema, int64_t createdAtMs, const std::string& device, int64_t wallets, int64_t transactions,
                     const Json& value);

struct SnapshotPayload {
  Json summary;
  std::string bytes;  // the payload to seal
};
// The payload of the live database at the core clock's now.
SnapshotPayload livePayload(const WalletValuesFn& values);

}  // namespace corvena::sync
