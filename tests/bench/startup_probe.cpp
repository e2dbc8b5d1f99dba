// Preloaded into a program by timeline.py (LD_PRELOAD), never linked into one: it notes when the
// UI process reaches the GTK and WebKit calls that make up a start, so the shell and the bare
// window are timed at the same calls without either being changed. Each note is one line,
// "<seconds since the epoch> <what>[<tab><detail>]", appended to the file named by
// STARTUP_PROBE_LOG. It takes itself out of the environment at once, so WebKit's own processes run
// without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr const char* log_variable = "STARTUP_PROBE_LOG";

int log_fd = -1;

__attribute__((constructor)) void open_log() {
  if (const char* path = std::getenv(log_variable))
    log_fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv(log_variable);
}

void note(const char* what, const char* detail = "") {
  if (log_fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[512];
  const int n =
      std::snprintf(line, sizeof line, "%lld.%06ld %s%s%s\n", static_cast<long long>(now.tv_sec),
                    now.tv_nsec / 1000, what, *detail ? "\t" : "", detail);
  if (n > 0)
    (void)!::write(log_fd, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A scheme handler with a note in front; it lives as long as the scheme's registration.
struct Handler {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
  GDestroyNotify destroy;
};

void noted_request(WebKitURISchemeRequest* request, gpointer data) {
  note("scheme request", webkit_uri_scheme_request_get_uri(request));
  const auto* handler = static_cast<Handler*>(data);
  handler->callback(request, handler->data);
  note("scheme request answered", webkit_uri_scheme_request_get_uri(request));
}

void free_handler(gpointer data) {
  const std::unique_ptr<Handler> handler(static_cast<Handler*>(data));
  if (handler->destroy) handler->destroy(handler->data);
}

}  // namespace

extern "C" {

gboolean gtk_init_check(int* argc, char*** argv) {
  note("gtk_init starts");
  const gboolean done = real<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
  note("gtk_init done");
  return done;
}

void gtk_init(int* argc, char*** argv) {
  note("gtk_init starts");
  real<void (*)(int*, char***)>("gtk_init")(argc, argv);
  note("gtk_init done");
}

WebKitWebContext* webkit_web_context_get_default() {
  note("web context");
  return real<WebKitWebContext* (*)()>("webkit_web_context_get_default")();
}

WebKitWebContext* webkit_web_context_new_with_website_data_manager(
    WebKitWebsiteDataManager* manager) {
  note("web context");
  return real<WebKitWebContext* (*)(WebKitWebsiteDataManager*)>(
      "webkit_web_context_new_with_website_data_manager")(manager);
}

void webkit_cookie_manager_set_persistent_storage(WebKitCookieManager* manager,
                                                  const gchar* filename,
                                                  WebKitCookiePersistentStorage storage) {
  note("cookie storage set");
  real<void (*)(WebKitCookieManager*, const gchar*, WebKitCookiePersistentStorage)>(
      "webkit_cookie_manager_set_persistent_storage")(manager, filename, storage);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer data,
                                            GDestroyNotify destroy) {
  note("scheme registered", scheme);
  real<void (*)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer,
                GDestroyNotify)>("webkit_web_context_register_uri_scheme")(
      context, scheme, noted_request, new Handler{callback, data, destroy}, free_handler);
}

GtkWidget* gtk_window_new(GtkWindowType type) {
  note("window created");
  return real<GtkWidget* (*)(GtkWindowType)>("gtk_window_new")(type);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  note("page load asked", uri);
  real<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri")(view, uri);
}

void gtk_widget_show_all(GtkWidget* widget) {
  note("window shown");
  real<void (*)(GtkWidget*)>("gtk_widget_show_all")(widget);
}

void gtk_main() {
  note("event loop runs");
  real<void (*)()>("gtk_main")();
}

}  // extern "C"
