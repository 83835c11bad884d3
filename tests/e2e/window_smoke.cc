// Desktop smoke check: opens the real window on a running server's URL, waits until the home
// screen's net-worth card is on the page, takes a snapshot of the web view, writes it as PNG and
// fails when the snapshot is blank (one colour everywhere). Usage: window_smoke URL OUT.png
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <string>

#include "host/desktop/window.h"

namespace {

// State shared by the callbacks, which GLib hands back as a raw pointer. It lives on main's stack,
// and main stays inside gtk_main while they run. The status starts at 1, so the check fails unless
// finish sets 0.
struct Smoke {
  corvena::desktop::MainWindow w;
  std::string out;
  int status = 1;
  int polls = 0;
  guint timer = 0;
};

constexpr int kPollMs = 250;
constexpr int kMaxPolls = 240;  // give up after a minute: the page never showed the home screen

// Ends the check with the exit status that main returns once gtk_main comes back. A timer id of 0
// means no timer is left, which keeps g_source_remove from being called for a source already gone.
void finish(Smoke* s, int status) {
  if (s->timer != 0) g_source_remove(s->timer);
  s->timer = 0;
  s->status = status;
  gtk_main_quit();
}

void onSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) {
    std::fprintf(stderr, "window_smoke: snapshot failed: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return finish(s, 1);
  }
  // Pending drawing must reach the image before its bytes are read directly.
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data8 = cairo_image_surface_get_data(surface);
  std::set<uint32_t> colours;
  // Sampling one pixel in three both ways is enough, and counting stops at 64 because the verdict
  // needs just 8.
  for (int y = 0; y < height && colours.size() < 64; y += 3)
    for (int x = 0; x < width && colours.size() < 64; x += 3)
      colours.insert(*reinterpret_cast<const uint32_t*>(data8 + y * stride + x * 4));
  // The picture is written before the verdict, so a failed check leaves it to look at too.
  cairo_surface_write_to_png(surface, s->out.c_str());
  cairo_surface_destroy(surface);
  std::printf("window_smoke: %dx%d snapshot, %zu distinct colours sampled\n", width, height, colours.size());
  finish(s, width > 0 && colours.size() >= 8 ? 0 : 1);
}

void onProbe(GObject* view, GAsyncResult* result, gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  bool ready = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  // Several probes can be in flight, as poll starts a new one without waiting for the last.
  // Clearing the timer lets the first true answer take the snapshot and makes later ones do
  // nothing.
  if (ready && s->timer != 0) {
    g_source_remove(s->timer);
    s->timer = 0;
    webkit_web_view_get_snapshot(s->w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 onSnapshot, s);
  }
}

gboolean poll(gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  if (++s->polls > kMaxPolls) {
    std::fprintf(stderr, "window_smoke: the home screen never appeared\n");
    // Returning G_SOURCE_REMOVE drops this timer, so finish is told there is none left to remove.
    s->timer = 0;
    finish(s, 1);
    return G_SOURCE_REMOVE;
  }
  const char* probe = "!!document.querySelector('[data-testid=home-networth]') && document.title.endsWith('· Corvena')";
  webkit_web_view_evaluate_javascript(s->w.view, probe, -1, nullptr, nullptr, nullptr, onProbe, s);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_smoke URL OUT.png\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_smoke: no display\n");
    return 2;
  }
  Smoke s;
  s.out = argv[2];
  s.w = corvena::desktop::createMainWindow(argv[1]);
  if (std::string(gtk_window_get_title(GTK_WINDOW(s.w.window))) != "Corvena") return 1;
  s.timer = g_timeout_add(kPollMs, poll, &s);
  gtk_main();
  return s.status;
}
