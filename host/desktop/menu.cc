// The application menu's model and its language probe (no GTK here, so it is testable alone).
#include <cstdlib>
#include <string>
#include <vector>

#include "host/desktop/window.h"

namespace corvena::desktop {
namespace {

// LANGUAGE may hold a priority list, so only the text before the first colon counts: "es_ES:en"
// gives "es_ES", "en" comes back whole, and null or ":en" gives an empty string.
std::string firstLanguage(const char* value) {
  if (value == nullptr) return {};
  std::string s(value);
  auto colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(0, colon);
}

}  // namespace

// The arguments come in order of precedence, and the first non-empty one decides even when it is
// not Spanish. With language "en:es" and lang "es_ES.UTF-8" the loop stops at "en" and returns
// false.
bool spanishFromLocale(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {language, lcAll, lcMessages, lang}) {
    std::string first = firstLanguage(v);
    if (first.empty()) continue;
    // A one-letter value also ends the search here, as not Spanish.
    return first.size() >= 2 && first.compare(0, 2, "es") == 0;
  }
  return false;
}

// An unset variable arrives as null, which firstLanguage turns into an empty string, so the search
// moves on to the next one.
bool menuInSpanish() {
  return spanishFromLocale(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                           std::getenv("LANG"));
}

// The order of this list is the order on screen, since buildMenuBar walks it from front to back.
// An item with a shortcut but no id passes {} to keep the argument positions.
std::vector<SubMenu> menuModel(bool es) {
  // Text that is the same in both languages, such as "Zoom", skips this helper.
  auto L = [es](const char* spanish, const char* english) { return std::string(es ? spanish : english); };
  auto item = [](MenuAction a, std::string label, std::string id = {}, std::string accel = {}) {
    return MenuItem{a, std::move(id), std::move(label), std::move(accel)};
  };
  MenuItem sep{MenuAction::Separator, {}, {}, {}};
  return {
      {"Corvena",
       {item(MenuAction::About, L("Acerca de Corvena", "About Corvena")),
        item(MenuAction::CheckUpdate, L("Buscar actualizaciones\u2026", "Check for Updates\u2026"), "check-update"),
        sep, item(MenuAction::Services, L("Servicios", "Services")), sep,
        item(MenuAction::Hide, L("Ocultar Corvena", "Hide Corvena")),
        item(MenuAction::HideOthers, L("Ocultar otros", "Hide Others")),
        item(MenuAction::ShowAll, L("Mostrar todo", "Show All")), sep,
        item(MenuAction::Quit, L("Salir de Corvena", "Quit Corvena"), {}, "<Control>q")}},
      {L("Archivo", "File"),
       {item(MenuAction::Lock, L("Bloquear Corvena", "Lock Corvena"), "lock", "<Control>l"), sep,
        item(MenuAction::CloseWindow, L("Cerrar ventana", "Close Window"), {}, "<Control>w")}},
      {L("Edición", "Edit"),
       {item(MenuAction::Undo, L("Deshacer", "Undo")), item(MenuAction::Redo, L("Rehacer", "Redo")), sep,
        item(MenuAction::Cut, L("Cortar", "Cut")), item(MenuAction::Copy, L("Copiar", "Copy")),
        item(MenuAction::Paste, L("Pegar", "Paste")),
        item(MenuAction::SelectAll, L("Seleccionar todo", "Select All"))}},
      {L("Visualización", "View"),
       {item(MenuAction::FullScreen, L("Pantalla completa", "Enter Full Screen"), {}, "F11")}},
      {L("Ventana", "Window"),
       {item(MenuAction::Minimize, L("Minimizar", "Minimize")), item(MenuAction::Zoom, "Zoom")}},
  };
}

}  // namespace corvena::desktop
