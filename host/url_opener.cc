#include "host/url_opener.h"

#include <glib.h>

#include <mutex>

#include "host/host_env.h"

namespace corvena::host {
namespace {

class XdgUrlOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child through an intermediate
    // process, so nothing waits for the browser and no zombie is left behind.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
      std::string text = error ? error->message : "no se pudo abrir el navegador";
      if (error) g_error_free(error);
      return Err(text);
    }
    return Status::Ok();
  }
};

}  // namespace

std::shared_ptr<UrlOpener> xdgUrlOpener() { return std::make_shared<XdgUrlOpener>(); }

std::shared_ptr<UrlOpener> urlOpener() {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  if (!services.urlOpener) services.urlOpener = coreEnv().options().urlOpener;
  if (!services.urlOpener) services.urlOpener = xdgUrlOpener();
  return services.urlOpener;
}

bool isOpenableUrl(std::string_view url) {
  if (url.size() <= 7 || !url.starts_with("https://")) return false;
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F are encoded as C2 80 … C2 9F.
    if (c == 0xc2 && i + 1 < url.size()) {
      auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

Status openUrl(const std::string& url) {
  if (!isOpenableUrl(url)) return Err("URL no válida");
  return urlOpener()->open(url);
}

}  // namespace corvena::host
