// The four file formats of the upload route: detection and one reader each. Readers are pure
// functions of the text: they never touch the database, survive any bytes, and report each
// transaction they leave out as an issue. What is a duplicate and what gets written is the
// engine's business (import_engine.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/money.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/io/import_records.h"

namespace corvena::io {

// Own format, then QIF, then Yahoo portfolio CSV, otherwise price CSV.
Format detectFormat(std::string_view text);
// The own-format test: after leading white space the text starts with "{" and holds "corvena"
// in double quotes.
bool looksLikeOwnFormat(std::string_view text);

// qty × price plus the commission (minus it for "Venta"), rounded to cents.
double totalRule(std::string_view type, double qty, double price, double commission);

// Whether a transaction read from a file keeps the bound every writer of stored figures keeps
// (core/common/money.h): its quantity, price, commission, total and withholding, and quantity ×
// price. A reader leaves any other transaction out with reason "figures".
bool figuresWithinLimit(const Transaction& t);

// Own JSON. Errors carry the exact reading message.
Result<OwnFile> readOwnFile(const std::string& text);

// A QIF amount: "," and "." by position and digit grouping; empty or unreadable is 0.
double qifNumber(std::string_view text);
// Quicken/Money investment QIF. No valid transaction is not an error here: the caller answers
// it with the issues.
// `number` reads the Q, I, T and O values (the review reads them with the custom CSV rule).
QifFile readQif(std::string_view text, double (*number)(std::string_view) = qifNumber);
// A QIF date (1/15'24, 13/02/2024, 02/13/2024) as YYYY-MM-DD.
std::optional<std::string> qifDate(std::string_view text);

// Yahoo Finance portfolio CSV.
YahooFile readYahooCsv(std::string_view text);

// Price CSV: the rows taken, sorted by date.
std::vector<PriceRow> readPriceCsv(std::string_view text);

}  // namespace corvena::io
