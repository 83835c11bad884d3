/*
 * Checks how an owner text becomes a holder list, a comparison key and a stored form. Each table
 * row feeds one text to all three functions, so their readings of the same input are tested
 * together. A last test compares keys with each other, because equal keys are what marks two texts
 * as the same holders.
 */
#include "core/engine/holders.h"

#include <gtest/gtest.h>

namespace corvena::engine {
namespace {

struct HolderCase {
  const char* name;
  std::optional<std::string> owner;
  std::vector<std::string> holders;
  std::string key;
  std::optional<std::string> stored;  // normaliseOwner of the same text
};

class HoldersTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HoldersTest, ListKeyAndStoredForm) {
  const auto& c = GetParam();
  EXPECT_EQ(holderList(c.owner), c.holders);
  EXPECT_EQ(ownerKey(c.owner), c.key);
  // normaliseOwner needs a text, so a missing owner goes in as an empty one.
  EXPECT_EQ(normaliseOwner(c.owner.value_or("")), c.stored);
}

// Order follows Spanish collation, not byte values: Álvaro comes before ana, and ñandú after
// Nzara. Of two spellings of one name the first stays, so "Ana; ana" keeps Ana.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldersTest,
    testing::Values(HolderCase{"no_owner", std::nullopt, {""}, "", std::nullopt},
                    HolderCase{"tag_any_case", "  @TÚ ", {""}, "", std::nullopt},
                    HolderCase{"only_separators", " ; ;", {""}, "", std::nullopt},
                    HolderCase{"duplicate_and_default", "Ana; ana;@tú", {"", "Ana"}, ";ana", "@tú;Ana"},
                    HolderCase{"single_name_trimmed", "  Bea ", {"Bea"}, "bea", "Bea"},
                    HolderCase{
                        "accented_case_folded", "ÉLIA;élia;Óscar", {"ÉLIA", "Óscar"}, "élia;óscar", "ÉLIA;Óscar"},
                    HolderCase{"spanish_collation",
                               "Zoe;ana;Álvaro;@tú",
                               {"", "Álvaro", "ana", "Zoe"},
                               ";álvaro;ana;zoe",
                               "@tú;Álvaro;ana;Zoe"},
                    HolderCase{"enye_is_its_own_letter",
                               "ñandú;Nzara;nuria",
                               {"nuria", "Nzara", "ñandú"},
                               "nuria;nzara;ñandú",
                               "nuria;Nzara;ñandú"}),
    [](const auto& info) { return std::string(info.param.name); });

// Order, spacing and case leave a key unchanged; adding the default holder changes it.
TEST(Holders, SameHolderMeansEqualKeys) {
  EXPECT_EQ(ownerKey("@tú;Ana"), ownerKey("ana ; @TÚ"));
  EXPECT_NE(ownerKey("Ana"), ownerKey("@tú;Ana"));
  EXPECT_EQ(ownerKey(std::nullopt), ownerKey("@tú"));
}

}  // namespace
}  // namespace corvena::engine
