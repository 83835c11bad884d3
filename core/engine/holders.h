// Fiscal holders of a wallet: the holder list read from the `owner` text, the owner key that
// says whether two wallets share a holder, and the stored form of an owner typed by the user.
// The usual holder ("@tú", or no owner at all) is the empty name. Names are compared ignoring
// case (Unicode case folding) and sorted with Spanish collation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvena::engine {

inline constexpr std::string_view kDefaultHolderTag = "@tú";

// Split at ";", trim, drop empty pieces, "@tú" (any case) → "", dedupe ignoring case keeping
// the first form; the usual holder first, then the names in locale order. Never empty.
std::vector<std::string> holderList(const std::optional<std::string>& owner);
std::vector<std::string> holderList(std::string_view owner);
// The holder list lower-cased and joined with ";".
std::string ownerKey(const std::optional<std::string>& owner);
// The owner to store for a text sent by the interface: a single usual holder is absent, a
// single name is that name, several are joined by ";" with the usual holder written "@tú".
std::optional<std::string> normaliseOwner(std::string_view text);
// One holder name lower-cased: the key of that holder's own settings.
std::string holderKey(std::string_view name);
// a before b under Spanish collation (the order of wallet and holder names on screen).
bool collatedLess(std::string_view a, std::string_view b);

}  // namespace corvena::engine
