// The smallest WebKitGTK window that shows the shell's own start page: the yardstick the
// benchmarks hold the shell to. It serves the same three files from memory on a custom
// scheme, with WebKit's process sandbox on, and does nothing else.
//
//   minimal-webview [--no-compositing]
//
// --no-compositing paints the way the shell does on a machine without a GPU: through WebKit's
// own switch, WEBKIT_DISABLE_COMPOSITING_MODE=1, set before GTK and WebKit start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bench_page.hpp"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr const char* kScheme = "bench";
constexpr std::string_view kOrigin = "bench://localhost/";

struct PageFile {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> bytes;
};

const std::array<PageFile, 3> kFiles{{
    {"index.html", "text/html", bench_page::index_html},
    {"styles.css", "text/css", bench_page::styles_css},
    {"icon.png", "image/png", bench_page::icon_png},
}};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.starts_with(kOrigin)) uri.remove_prefix(kOrigin.size());
  for (const PageFile& file : kFiles) {
    if (uri != file.path) continue;
    // Static bytes: the stream reads them in place.
    const Owned<GInputStream> stream{g_memory_input_stream_new_from_data(
        file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr)};
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(file.bytes.size()),
                                     std::string(file.content_type).c_str());
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--no-compositing")
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  // Sandboxed as the shell's web processes are, so the two trees compare like for like.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);

  // Both widgets belong to the window once packed; destroying it frees them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "index.html").c_str());

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
