// The desktop menu: its language probe and the labels of both languages.
#include <gtest/gtest.h>

#include "host/desktop/window.h"

namespace corvena::desktop {
namespace {

// Checks the two functions behind the menu: spanishFromLocale turns four locale variables into a
// choice of language, and menuModel takes such a flag and returns the sub-menus. The probe runs as
// a table of cases, each row holding the variables and the expected answer, with null for a
// variable that is not set. The label tests flatten a whole menu into one list of strings and
// compare it in order, while the last test walks the items themselves for their ids and the
// accelerator. No window is opened.
struct ProbeCase {
  const char* name;
  const char* language;
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  bool spanish;
};

class MenuLanguage : public testing::TestWithParam<ProbeCase> {};

// The arguments are passed in order of precedence, and the first that is neither null nor empty
// settles the answer alone. With "en_GB:es" the result is English, although Spanish comes later in
// the list and lang is "es_ES.UTF-8".
TEST_P(MenuLanguage, FirstSetVariableDecides) {
  const ProbeCase& c = GetParam();
  EXPECT_EQ(spanishFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.spanish);
}

// Only the language part counts, not the country: "ca_ES.UTF-8" gives English, while "es_AR.UTF-8"
// gives Spanish. In LcAllBeforeLang the empty language is skipped, so lcAll wins over
// "en_US.UTF-8". The single letter "e" guards the reading of a two-letter code from a shorter
// string. Case names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Probe, MenuLanguage,
    testing::Values(ProbeCase{"SpainSpanish", nullptr, nullptr, nullptr, "es_ES.UTF-8", true},
                    ProbeCase{"MexicanSpanishInLanguageList", "es_MX:en", nullptr, nullptr, "en_US.UTF-8", true},
                    ProbeCase{"EnglishFirstInList", "en_GB:es", nullptr, nullptr, "es_ES.UTF-8", false},
                    ProbeCase{"CatalanIsEnglish", nullptr, "ca_ES.UTF-8", nullptr, nullptr, false},
                    ProbeCase{"LcAllBeforeLang", "", "es_AR.UTF-8", nullptr, "en_US.UTF-8", true},
                    ProbeCase{"LcMessagesUsed", nullptr, nullptr, "es_CL.UTF-8", "C", true},
                    ProbeCase{"NothingSetIsEnglish", nullptr, nullptr, nullptr, nullptr, false},
                    ProbeCase{"OneLetterIsEnglish", nullptr, nullptr, nullptr, "e", false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// Flattens the menu into one list, so a single comparison covers wording, order and grouping.
// Separators are dropped, which means that moving one does not fail the label tests.
std::vector<std::string> labels(const std::vector<SubMenu>& menu) {
  std::vector<std::string> out;
  for (const auto& sub : menu) {
    // The colon marks a sub-menu title, so an item that slips into the neighbouring sub-menu
    // changes the list.
    out.push_back(sub.label + ":");
    for (const auto& item : sub.items)
      if (item.action != MenuAction::Separator) out.push_back(item.label);
  }
  return out;
}

// The comparison is exact: an added, missing or moved item fails it. The ellipsis is the single
// character U+2026, not three dots.
TEST(MenuModel, SpanishLabelsInOrder) {
  EXPECT_EQ(labels(menuModel(true)), (std::vector<std::string>{"Corvena:",
                                                               "Acerca de Corvena",
                                                               "Buscar actualizaciones\u2026",
                                                               "Servicios",
                                                               "Ocultar Corvena",
                                                               "Ocultar otros",
                                                               "Mostrar todo",
                                                               "Salir de Corvena",
                                                               "Archivo:",
                                                               "Bloquear Corvena",
                                                               "Cerrar ventana",
                                                               "Edición:",
                                                               "Deshacer",
                                                               "Rehacer",
                                                               "Cortar",
                                                               "Copiar",
                                                               "Pegar",
                                                               "Seleccionar todo",
                                                               "Visualización:",
                                                               "Pantalla completa",
                                                               "Ventana:",
                                                               "Minimizar",
                                                               "Zoom"}));
}

// The same 23 entries in the same order as the Spanish list, so an item added to the menu needs a
// label in both tests.
TEST(MenuModel, EnglishLabelsInOrder) {
  EXPECT_EQ(labels(menuModel(false)), (std::vector<std::string>{"Corvena:",
                                                                "About Corvena",
                                                                "Check for Updates\u2026",
                                                                "Services",
                                                                "Hide Corvena",
                                                                "Hide Others",
                                                                "Show All",
                                                                "Quit Corvena",
                                                                "File:",
                                                                "Lock Corvena",
                                                                "Close Window",
                                                                "Edit:",
                                                                "Undo",
                                                                "Redo",
                                                                "Cut",
                                                                "Copy",
                                                                "Paste",
                                                                "Select All",
                                                                "View:",
                                                                "Enter Full Screen",
                                                                "Window:",
                                                                "Minimize",
                                                                "Zoom"}));
}

// Items without an id are passed over, so the expected list also proves that no third item has
// one. An id added to the menu must be added here.
TEST(MenuModel, OnlyTwoItemsRaiseEventsAndLockHasControlL) {
  std::vector<std::string> ids;
  // Stays empty if no item has the id "lock", and the last check then fails.
  std::string lockAccel;
  for (const auto& sub : menuModel(true))
    for (const auto& item : sub.items)
      if (!item.id.empty()) {
        ids.push_back(item.id);
        if (item.id == "lock") lockAccel = item.accelerator;
      }
  // Order matters: "check-update" sits in the first sub-menu and "lock" in the second.
  EXPECT_EQ(ids, (std::vector<std::string>{"check-update", "lock"}));
  EXPECT_EQ(lockAccel, "<Control>l");
}

}  // namespace
}  // namespace corvena::desktop
