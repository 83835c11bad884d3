/*
 * Gathers the live database image, its record counts and the wallets' total into a summary, then
 * has buildPayload join summary and image into the bytes to seal.
 */
#include "sync/snapshot.h"

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/db/db.h"
#include "sync/payload.h"

namespace corvena::sync {

std::string deviceName() {
#if defined(__APPLE__)
  return "Mac";
#elif defined(_WIN32)
  return "PC con Windows";
#else
  return "Dispositivo";
#endif
}

// Amounts are added only when every wallet shares the first one's currency: 10 and 5 in EUR give
// 15 EUR. An empty list or a second currency gives null, since no conversion is done here.
Json summaryValue(const std::vector<WalletValue>& wallets) {
  if (wallets.empty()) return nullptr;
  double sum = 0;
  for (const WalletValue& w : wallets) {
    if (w.currency != wallets.front().currency) return nullptr;
    sum += w.amount;
  }
  return Json{{"amount", sum}, {"currency", wallets.front().currency}};
}

Json snapshotSummary(int schema, int64_t createdAtMs, const std::string& device, int64_t wallets, int64_t transactions,
                     const Json& value) {
  return Json{{"v", 1},           {"schema", schema},   {"createdAt", isoFromMs(createdAtMs)},
              {"device", device}, {"wallets", wallets}, {"transactions", transactions},
              {"value", value}};
}

SnapshotPayload livePayload(const WalletValuesFn& values) {
  db::Snapshot snap = db::syncSnapshot();
  db::RecordCounts counts = db::recordCounts();
  Json summary = snapshotSummary(snap.schema, nowMs(), deviceName(), counts.wallets, counts.transactions,
                                 summaryValue(values ? values() : std::vector<WalletValue>{}));
  // Must come before the return, which moves summary away.
  std::string bytes = buildPayload(summary, snap.bytes);
  return SnapshotPayload{std::move(summary), std::move(bytes)};
}

}  // namespace corvena::sync
