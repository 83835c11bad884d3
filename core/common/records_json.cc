/*
 * Turns the stored records into JSON, with members in the order they are assigned. Most records
 * are built as a Json tree with operator[]; a transaction goes through one member list that feeds
 * either a tree or a text writer, so its two forms cannot drift apart. Doubles pass through num or
 * the writer's num, which give whole values as integers and non-finite ones as null.
 */
#include "core/common/records_json.h"

#include <cmath>
#include <cstdint>

namespace corvena {
namespace {

template <class T>
void putOpt(Json& j, const char* key, const std::optional<T>& v) {
  // An absent value leaves the key out altogether, unlike optText and optNum, which give null.
  if (v) j[key] = *v;
}

void putOptNum(Json& j, const char* key, const std::optional<double>& v) {
  if (v) j[key] = num(*v);
}

}  // namespace

Json num(double value) {
  if (!std::isfinite(value)) return nullptr;
  // Below 2^53 in magnitude the cast to int64_t is exact and cannot overflow: 3.0 becomes 3, while
  // 2.5 stays a float. JsonWriter::num applies the same test, and the two must change together for
  // tree and text to agree.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    return static_cast<int64_t>(value);
  }
  return value;
}

Json toJson(const Wallet& w) {
  Json j;
  j["id"] = w.id;
  j["name"] = w.name;
  j["currency"] = w.currency;
  j["color"] = w.color;
  j["iconType"] = w.iconType;
  j["createdAt"] = w.createdAt;
  // The replacement is made only in the output; the record keeps its empty userId.
  j["userId"] = w.userId.empty() ? std::string(kLegacyUserName) : w.userId;
  putOpt(j, "owner", w.owner);
  j["cash"] = w.cash;
  return j;
}

Json toJson(const Transaction& t) { return toJson(t, 1); }

namespace {

// The members of a transaction's JSON form, in their order, for a tree or a text writer.
template <class Out>
void transactionMembers(Out& out, const Transaction& t, double factor) {
  // Out needs just text and number. The order of these calls is the member order of both forms,
  // and each key may appear once, since the tree side appends without looking for duplicates.
  out.text("id", t.id);
  out.text("walletId", t.walletId);
  out.text("date", t.date);
  out.text("type", t.type);
  out.text("ticker", t.ticker);
  out.number("qty", t.qty);
  // The factor scales money but not the number of units: with factor 2, qty 5 at price 10 is
  // written as qty 5, price 20.
  out.number("price", t.price * factor);
  out.number("commission", t.commission * factor);
  out.number("total", t.total * factor);
  if (t.withholding) out.number("withholding", *t.withholding);
  if (t.notes) out.text("notes", *t.notes);
  if (t.lockedUntil) out.text("lockedUntil", *t.lockedUntil);
  if (t.transferId) out.text("transferId", *t.transferId);
}

}  // namespace

// Both branches must be Json for the conditional to compile, hence the explicit null.
Json optNum(const std::optional<double>& value) { return value ? num(*value) : Json(nullptr); }
Json optText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void TreeMembers::numbers(const char* key, const std::vector<double>& v) {
  // Starting from an array makes an empty vector give [] and not null.
  Json list = Json::array();
  for (double x : v) list.push_back(num(x));
  object.add(key, std::move(list));
}

void TextMembers::textOrNull(const char* key, const std::optional<std::string>& v) {
  writer.key(key);
  if (v) {
    writer.value(*v);
  } else {
    // The key is already written, so a value has to follow even when there is none.
    writer.value(nullptr);
  }
}

void TextMembers::numberOrNull(const char* key, const std::optional<double>& v) {
  writer.key(key);
  if (v) {
    // num and not value, which would write 5.0 where the tree form has 5.
    writer.num(*v);
  } else {
    writer.value(nullptr);
  }
}

void TextMembers::numbers(const char* key, const std::vector<double>& v) {
  writer.key(key).beginArray();
  for (double x : v) writer.num(x);
  writer.endArray();
}

Json toJson(const Transaction& t, double factor) {
  // Nine fixed members plus four optional ones, so the storage is reserved once.
  JsonObject j(13);
  TreeMembers members{j};
  // members works on j itself, so take() must come after this call.
  transactionMembers(members, t, factor);
  return j.take();
}

// Writes one complete object at the writer's current position, so it can be called for each
// element of an open array or after a key.
void writeJson(JsonWriter& out, const Transaction& t, double factor) {
  out.beginObject();
  TextMembers members{out};
  transactionMembers(members, t, factor);
  out.endObject();
}

Json toJson(const AssetSetting& s) {
  Json j;
  j["walletId"] = s.walletId;
  j["ticker"] = s.ticker;
  putOpt(j, "color", s.color);
  putOpt(j, "letter", s.letter);
  putOpt(j, "alias", s.alias);
  putOpt(j, "sector", s.sector);
  putOpt(j, "logo", s.logo);
  putOpt(j, "transferable", s.transferable);
  putOpt(j, "manualPrice", s.manualPrice);
  return j;
}

Json toJson(const PriceRow& p) {
  Json j;
  j["date"] = p.date;
  j["close"] = num(p.close);
  // A missing adjClose drops the key, whereas a non-finite close keeps its key with null.
  putOptNum(j, "adjClose", p.adjClose);
  return j;
}

// The result carries passHash and salt along with the profile fields.
Json toJson(const User& u) {
  Json j;
  j["username"] = u.username;
  j["passHash"] = u.passHash;
  j["salt"] = u.salt;
  j["createdAt"] = u.createdAt;
  putOpt(j, "displayName", u.displayName);
  putOpt(j, "email", u.email);
  return j;
}

Json toJson(const WatchlistItem& w) {
  Json j;
  j["ticker"] = w.ticker;
  j["addedAt"] = w.addedAt;
  putOpt(j, "notes", w.notes);
  putOpt(j, "label", w.label);
  putOpt(j, "since", w.since);
  putOptNum(j, "basePrice", w.basePrice);
  putOpt(j, "currency", w.currency);
  putOpt(j, "letter", w.letter);
  putOpt(j, "color", w.color);
  putOpt(j, "logo", w.logo);
  return j;
}

Json toJson(const BenchmarkIndex& b) {
  Json j;
  j["ticker"] = b.ticker;
  putOpt(j, "label", b.label);
  j["addedAt"] = b.addedAt;
  return j;
}

Json toJson(const Report& r) {
  Json j;
  j["id"] = r.id;
  j["userId"] = r.userId;
  j["kind"] = r.kind;
  j["message"] = r.message;
  putOpt(j, "context", r.context);
  j["createdAt"] = r.createdAt;
  return j;
}

// country is not among the members, so a reader has to know it from elsewhere.
Json toJson(const InflationRate& r) {
  Json j;
  j["year"] = r.year;
  j["rate"] = num(r.rate);
  return j;
}

Json toJson(const SectorWeight& s) {
  Json j;
  j["sector"] = s.sector;
  j["weight"] = num(s.weight);
  return j;
}

}  // namespace corvena
