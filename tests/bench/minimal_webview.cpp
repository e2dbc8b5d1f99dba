// The smallest WebKitGTK window we can write: the yardstick the benchmarks hold the shell to.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

// Roughly the weight of the shell's own first page: a cream background and four bordered cards.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Minimal</title><style>
html, body { margin: 0; height: 100%; background: #F5F0E5; font-family: sans-serif; }
main { display: grid; grid-template-columns: repeat(2, 430px); gap: 20px;
       justify-content: center; padding: 120px 20px; }
div { background: #FFFFFF; border: 1px solid #E2DDC9; border-radius: 8px; height: 160px;
      display: flex; align-items: center; justify-content: center; color: #333; }
</style></head><body><main><div>One</div><div>Two</div><div>Three</div><div>Four</div></main>
</body></html>)";

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

std::string data_url(std::string_view html) {
  const std::unique_ptr<gchar, GFree> encoded{
      g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size())};
  return std::string{"data:text/html;charset=utf-8;base64,"} + encoded.get();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  // Both widgets belong to the window once packed; destroying it frees them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Sandboxed as the shell's web processes are, so the two trees compare like for like.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), data_url(kPage).c_str());

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
