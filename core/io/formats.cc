/*
 * Tells which import format a text holds, and turns QIF, Yahoo portfolio CSV and price CSV text
 * into records. Each reader first checks its header and returns an empty result when that does not
 * fit, then goes through the text line by line. In QIF and Yahoo files an entry that cannot be
 * used becomes an issue with a reason, while unusable price rows are passed over in silence. Small
 * helpers settle decimal commas and the order of day and month, and no state outlives a call.
 */
#include "core/io/formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/engine/kinds.h"
#include "core/io/text.h"

namespace corvena::io {

const char* formatId(Format format) {
  switch (format) {
    case Format::kCorvena:
      return "corvena";
    case Format::kQif:
      return "qif";
    case Format::kWallet:
      return "wallet";
    case Format::kPrices:
      return "prices";
  }
  return "prices";
}

bool looksLikeOwnFormat(std::string_view text) {
  std::string_view t = trimView(text);
  return !t.empty() && t[0] == '{' && t.find("\"corvena\"") != std::string_view::npos;
}

Format detectFormat(std::string_view text) {
  // The order matters: JSON written on a single line could hold one of the CSV words below, so the
  // own format is tested before them.
  if (looksLikeOwnFormat(text)) return Format::kCorvena;
  if (startsWithNoCase(trimView(text), "!type")) return Format::kQif;
  std::vector<std::string_view> lines = splitLines(text);
  std::string first = lines.empty() ? "" : lowerAscii(lines[0]);
  // One of these words in the first line is enough to choose the Yahoo reader, which then asks for
  // its required columns and returns nothing if one is absent.
  for (const char* word : {"trade date", "purchase price", "transaction type"}) {
    if (first.find(word) != std::string::npos) return Format::kWallet;
  }
  return Format::kPrices;
}

double totalRule(std::string_view type, double qty, double price, double commission) {
  // With 10 units at 5 and a commission of 1.5, a purchase gives 51.5 and a sale 48.5.
  return roundCents(qty * price + (type == engine::kVenta ? -commission : commission));
}

bool figuresWithinLimit(const Transaction& t) {
  // The product is tested beside the total because the two can differ: a transfer may carry its
  // own total, or 0, while quantity times price is far larger.
  return withinAmountLimit({t.qty, t.price, t.commission, t.total, t.withholding.value_or(0), t.qty * t.price});
}

// ---- QIF ------------------------------------------------------------------------------------

std::optional<std::string> qifDate(std::string_view text) {
  std::string_view t = trimView(text);
  int nums[3] = {0, 0, 0};
  size_t lens[3] = {0, 0, 0};
  size_t i = 0;
  // Reads three runs of digits. A run stops after five, which keeps the int from overflowing, and
  // the length test further down then turns away a five-digit part.
  for (int part = 0; part < 3; ++part) {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 5) nums[part] = nums[part] * 10 + (t[i++] - '0');
    lens[part] = i - start;
    if (part < 2) {
      if (i >= t.size()) return std::nullopt;
      char sep = t[i++];
      bool ok = sep == '/' || sep == '.' || sep == '-' || (part == 1 && sep == '\'');
      if (!ok) return std::nullopt;
    }
  }
  if (i != t.size()) return std::nullopt;
  if (lens[0] < 1 || lens[0] > 2 || lens[1] < 1 || lens[1] > 2 || (lens[2] != 2 && lens[2] != 4)) return std::nullopt;
  int day = nums[0], month = nums[1];
  // The day comes first unless the second part cannot be a month: 13/02/2024 stays 13 February,
  // 02/13/2024 is swapped to the same day, and the ambiguous 03/04/2024 is 3 April.
  if (month > 12 && day <= 12) std::swap(day, month);
  return isoDay(fullYear(nums[2], lens[2]), month, day);
}

namespace {

// Whether the text ends in one or more groups of `sep` and three digits, with digits before.
bool endsInGroups(std::string_view t, char sep) {
  size_t n = t.size();
  int groups = 0;
  // Peels groups off the end: 1,234,567 loses ,567 and ,234, leaving 1, so it is grouped; 1234,56
  // has no comma four places from its end and is not.
  while (n >= 4 && t[n - 4] == sep && allDigits(t.substr(n - 3, 3))) {
    n -= 4;
    ++groups;
  }
  if (groups == 0) return false;
  std::string_view head = t.substr(0, n);
  if (!head.empty() && (head[0] == '-' || head[0] == '+')) head.remove_prefix(1);
  return allDigits(head);
}

}  // namespace

double qifNumber(std::string_view text) {
  std::string_view t = trimView(text);
  if (t.empty()) return 0;
  size_t comma = t.rfind(','), point = t.rfind('.');
  std::string s;
  // With both marks present the later one is the decimal mark: 1.234,56 and 1,234.56 both read as
  // 1234.56.
  if (comma != std::string_view::npos && point != std::string_view::npos) {
    if (comma > point) {
      s = withoutChar(t, '.');
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      s = withoutChar(t, ',');
    }
  } else if (comma != std::string_view::npos) {
    // Commas alone are ambiguous, so grouping decides: 1,234 is 1234, while 12,5 is 12.5.
    if (endsInGroups(t, ',')) {
      s = withoutChar(t, ',');
    } else {
      s = std::string(t);
      std::replace(s.begin(), s.end(), ',', '.');
    }
  } else {
    s = std::string(t);
  }
  return readDecimal(s).value_or(0);
}

namespace {

// An action outside this list gives nullopt, which qifRecord reports as an unknown type. The forms
// ending in x are stored like their plain ones.
std::optional<std::string_view> qifKind(std::string_view action) {
  std::string a = lowerAscii(trimView(action));
  if (a == "buy" || a == "buyx") return engine::kCompra;
  if (a == "sell" || a == "sellx") return engine::kVenta;
  if (a == "shrsin") return engine::kTraspasoEntrada;
  if (a == "shrsout") return engine::kTraspasoSalida;
  if (a == "div" || a == "divx") return engine::kDividendo;
  if (a == "reinvdiv") return engine::kReinversion;
  if (a == "intinc" || a == "intincx") return engine::kInteres;
  if (a == "rtrncap") return engine::kDevolucionCapital;
  if (a == "stksplit") return engine::kSplit;
  return std::nullopt;
}

struct QifRecord {
  std::map<char, std::string> fields;
  std::string get(char code) const {
    auto it = fields.find(code);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Turns one finished record into either a transaction or an issue, never both. The issue is filled
// before the tests, so a dropped record still shows its date and action as written when these
// could not be understood.
void qifRecord(const QifRecord& r, double (*number)(std::string_view), QifFile& out) {
  // Two closing marks in a row, or one at the end of the file, leave an empty record that must not
  // be reported as incomplete.
  if (r.fields.empty()) return;
  ImportIssue issue;
  std::optional<std::string> date = qifDate(r.get('D'));
  std::string ticker = tickerFromName(r.get('Y'));
  std::optional<std::string_view> kind = qifKind(r.get('N'));
  issue.date = date.value_or(trimmed(r.get('D')));
  issue.ticker = ticker;
  issue.type = kind ? std::string(*kind) : trimmed(r.get('N'));
  const double q = number(r.get('Q')), i = number(r.get('I'));
  const double total = number(r.get('T')), o = number(r.get('O'));
  issue.qty = q;
  auto drop = [&](const char* reason) {
    issue.reason = reason;
    out.issues.push_back(issue);
  };
  if (!date || ticker.empty()) return drop(kIncomplete);
  if (!kind) return drop(kUnknownType);

  Transaction t;
  t.date = *date;
  t.type = std::string(*kind);
  t.ticker = ticker;
  // The stated price wins; without one it is worked out from the total, so T 500 with Q 20 gives
  // 25.
  const double price = i > 0 ? i : (total > 0 && q > 0 ? total / q : i);
  bool ok = false;
  // What each kind must have: trades need a positive quantity and price, transfers and splits only
  // a positive quantity, and the remaining kinds, such as dividends, only a positive total.
  if (*kind == engine::kCompra || *kind == engine::kVenta || *kind == engine::kReinversion) {
    if (q > 0 && price > 0) {
      // The total is recomputed from quantity, price and commission, so the file's T serves trades
      // only as a source for a missing price.
      t.qty = q, t.price = price, t.commission = o, t.total = totalRule(*kind, q, price, o);
      ok = true;
    }
  } else if (engine::isTransferKind(*kind)) {
    if (q > 0) {
      t.qty = q, t.price = price, t.commission = o, t.total = total != 0 ? total : q * price;
      ok = true;
    }
  } else if (*kind == engine::kSplit) {
    if (q > 0) {
      // A split's Q is taken in tenths: 20 is stored as 2, and 15 as 1.5.
      t.qty = q / 10;
      ok = true;
    }
  } else if (total > 0) {
    t.total = total;
    ok = true;
  }
  if (!ok || !figuresWithinLimit(t)) return drop(kFigures);
  out.transactions.push_back(std::move(t));
  // Kept in step with the transactions: names[i] is the name the file gave for transactions[i].
  out.names.push_back(trimmed(r.get('Y')));
}

}  // namespace

QifFile readQif(std::string_view text, double (*number)(std::string_view)) {
  QifFile out;
  std::vector<std::string_view> lines = splitLines(trimView(text));
  // Only an investment section is read; another QIF type returns empty, without issues.
  if (lines.empty() || !startsWithNoCase(lines[0], "!type:invst")) return out;
  QifRecord record;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (!line.empty() && line.back() == ' ') line = trimView(line);
    if (line.empty()) continue;
    if (line[0] == '^') {
      qifRecord(record, number, out);
      record = {};
    } else if (line[0] != '!') {
      record.fields[line[0]] = std::string(line.substr(1));
    }
  }
  // The last record may lack its closing ^; if it had one, the record is empty here and is
  // ignored.
  qifRecord(record, number, out);
  return out;
}

// ---- Yahoo Finance portfolio CSV -------------------------------------------------------------

namespace {

char yahooSeparator(std::string_view header) {
  if (header.find('\t') != std::string_view::npos) return '\t';
  if (header.find(';') != std::string_view::npos) return ';';
  return ',';
}

std::optional<double> yahooNumber(const std::string& cell) {
  std::string s = cell;
  if (size_t c = s.find(','); c != std::string::npos) s[c] = '.';
  return readDecimal(s);
}

std::string yahooKind(const std::string& type) {
  std::string t = upperAscii(type);
  if (t == "SELL") return std::string(engine::kVenta);
  if (t == "TRANSFER_IN") return std::string(engine::kTraspasoEntrada);
  if (t == "TRANSFER_OUT") return std::string(engine::kTraspasoSalida);
  return std::string(engine::kCompra);
}

}  // namespace

YahooFile readYahooCsv(std::string_view text) {
  YahooFile out;
  std::vector<std::string_view> lines;
  // Blank lines are removed first, so that lines[0] is the header even when the file opens with
  // empty lines.
  for (std::string_view line : splitLines(text)) {
    if (!trimView(line).empty()) lines.push_back(line);
  }
  if (lines.size() < 2) return out;
  const char sep = yahooSeparator(lines[0]);
  std::map<std::string, size_t> column;
  std::vector<std::string_view> header = splitOn(lines[0], sep);
  for (size_t i = 0; i < header.size(); ++i) column.emplace(lowerAscii(withoutQuotes(trimView(header[i]))), i);
  auto col = [&](const char* name) -> std::optional<size_t> {
    auto it = column.find(name);
    return it == column.end() ? std::nullopt : std::optional<size_t>(it->second);
  };
  auto symbolCol = col("symbol"), dateCol = col("trade date"), priceCol = col("purchase price");
  auto qtyCol = col("quantity"), commissionCol = col("commission"), typeCol = col("transaction type");
  auto currentCol = col("current price");
  // Commission, type and current price are optional; without one of these four no row could be
  // judged, so the whole file yields nothing.
  if (!symbolCol || !dateCol || !priceCol || !qtyCol) return out;

  for (size_t n = 1; n < lines.size(); ++n) {
    std::vector<std::string> cells;
    for (std::string_view c : splitOn(lines[n], sep)) cells.push_back(withoutQuotes(trimView(c)));
    auto cell = [&](std::optional<size_t> i) { return i && *i < cells.size() ? cells[*i] : std::string(); };
    const std::string kind = typeCol ? yahooKind(cell(typeCol)) : std::string(engine::kCompra);
    const bool transfer = engine::isTransferKind(kind);
    const std::string symbol = upperAscii(cell(symbolCol)), date = cell(dateCol);
    ImportIssue issue;
    issue.date = date;
    issue.ticker = symbol;
    issue.type = kind;
    issue.qty = yahooNumber(cell(qtyCol)).value_or(0);
    auto drop = [&](const char* reason) {
      issue.reason = reason;
      out.issues.push_back(issue);
    };
    std::optional<std::string> iso;
    // The digit test comes before stoi, which would throw on other text. 20240115 becomes
    // 2024-01-15.
    if (date.size() == 8 && allDigits(date)) {
      iso = isoDay(std::stoi(date.substr(0, 4)), std::stoi(date.substr(4, 2)), std::stoi(date.substr(6, 2)));
    }
    if (symbol.empty() || date.empty() || cell(qtyCol).empty() || (!transfer && cell(priceCol).empty()) || !iso) {
      drop(kIncomplete);
      continue;
    }
    issue.date = *iso;
    std::optional<double> price = cell(priceCol).empty() ? std::optional<double>(0) : yahooNumber(cell(priceCol));
    std::optional<double> qty = yahooNumber(cell(qtyCol));
    std::optional<double> commission = cell(commissionCol).empty() ? 0 : yahooNumber(cell(commissionCol));
    std::optional<double> current = cell(currentCol).empty() ? 0 : yahooNumber(cell(currentCol));
    // A filled cell that cannot be read drops the row when it is the price or the quantity; an
    // unreadable commission or current price just counts as 0.
    if (!price || !qty || *qty <= 0 || (!transfer && *price <= 0)) {
      drop(kFigures);
      continue;
    }
    TradeRow row{symbol, *iso, *price, *qty, commission.value_or(0), kind, current.value_or(0)};
    // The transaction this row becomes (its total as the engine will give it) and the current
    // price, which is stored as a price row.
    Transaction t;
    t.qty = row.qty;
    t.price = row.purchasePrice;
    t.commission = row.commission;
    t.total = transfer ? 0 : totalRule(kind, row.qty, row.purchasePrice, row.commission);
    if (!figuresWithinLimit(t) || !withinAmountLimit(row.currentPrice)) {
      drop(kFigures);
      continue;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// ---- Price CSV ------------------------------------------------------------------------------

std::vector<PriceRow> readPriceCsv(std::string_view text) {
  std::vector<PriceRow> rows;
  std::vector<std::string_view> lines = splitLines(text);
  if (lines.empty()) return rows;
  const char sep = lines[0].find(';') != std::string_view::npos ? ';' : ',';
  std::optional<size_t> dateCol, closeCol, adjCol;
  std::vector<std::string_view> header = splitOn(lines[0], sep);
  for (size_t i = 0; i < header.size(); ++i) {
    std::string h;
    // Reducing the header to letters, digits and spaces lets decorated names match: Close* becomes
    // close.
    for (char c : lowerAscii(header[i])) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') h.push_back(c);
    }
    h = trimmed(h);
    if (h == "date" && !dateCol) dateCol = i;
    if (h == "close" && !closeCol) closeCol = i;
    if (!adjCol && h.find("adj") != std::string::npos && h.find("close") != std::string::npos) adjCol = i;
  }
  if (!dateCol || !closeCol) return rows;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::vector<std::string_view> cells = splitOn(lines[n], sep);
    if (*dateCol >= cells.size() || *closeCol >= cells.size()) continue;
    std::string date = trimmed(withoutQuotes(cells[*dateCol]));
    std::string close = trimmed(withoutQuotes(cells[*closeCol]));
    if (!isIsoDate(date) || close.empty() || close == "null") continue;
    // Letters are refused before parsing, so a value like 1e5 is not taken as a price. The cast
    // keeps isalpha defined for bytes above 127.
    if (std::any_of(close.begin(), close.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      continue;
    if (size_t c = close.find(','); c != std::string::npos) close[c] = '.';
    std::optional<double> value = readDecimal(close);
    if (!value || *value <= 0 || !withinAmountLimit(*value)) continue;
    PriceRow row{date, *value, std::nullopt};
    if (adjCol && *adjCol < cells.size()) {
      std::string adj = trimmed(withoutChar(withoutQuotes(cells[*adjCol]), ','));
      std::optional<double> a = readDecimal(adj);
      // An adjusted close that is unreadable, 0 or over the limit leaves the row in place without
      // one.
      if (a && *a != 0 && withinAmountLimit(*a)) row.adjClose = *a;
    }
    rows.push_back(std::move(row));
  }
  // The sort is stable, so rows sharing a date stay in file order; planPrices relies on that to
  // let the last one win.
  std::stable_sort(rows.begin(), rows.end(), [](const PriceRow& a, const PriceRow& b) { return a.date < b.date; });
  return rows;
}

}  // namespace corvena::io
