// Turning the rows of a custom CSV into trades: numbers, dates and type words as brokers write
// them, and the row rules.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/common/dates.h"
#include "core/common/pattern.h"
#include "core/io/custom_csv.h"
#include "core/io/formats.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

// Digits pass whatever `allowed` holds, so currency signs, spaces, letters and the bytes of any
// non-ASCII character fall away. "1.234,50 €" kept with ".,-" becomes "1.234,50".
std::string keepOnly(std::string_view text, std::string_view allowed) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || allowed.find(c) != std::string_view::npos) out.push_back(c);
  }
  return out;
}

// Ends in one or more groups of `sep` and three digits.
bool endsInGroupsOf(const std::string& t, char sep) {
  size_t n = t.size();
  int groups = 0;
  while (n >= 4 && t[n - 4] == sep && allDigits(std::string_view(t).substr(n - 3, 3))) n -= 4, ++groups;
  return groups > 0;
}

// One to three digits, not starting with 0, then groups of the separator and three digits.
bool ambiguousShape(const std::string& v, char sep) {
  // A match means that the text can be read two ways: "1.234" may be 1234 or 1.234. "0.125" and
  // "1234.567" are refused, since a thousands group starts neither with 0 nor after four digits.
  // Such values can settle the separator of a whole column.
  size_t lead = 0;
  while (lead < v.size() && v[lead] >= '0' && v[lead] <= '9') ++lead;
  if (lead < 1 || lead > 3 || v[0] == '0') return false;
  size_t i = lead;
  int groups = 0;
  while (i + 4 <= v.size() && v[i] == sep && allDigits(std::string_view(v).substr(i + 1, 3))) i += 4, ++groups;
  return groups > 0 && i == v.size();
}

const Pattern& scientific() {
  static const Pattern p(R"(^\s*[+-]?\d+(?:\.\d+)?e[+-]?\d+\s*$)");
  return p;
}

}  // namespace

// Reads a cell with the decimal separator given by the caller, or guesses it from this cell alone.
// With both separators present the later one is the decimal: "1.234,56" gives 1234.56. With one,
// trailing groups of three digits make it a thousands mark, so "1.234" gives 1234 while "1,5"
// gives 1.5. Text without a readable number gives 0, which callers cannot tell from a written
// zero.
double readNumber(std::string_view text, std::optional<char> decimal) {
  // Exponent form has to be taken before the filter below, which would drop the "e" and turn
  // "1.5e3" into "1.53".
  if (text.find_first_of("eE") != std::string_view::npos && scientific().test(text)) {
    return readDecimal(trimView(text)).value_or(0);
  }
  std::string s = keepOnly(text, ".,-");
  if (s.empty()) return 0;
  char dec = 0;
  if (decimal) {
    dec = *decimal;
  } else {
    size_t comma = s.rfind(','), point = s.rfind('.');
    if (comma != std::string::npos && point != std::string::npos) {
      dec = comma > point ? ',' : '.';
    } else if (comma != std::string::npos) {
      dec = endsInGroupsOf(s, ',') ? '.' : ',';
    } else if (point != std::string::npos) {
      dec = endsInGroupsOf(s, '.') ? ',' : '.';
    } else {
      dec = '.';
    }
  }
  // First the thousands mark goes, then the decimal becomes a point, the form readDecimal accepts.
  // In the opposite order the two marks could no longer be told apart.
  s = withoutChar(s, dec == ',' ? '.' : ',');
  std::replace(s.begin(), s.end(), ',', '.');
  return readDecimal(s).value_or(0);
}

// The first value that can be read in one way only decides for the column: "12,5" gives a comma,
// while "1.234" is passed over as ambiguous. If none decides, a file separated by ";" is taken to
// use decimal commas, because a comma is then free for numbers. Otherwise nothing is returned and
// readNumber guesses cell by cell.
std::optional<char> columnDecimal(const std::vector<std::string>& values, char sep) {
  for (const std::string& raw : values) {
    std::string v = keepOnly(raw, ".,");
    size_t comma = v.rfind(','), point = v.rfind('.');
    if (comma != std::string::npos && point != std::string::npos) return comma > point ? ',' : '.';
    if (comma != std::string::npos && !ambiguousShape(v, ',')) return ',';
    if (point != std::string::npos && !ambiguousShape(v, '.')) return '.';
  }
  if (sep == ';') return ',';
  return std::nullopt;
}

namespace {

// Whether any value decides a separator by itself.
bool hasDecisiveValue(const std::vector<std::string>& values) {
  for (const std::string& raw : values) {
    std::string v = keepOnly(raw, ".,");
    bool comma = v.find(',') != std::string::npos, point = v.find('.') != std::string::npos;
    if (comma && point) return true;
    if (comma && !ambiguousShape(v, ',')) return true;
    if (point && !ambiguousShape(v, '.')) return true;
  }
  return false;
}

// The first three letters are enough for Spanish and English names alike: "enero" and "january"
// both give 1, and "septiembre" and "setiembre" both give 9. Shorter words are refused.
std::optional<int> monthByName(std::string_view word) {
  static const std::pair<const char*, int> kMonths[] = {
      {"ene", 1}, {"jan", 1}, {"feb", 2}, {"mar", 3}, {"abr", 4},  {"apr", 4},  {"may", 5},  {"jun", 6}, {"jul", 7},
      {"ago", 8}, {"aug", 8}, {"sep", 9}, {"set", 9}, {"oct", 10}, {"nov", 11}, {"dic", 12}, {"dec", 12}};
  if (word.size() < 3) return std::nullopt;
  std::string head = lowerAscii(word.substr(0, 3));
  for (const auto& [name, month] : kMonths) {
    if (head == name) return month;
  }
  return std::nullopt;
}

// Drops the dashes by fixed position, so it needs the exact YYYY-MM-DD form: "2024-03-15" becomes
// "20240315". An empty date passes through, which lets readDate wrap isoDay directly.
std::optional<std::string> compact(std::optional<std::string> iso) {
  if (!iso) return std::nullopt;
  return iso->substr(0, 4) + iso->substr(5, 2) + iso->substr(8, 2);
}

// Expects digits only. Stopping after six keeps the sum inside an int however long the run is.
int toInt(const std::string& digits) {
  int v = 0;
  for (char c : digits.substr(0, 6)) v = v * 10 + (c - '0');
  return v;
}

std::optional<std::string> fromEpochDays(int64_t days) {
  if (days < -25567 || days > 2932896) return std::nullopt;  // 1900-01-01 … 9999-12-31
  return compact(dateFromDayNumber(days));
}

}  // namespace

// Gives the day as YYYYMMDD, or nothing when no form matches or the day does not exist. The
// patterns are anchored at the start only, so a time written after the date is ignored.
std::optional<std::string> readDate(std::string_view raw, bool monthFirst) {
  std::string t = trimmed(raw);
  static const Pattern yearFirst(R"(^(\d{4})[/.-](\d{1,2})[/.-](\d{1,2}))");
  static const Pattern named(
      R"(^(\d{1,2})[\s/.-]+(?:de[\s/.-]+)?([a-z]+)\.?[\s/.-]+(?:de[\s/.-]+)?(\d{4}|\d{2})(?!\d))");
  static const Pattern nameFirst(R"(^([a-z]+)\.?\s+(\d{1,2}),?\s+(\d{4}))");
  static const Pattern numeric(R"(^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4}|\d{2})(?!\d))");
  if (auto m = yearFirst.match(t)) return compact(isoDay(toInt((*m)[1]), toInt((*m)[2]), toInt((*m)[3])));
  if (allDigits(t)) {
    if (t.size() == 8) {
      // Year first is tried before day first. "15032024" would be year 1503, which isoDay refuses,
      // so it is read again as 15 March 2024.
      if (auto d = isoDay(toInt(t.substr(0, 4)), toInt(t.substr(4, 2)), toInt(t.substr(6, 2)))) return compact(d);
      return compact(isoDay(toInt(t.substr(4, 4)), toInt(t.substr(2, 2)), toInt(t.substr(0, 2))));
    }
    // Day 25569 of that count is 1970-01-01, hence the subtraction: 45292 gives 19723 days after
    // it, which is 2024-01-01.
    if (t.size() == 5) return fromEpochDays(toInt(t) - 25569);  // serial days since 1899-12-30
    // Ten digits are taken as seconds since 1970 and thirteen as milliseconds. Dividing by the
    // 86400000 milliseconds of a day drops the time, so the day is the UTC one.
    if (t.size() == 10 || t.size() == 13) {
      int64_t ms = std::stoll(t) * (t.size() == 10 ? 1000 : 1);
      return fromEpochDays(ms / 86400000);
    }
    return std::nullopt;
  }
  if (auto m = named.match(t)) {
    // An unknown month word does not end the search; the patterns below still get their turn.
    if (auto month = monthByName((*m)[2]))
      return compact(isoDay(fullYear(toInt((*m)[3]), (*m)[3].size()), *month, toInt((*m)[1])));
  }
  if (auto m = nameFirst.match(t)) {
    if (auto month = monthByName((*m)[1])) return compact(isoDay(toInt((*m)[3]), *month, toInt((*m)[2])));
  }
  if (auto m = numeric.match(t)) {
    int a = toInt((*m)[1]), b = toInt((*m)[2]);
    int day = a, month = b;
    // "03/04/2024" is 3 April unless the column is month first. "03/25/2024" is swapped even
    // without that flag, since there is no month 25.
    if (monthFirst || (b > 12 && a <= 12)) std::swap(day, month);
    return compact(isoDay(fullYear(toInt((*m)[3]), (*m)[3].size()), month, day));
  }
  return std::nullopt;
}

// A single second number above 12 settles the order for the whole column: "03/25/2024" makes
// "03/04/2024" in the same file mean 4 March. Dates starting with a four-digit year do not match
// the pattern and have no say. The length test comes before toInt, which would cut a longer run.
bool isMonthFirst(const std::vector<std::string>& values) {
  static const Pattern p(R"(^\s*\d{1,2}[/.-](\d+))");
  for (const std::string& v : values) {
    if (auto m = p.match(v); m && (*m)[1].size() <= 6 && toInt((*m)[1]) > 12) return true;
  }
  return false;
}

// The order of the tests decides words that fit several patterns. Reinvestment goes first, so
// "reinversion dividendo" is a BUY and not OTHER because of "divid". Transfers go before sales and
// purchases, because "salida" and "entrada" appear in those patterns too: "traspaso salida" has to
// give TRANSFER_OUT, not SELL.
std::optional<std::string> classifyMovement(std::string_view text) {
  const std::string t = trimmed(text);
  static const Pattern reinvest("reinver|reinvest");
  static const Pattern transfer("traspas|transfer|shrs");
  static const Pattern incoming(R"(\bin\b|entrada|recib|shrsin|incoming|_in$)");
  static const Pattern outgoing(R"(\bout\b|salida|envi|shrsout|outgoing|_out$)");
  static const Pattern other(
      R"(divid|inter[eé]s|interest|cup[oó]n|coupon|comisi|\bfee\b|ingreso|dep[oó]sito|deposit|reintegro|retirada|withdraw|split|top-?up)");
  static const Pattern sell("^(?:v|s)$|vent|sell|sold|sale|reembols|rescat|redempt|salida");
  static const Pattern buy("^(?:c|b)$|compra|buy|bought|purchase|suscrip|subscri|aportaci|adquisici|entrada");
  if (reinvest.test(t)) return "BUY";
  // A transfer word without a direction goes on to the patterns below. Plain "traspaso" matches
  // none of them and ends as unrecognised.
  if (transfer.test(t)) {
    if (incoming.test(t)) return "TRANSFER_IN";
    if (outgoing.test(t)) return "TRANSFER_OUT";
  }
  // Has to precede the sale and purchase tests, so that a fee line such as "comision compra" is
  // not booked as a purchase.
  if (other.test(t)) return "OTHER";
  if (sell.test(t)) return "SELL";
  if (buy.test(t)) return "BUY";
  return std::nullopt;
}

namespace {

// The words are stems matched anywhere in the text, so "cancel" covers both "cancelada" and
// "cancelled". A status that matches none of them, an empty one included, lets the row through.
const Pattern& notExecuted() {
  static const Pattern p(
      "cancel|anulad|rechaz|fallid|caducad|expirad|pendiente|no ejecutad|devuelt|reject|fail|expired|pending");
  return p;
}

// A minus sign, "−" or "(" before the first digit, or "-", "−" or ")" at the end.
bool looksNegative(const std::string& cell) {
  // The sign takes three bytes in UTF-8, so it is searched for and compared as a string, not as a
  // char.
  static const std::string kMinus = "\xE2\x88\x92";  // −
  size_t firstDigit = cell.find_first_of("0123456789");
  std::string head = cell.substr(0, firstDigit == std::string::npos ? cell.size() : firstDigit);
  if (head.find('-') != std::string::npos || head.find('(') != std::string::npos ||
      head.find(kMinus) != std::string::npos)
    return true;
  std::string t = trimmed(cell);
  if (!t.empty() && (t.back() == '-' || t.back() == ')')) return true;
  return t.size() >= kMinus.size() && t.compare(t.size() - kMinus.size(), kMinus.size(), kMinus) == 0;
}

// Two letters, nine letters or digits and a final digit, twelve characters in all. Only the shape
// is tested, not the check digit. The letters are written in capitals, and mapRows upper-cases the
// text before matching.
const Pattern& isinInside() {
  static const Pattern p(R"(\b([A-Z]{2}[A-Z0-9]{9}\d)\b)", false);
  return p;
}

}  // namespace

// Settles column-wide questions first (whether the type column is usable, the date order, the
// decimal separators), then turns each row into a trade or counts it under the reason it was
// skipped. Rows keep the order of the file.
MappedRows mapRows(const CustomFile& file, const Columns& columns) {
  MappedRows out;
  auto col = [&](Field f) -> std::optional<size_t> {
    auto it = columns.find(f);
    return it == columns.end() ? std::nullopt : std::optional<size_t>(it->second);
  };
  const auto dateCol = col(Field::kDate), tickerCol = col(Field::kTicker), isinCol = col(Field::kIsin);
  const auto qtyCol = col(Field::kQty), priceCol = col(Field::kPrice), amountCol = col(Field::kAmount);
  const auto commissionCol = col(Field::kCommission), statusCol = col(Field::kStatus);
  auto typeCol = col(Field::kType);
  const int figureColumns = (qtyCol ? 1 : 0) + (priceCol ? 1 : 0) + (amountCol ? 1 : 0);
  // Two of quantity, price and amount are the minimum, because the third can be worked out from
  // them. Without that, a date and a ticker or ISIN column, the result is empty, with no skip
  // counts either.
  if (!dateCol || (!tickerCol && !isinCol) || figureColumns < 2) return out;

  auto cell = [](const std::vector<std::string>& row, std::optional<size_t> c) {
    return c && *c < row.size() ? row[*c] : std::string();
  };
  auto values = [&](std::optional<size_t> c) {
    std::vector<std::string> v;
    if (!c) return v;
    for (const auto& row : file.rows) v.push_back(cell(row, c));
    return v;
  };
  if (typeCol) {
    std::vector<std::string> types = values(typeCol);
    std::unordered_set<std::string> distinct(types.begin(), types.end());
    // A mapped type column in which no value is recognised is ignored; keeping it would skip every
    // row with text there as "unknownType". Buy or sell then comes from the sign of the quantity.
    if (std::none_of(distinct.begin(), distinct.end(),
                     [](const std::string& v) { return classifyMovement(v).has_value(); })) {
      typeCol.reset();
    }
  }
  const bool monthFirst = isMonthFirst(values(dateCol));
  const std::optional<char> priceDec = columnDecimal(values(priceCol), file.sep);
  const std::optional<char> amountDec = columnDecimal(values(amountCol), file.sep);
  const std::optional<char> commissionDec = columnDecimal(values(commissionCol), file.sep);
  std::optional<char> qtyDec = columnDecimal(values(qtyCol), file.sep);
  // Quantities such as "1.234" leave the separator open, so price and amount act as the check.
  // With price 10 and amount 12340, a decimal point gives 12.34 and a ratio of 0.001, while a
  // decimal comma gives 12340 and a ratio of 1, so the comma wins. On a tie the choice of
  // columnDecimal stands.
  if (qtyCol && priceCol && amountCol && !hasDecisiveValue(values(qtyCol))) {
    // Both readings of the quantity: the one that makes more rows agree with price and amount wins.
    auto agreeing = [&](char dec) {
      int n = 0;
      for (const auto& row : file.rows) {
        double q = std::fabs(readNumber(cell(row, qtyCol), dec)),
               p = std::fabs(readNumber(cell(row, priceCol), priceDec));
        double a = std::fabs(readNumber(cell(row, amountCol), amountDec));
        double ratio = a > 0 ? q * p / a : 0;
        // The band is wide enough for fees and rounding, yet narrower than the factor of 1000
        // between the two readings of a number with one thousands group, so both cannot fit.
        if (ratio > 0.1 && ratio < 10) ++n;
      }
      return n;
    };
    int point = agreeing('.'), comma = agreeing(',');
    if (point != comma) qtyDec = point > comma ? '.' : ',';
  }

  // Status and type words repeat from row to row: each distinct text is classified once.
  std::unordered_map<std::string, bool> statusMemo;
  std::unordered_map<std::string, std::optional<std::string>> typeMemo;
  auto cancelled = [&](const std::string& text) {
    auto it = statusMemo.find(text);
    if (it == statusMemo.end()) it = statusMemo.emplace(text, notExecuted().test(text)).first;
    return it->second;
  };
  auto classified = [&](const std::string& text) {
    auto it = typeMemo.find(text);
    if (it == typeMemo.end()) it = typeMemo.emplace(text, classifyMovement(text)).first;
    return it->second;
  };
  for (const auto& row : file.rows) {
    auto skip = [&](const char* reason) { ++out.skipped[reason]; };
    // Goes before every other check, so a cancelled order with a bad date counts once, as
    // "notExecuted".
    if (statusCol && cancelled(cell(row, statusCol))) {
      skip("notExecuted");
      continue;
    }
    std::optional<std::string> type;
    if (typeCol) {
      std::string text = trimmed(cell(row, typeCol));
      // An empty type cell does not drop the row: `type` stays unset and the sign of the quantity
      // decides below.
      if (!text.empty()) {
        type = classified(text);
        if (!type) {
          skip("unknownType");
          continue;
        }
        if (*type == "OTHER") {
          skip("notTrade");
          continue;
        }
      }
    }
    std::optional<std::string> date = readDate(cell(row, dateCol), monthFirst);
    if (!date) {
      skip("date");
      continue;
    }
    std::string name = cell(row, tickerCol);
    // The ISIN stands in for a missing name, both as the source of the ticker and as the displayed
    // name.
    std::string asset = !name.empty() ? name : upperAscii(cell(row, isinCol));
    if (name.empty()) name = asset;
    TradeLine line;
    line.ticker = tickerFromName(asset);
    // Happens when the asset is empty or holds no character that a ticker may have, such as "***".
    if (line.ticker.empty()) {
      skip("asset");
      continue;
    }
    line.name = name;
    line.isin = upperAscii(cell(row, isinCol));
    if (line.isin.empty()) {
      if (auto m = isinInside().match(upperAscii(asset))) line.isin = (*m)[1];
    }
    line.date = *date;
    const std::string qtyCell = cell(row, qtyCol);
    double qty = std::fabs(readNumber(qtyCell, qtyDec));
    double price = std::fabs(readNumber(cell(row, priceCol), priceDec));
    const double amount = std::fabs(readNumber(cell(row, amountCol), amountDec));
    const double commission = std::fabs(readNumber(cell(row, commissionCol), commissionDec));
    line.commission = commission;
    // Transfers need only a positive quantity. The price is kept as read, even 0, and the amount
    // is not used to correct it. An unset `type` equals neither word, so rows without one go on to
    // the trade rules.
    if (type == "TRANSFER_IN" || type == "TRANSFER_OUT") {
      if (!(qty > 0) || !withinAmountLimit({qty, price, commission, qty * price})) {
        skip("figures");
        continue;
      }
      line.type = *type;
      line.qty = qty;
      line.price = price;
      out.rows.push_back(std::move(line));
      continue;
    }
    const bool sale = type ? *type == "SELL" : looksNegative(qtyCell);
    // The amount is taken as the cash that moved, commission included. A sale that paid 990 after
    // a commission of 10 has a gross of 1000, and so has a purchase that cost 1010 with the same
    // commission.
    const double gross = sale ? amount + commission : amount - commission;
    if (price == 0 && qty > 0) {
      price = gross / qty;
    } else if (qty == 0 && price > 0) {
      // With a gross of 1000 and a price of 20, the missing quantity becomes 50.
      qty = gross / price;
    } else if (qty > 0 && price > 0 && gross > 0 && std::fabs(qty * price - gross) > 0.02 * gross) {
      price = gross / qty;
    }
    // Tested after the derivation, so calculated figures obey the same rules as written ones. The
    // product goes in as well, since two moderate figures can multiply into a huge one. The
    // negated comparisons also refuse NaN, which `qty <= 0` would let through.
    if (!(qty > 0) || !(price > 0) || !withinAmountLimit({qty, price, commission, qty * price})) {
      skip("figures");
      continue;
    }
    line.type = sale ? "SELL" : "BUY";
    line.qty = qty;
    line.price = price;
    out.rows.push_back(std::move(line));
  }
  return out;
}

// Fields are joined without quoting, so none may hold a comma or a line break. Rows from mapRows
// meet this: their tickers come from tickerFromName, and numberText writes no thousands marks.
// Name and ISIN are left out, and an empty list gives just the header.
std::string toTradeCsv(const std::vector<TradeLine>& rows) {
  std::string out = "Symbol,Trade Date,Purchase Price,Quantity,Commission,Transaction Type";
  for (const TradeLine& r : rows) {
    out += "\n" + r.ticker + "," + r.date + "," + numberText(r.price) + "," + numberText(r.qty) + "," +
           numberText(r.commission) + "," + r.type;
  }
  return out;
}

}  // namespace corvena::io
