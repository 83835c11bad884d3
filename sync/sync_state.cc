/*
 * Turns the sync records into JSON and reads two of them back: the device's sync state and the set
 * of known ids. Writing gives every member a place, with null for an absent value. Reading takes
 * each member on its own, so one damaged member falls back to its default while the rest survive.
 * Conflict and status records are only written here.
 */
#include "sync/sync_state.h"

namespace corvena::sync {
namespace {

// Null rather than 0 keeps "never happened" apart from a real zero; intMember turns the null back
// into an empty optional.
Json optional(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Null, text and missing members all give an empty optional, so get is reached only with a number
// and cannot throw a type error.
std::optional<int64_t> intMember(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<int64_t>();
}

// The inner braces under "only" become an object, because each pair in them starts with a string.
Json sideToJson(const ConflictSide& s) {
  return Json{{"at", s.at},           {"device", s.device},
              {"wallets", s.wallets}, {"transactions", s.transactions},
              {"value", s.value},     {"only", {{"wallets", s.only.wallets}, {"transactions", s.only.transactions}}}};
}

}  // namespace

Json stateToJson(const SyncState& s) {
  return Json{{"enabled", s.enabled},
              {"base", optional(s.base)},
              {"dirty", s.dirty},
              {"lastSyncAt", optional(s.lastSyncAt)},
              {"size", optional(s.size)},
              {"editedAt", optional(s.editedAt)},
              {"hash", s.hash ? Json(*s.hash) : Json(nullptr)},
              {"matchedCreatedAt", optional(s.matchedCreatedAt)}};
}

SyncState stateFromJson(const Json& j) {
  SyncState s;
  if (!j.is_object()) return s;
  // The contains test has to come first: reading an absent key of a const object with [] is
  // undefined.
  if (j.contains("enabled") && j["enabled"].is_boolean()) s.enabled = j["enabled"];
  if (j.contains("dirty") && j["dirty"].is_boolean()) s.dirty = j["dirty"];
  s.base = intMember(j, "base");
  s.lastSyncAt = intMember(j, "lastSyncAt");
  s.size = intMember(j, "size");
  s.editedAt = intMember(j, "editedAt");
  s.matchedCreatedAt = intMember(j, "matchedCreatedAt");
  if (j.contains("hash") && j["hash"].is_string()) s.hash = j["hash"].get<std::string>();
  return s;
}

// Both kinds of id share one flat array, so the kind is lost on the way back.
Json knownIdsToJson(const db::IdInventory& inv) {
  Json out = Json::array();
  for (const auto& id : inv.wallets) out.push_back(id);
  for (const auto& id : inv.transactions) out.push_back(id);
  return out;
}

std::set<std::string> knownIdsFromJson(const Json& j) {
  std::set<std::string> out;
  if (!j.is_array()) return out;
  // Entries that are not strings are skipped one by one; the set drops repeats and order.
  for (const auto& v : j)
    if (v.is_string()) out.insert(v.get<std::string>());
  return out;
}

Json conflictToJson(const ConflictRecord& c) {
  return Json{
      {"local", sideToJson(c.local)}, {"cloud", sideToJson(c.cloud)}, {"newer", c.newer ? Json(*c.newer) : Json()}};
}

Json statusToJson(const SyncStatus& s) {
  return Json{{"status", s.status},
              {"lastSyncAt", optional(s.lastSyncAt)},
              {"size", optional(s.size)},
              {"email", s.email ? Json(*s.email) : Json()},
              {"conflict", s.conflict ? conflictToJson(*s.conflict) : Json()}};
}

}  // namespace corvena::sync
