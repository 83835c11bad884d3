// Reading any broker CSV: header detection, quote-aware cells and the column guess.
#include "core/io/custom_csv.h"

#include "core/common/pattern.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

struct FieldInfo {
  Field field;
  const char* id;
  Pattern header;
};

// Entries must stand in the order of the Field enum, because info finds them by position. The
// leading exclusions settle headers that share words: "valor" alone is a ticker column, "valor
// liquidativo" is a price, and "fecha valor" is neither date nor ticker. The table is built once,
// on first use.
const FieldInfo* fieldTable() {
  static const FieldInfo kTable[] = {
      {Field::kDate, "date", Pattern(R"(^(?!.*(?:liquidaci|settle|valor)).*(?:fecha|date|timestamp|\btime\b))")},
      {Field::kTicker, "ticker",
       Pattern(
           R"(^(?!.*(?:fecha|liquidativo|local|total|neto|cuenta|titular|account|categor|clase|class|tipo|type)).*(?:ticker|symbol|s[ií]mbolo|activo|valor|product|nombre|name|instrument|fondo|security|asset|pair|\bpar\b|descripci))")},
      {Field::kIsin, "isin", Pattern("isin")},
      {Field::kQty, "qty",
       Pattern(
           R"(cantidad|\bcant\b|qty|quantity|shares|t[ií]tulos|unidades|\buds?\b|\bunits?\b|particip|\bacciones\b|nominal|n[uú]mero(?! de)|^(?:executed|filled))")},
      {Field::kPrice, "price", Pattern(R"(precio|price|cotiz|liquidativo|\bnav\b)")},
      {Field::kAmount, "amount",
       Pattern(R"(^(?!.*(?:comisi|local)).*(?:importe|amount|total|efectivo|proceeds|contravalor|\bneto\b))")},
      {Field::kType, "type",
       Pattern(
           R"(^(?!.*(?:\bid\b|cost|fecha|date|tipo de cambio)).*(?:tipo|type|operaci[oó]n|action|acci[oó]n|side|sentido|movimiento))")},
      {Field::kCommission, "commission",
       Pattern(R"(comisi[oó]n|commission|\bfees?\b|gasto|costes?\b|\bcosts?\b|corretaje)")},
      {Field::kStatus, "status", Pattern("estado|status")},
  };
  return kTable;
}

const FieldInfo& info(Field field) { return fieldTable()[static_cast<int>(field)]; }

// Checks the shape only: two letters, nine letters or digits and a final digit, without computing
// the check digit. It expects capitals, so guessColumns converts values first.
const Pattern& isinPattern() {
  static const Pattern p(R"(\b[A-Z]{2}[A-Z0-9]{9}\d\b)", false);
  return p;
}

// Counts the cells that look like a known header. The break lets a cell count once even if several
// fields match it, as "precio nominal" does for both price and quantity.
int headerScore(const std::vector<std::string>& cells) {
  int score = 0;
  for (const std::string& c : cells) {
    for (Field f : kFields) {
      if (headerMatches(f, c)) {
        ++score;
        break;
      }
    }
  }
  return score;
}

}  // namespace

const char* fieldId(Field field) { return info(field).id; }

std::optional<Field> fieldById(std::string_view id) {
  for (Field f : kFields) {
    if (id == info(f).id) return f;
  }
  return std::nullopt;
}

bool headerMatches(Field field, std::string_view header) { return info(field).header.test(header); }

// Quotes are removed and a doubled quote inside a quoted cell becomes one, so with a semicolon as
// separator "a;b";"c ""d""" gives the cells a;b and c "d". Trimming happens after the quotes are
// gone, so spaces at the edges of a quoted cell go too.
std::vector<std::string> splitQuoted(std::string_view line, char sep) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == sep && !quoted) {
      cells.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  // The last cell has no separator after it and is added here, so even an empty line gives one
  // cell.
  cells.push_back(trimmed(cell));
  return cells;
}

std::optional<CustomFile> parseCustomCsv(std::string_view text, std::string name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::string_view l : splitLines(text)) {
    if (!trimView(l).empty()) lines.push_back(l);
  }
  if (lines.size() < 2) return std::nullopt;
  const std::string_view first = lines[0];
  // This guess from the first line stands only if the search below finds no convincing header; the
  // first line is then taken as the header.
  char sep = first.find('\t') != std::string_view::npos ? '\t' : first.find(';') != std::string_view::npos ? ';' : ',';
  size_t headerLine = 0;
  int best = 0;
  // The header may sit below title or account lines, so the first 30 lines that are not blank are
  // each tried with every separator.
  for (size_t i = 0; i < lines.size() && i < 30; ++i) {
    for (char candidate : {'\t', ';', '|', ','}) {
      int score = headerScore(splitQuoted(lines[i], candidate));
      // Two recognised cells are required, so a title that merely mentions a date is not taken for
      // the header. A wrong separator usually leaves one long cell, which scores 1 at most. On a
      // tie the earlier line wins, and within a line the earlier separator.
      if (score > best && score > 1) {
        best = score;
        headerLine = i;
        sep = candidate;
      }
    }
  }
  CustomFile file;
  file.name = std::move(name);
  file.sep = sep;
  file.headers = splitQuoted(lines[headerLine], sep);
  for (size_t i = headerLine + 1; i < lines.size(); ++i) {
    std::vector<std::string> cells = splitQuoted(lines[i], sep);
    // A line made only of separators is not blank text but holds no data, so it is dropped here.
    bool empty = std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
    if (!empty) file.rows.push_back(std::move(cells));
  }
  if (file.rows.empty()) return std::nullopt;
  return file;
}

// Assigns columns by header first, each field in kFields order taking the first free column that
// matches. ISIN and date, whose values are recognisable by themselves, are then looked for in the
// data if no header named them. taken keeps a column from serving two fields.
Columns guessColumns(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  Columns columns;
  std::vector<bool> taken(headers.size(), false);
  for (Field f : kFields) {
    for (size_t i = 0; i < headers.size(); ++i) {
      if (!taken[i] && headerMatches(f, headers[i])) {
        columns[f] = i;
        taken[i] = true;
        break;
      }
    }
  }
  // A column whose values mostly pass a test, over the first 20 rows.
  auto byValues = [&](auto passes) -> std::optional<size_t> {
    for (size_t i = 0; i < headers.size(); ++i) {
      if (taken[i]) continue;
      int filled = 0, passed = 0;
      for (size_t r = 0; r < rows.size() && r < 20; ++r) {
        // Rows can be shorter than the header, and a missing or blank cell counts neither for nor
        // against the column.
        if (i >= rows[r].size() || rows[r][i].empty()) continue;
        ++filled;
        if (passes(rows[r][i])) ++passed;
      }
      // At least 80% of the filled cells must pass: 4 of 5 is enough, 3 of 4 is not. A column
      // without filled cells never qualifies.
      if (filled > 0 && passed * 5 >= filled * 4) return i;
    }
    return std::nullopt;
  };
  if (!columns.count(Field::kIsin)) {
    if (auto i = byValues([](const std::string& v) { return isinPattern().test(upperAscii(v)); })) {
      columns[Field::kIsin] = *i;
      taken[*i] = true;
    }
  }
  if (!columns.count(Field::kDate)) {
    // Values made only of digits are refused, so a column of plain whole numbers is not mistaken
    // for dates.
    auto dateLike = [](const std::string& v) { return !allDigits(v) && readDate(v, false).has_value(); };
    if (auto i = byValues(dateLike)) columns[Field::kDate] = *i;
  }
  return columns;
}

}  // namespace corvena::io
