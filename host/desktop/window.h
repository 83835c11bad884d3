// The desktop window: a GTK 3 + WebKitGTK window ("main", "Corvena", 1280 × 900) showing the
// interface served on loopback, with the application menu in Spanish or English, the two menu
// events ("check-update", "lock-app") and links that leave the app opened in the default browser.
// It holds no portfolio data; everything goes through the server it points at.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace corvena::desktop {

// Opens the window on `url` (the server's address with its launch token) and runs the GTK main
// loop until the window closes. Returns the process exit status.
int runWindow(const std::string& url);

// The menu language: the first language of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG (the first
// one set and non-empty); Spanish when it begins with "es", English otherwise.
bool menuInSpanish();
bool spanishFromLocale(const char* language, const char* lcAll, const char* lcMessages, const char* lang);

// The application menu as data: five sub-menus of items. `id` is "check-update" or "lock" for the
// two items that raise host events, empty for the platform's standard actions and separators.
enum class MenuAction {
  About,
  CheckUpdate,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Lock,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Zoom,
  Separator
};
struct MenuItem {
  MenuAction action;
  std::string id;
  std::string label;
  std::string accelerator;  // GTK accelerator text, e.g. "<Control>l"
};
struct SubMenu {
  std::string label;
  std::vector<MenuItem> items;
};
std::vector<SubMenu> menuModel(bool spanish);

// The parts of a created window, for callers that drive it (the app runs the main loop; the
// desktop smoke check waits for the home screen and takes a snapshot).
struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};
// REQUIRES: gtk_init has run. Creates and shows the window, loading `url`.
MainWindow createMainWindow(const std::string& url);

}  // namespace corvena::desktop
