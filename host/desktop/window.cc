/*
 * Builds a GTK window around a WebKit view and turns menu choices into host events, window calls
 * or editing commands on the page. runWindow starts GTK, has createMainWindow assemble the
 * widgets, then blocks in the main loop until the window is destroyed. The menu comes from
 * menuModel as data; buildMenuBar makes an entry for each item and ties it to an ItemContext,
 * which runAction reads on activation. Page requests for a new window end in openExternally, so
 * the view keeps its one window.
 */
#include "host/desktop/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/common/log.h"
#include "core/common/settings.h"
#include "host/commands.h"
#include "host/events.h"
#include "host/server.h"

namespace corvena::desktop {
namespace {

const char* kTitle = "Corvena";
constexpr int kWidth = 1280;
constexpr int kHeight = 900;

// Links that leave the app (target="_blank", window.open) go to the default browser.
void openExternally(const char* uri) {
  // Tested before the pointer goes into the JSON arguments, where a null could not be read as
  // text.
  if (uri == nullptr || *uri == '\0') return;
  // A failure goes no further than the log: both callers are signal handlers with no way to answer
  // the page.
  auto reply = host::runHostCommand("open_url", Json{{"url", uri}}, "");
  if (!reply.ok()) logLine("[host] no se pudo abrir el enlace: " + reply.message());
}

// Handles the view's "create" signal, raised when a page asks for a new view. Returning null tells
// WebKit that none was made, so the request ends once the address has been handed on.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  openExternally(webkit_uri_request_get_uri(request));
  return nullptr;  // no second window
}

// FALSE leaves the decision to WebKit's default handling, so ordinary navigation stays inside the
// view. TRUE means the decision has been taken here.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  openExternally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Without this WebKit could go on to raise "create" for the same link, and onCreate would open
  // it a second time.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What one menu entry needs when it is activated. The two widget pointers are borrowed; the signal
// connection made in buildMenuBar owns the struct itself.
struct ItemContext {
  MenuAction action;
  GtkWidget* window;
  WebKitWebView* view;
};

// Clicks and keyboard shortcuts both arrive here, because the accelerators emit the same
// "activate" signal. The two event cases only publish a name; whoever subscribes does the work.
void runAction(GtkMenuItem*, gpointer data) {
  auto* ctx = static_cast<ItemContext*>(data);
  GtkWindow* win = GTK_WINDOW(ctx->window);
  switch (ctx->action) {
    case MenuAction::CheckUpdate:
      host::publishEvent("check-update");
      break;
    case MenuAction::Lock:
      host::publishEvent("lock-app");
      break;
    case MenuAction::About:
      gtk_show_about_dialog(win, "program-name", kTitle, "title", kTitle, nullptr);
      break;
    case MenuAction::Hide:
      gtk_window_iconify(win);
      break;
    case MenuAction::ShowAll:
      gtk_window_present(win);
      break;
    // Both ask the window to close, as its close button would. Once it is destroyed, the handler
    // set in runWindow ends the main loop.
    case MenuAction::Quit:
    case MenuAction::CloseWindow:
      gtk_window_close(win);
      break;
    case MenuAction::Undo:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuAction::Redo:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::Cut:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::Copy:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::Paste:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::SelectAll:
      webkit_web_view_execute_editing_command(ctx->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuAction::FullScreen: {
      // The state is read from the window at each use rather than remembered, so the toggle stays
      // right when the window manager changed it. A window not yet realized has no GdkWindow and
      // counts as not full screen.
      GdkWindow* gdk = gtk_widget_get_window(ctx->window);
      bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      full ? gtk_window_unfullscreen(win) : gtk_window_fullscreen(win);
      break;
    }
    case MenuAction::Minimize:
      gtk_window_iconify(win);
      break;
    case MenuAction::Zoom:
      gtk_window_is_maximized(win) ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
      break;
    // Nothing to run: the first two are greyed out in the menu, and a separator has no handler
    // connected.
    case MenuAction::Services:
    case MenuAction::HideOthers:
    case MenuAction::Separator:
      break;
  }
}

// The accelerator group must be the one attached to the window, as createMainWindow does, or the
// shortcuts would show in the menu without firing.
GtkWidget* buildMenuBar(GtkWidget* window, WebKitWebView* view, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const SubMenu& sub : menuModel(menuInSpanish())) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const MenuItem& item : sub.items) {
      // Handled first, so a separator gets no label, context or shortcut.
      if (item.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      // Services and Hide Others have no counterpart on a Linux desktop.
      if (item.action == MenuAction::Services || item.action == MenuAction::HideOthers)
        gtk_widget_set_sensitive(entry, FALSE);
      // Freed by the notify function below when the handler is disconnected, which happens at the
      // latest when the entry is destroyed. Nothing else may delete it.
      auto* ctx = new ItemContext{item.action, window, view};
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(runAction), ctx,
          [](gpointer p, GClosure*) { delete static_cast<ItemContext*>(p); }, GConnectFlags(0));
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        // "<Control>q" gives the key q with the Control modifier; "F11" gives a key with no
        // modifier.
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
        gtk_widget_add_accelerator(entry, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// Web view storage (localStorage of the interface's device keys) lives in the data folder.
WebKitWebContext* makeContext() {
  // A data folder of /x gives /x/webkit/data and /x/webkit/cache.
  std::filesystem::path base = std::filesystem::path(dataDir()) / "webkit";
  std::error_code ec;
  std::filesystem::create_directories(base / "data", ec);
  std::filesystem::create_directories(base / "cache", ec);
  // The temporary paths live until this call ends, and the closing nullptr marks the end of the
  // property list.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the one from creation can go.
  g_object_unref(manager);
  return context;
}

}  // namespace

// The context has to exist before the view, which takes it at construction. The signal handlers
// are connected before the page loads, so its first requests already pass through them.
MainWindow createMainWindow(const std::string& url) {
  MainWindow w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w.window, "main");
  gtk_window_set_title(GTK_WINDOW(w.window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(w.window), kWidth, kHeight);
  // The interface's own icon; a system without an SVG image loader keeps the default one.
  if (auto dist = host::findUiDist()) {
    const std::string icon = *dist + "/favicon.svg";
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(w.window), icon.c_str(), nullptr))
      logLine("[host] sin icono de ventana: " + icon);
  }

  WebKitWebContext* context = makeContext();
  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // The view keeps the context alive from here on.
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  // Lets window.open succeed without a user gesture, so that it reaches onCreate and the default
  // browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(w.view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu bar keeps its natural height; the view, packed next with expand and fill, takes all
  // the remaining space.
  gtk_box_pack_start(GTK_BOX(box), buildMenuBar(w.window, w.view, accel), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);

  webkit_web_view_load_uri(w.view, url.c_str());
  gtk_widget_show_all(w.window);
  // Typing goes to the page from the start, without a click in it first.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  return w;
}

int runWindow(const std::string& url) {
  // Unlike gtk_init, this returns false when no display can be opened instead of ending the
  // process, so the caller gets exit status 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Corvena: no se pudo abrir la ventana (sin pantalla)\n");
    return 1;
  }
  MainWindow w = createMainWindow(url);
  // Connected before the loop starts, since this is what makes gtk_main return.
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}

}  // namespace corvena::desktop
