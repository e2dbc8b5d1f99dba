// Runs inside WebKit's web processes. It gives every frame of every page a native function
// through which the shell's page scripts post command requests, and forwards each request
// to the UI process together with the URL of the frame that really sent it. Pages cannot
// influence that URL: it is read from the frame at call time, never from the message.

#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"

namespace {

using shell::glib::GCharPtr;
using shell::glib::GErrorOut;
using shell::glib::GErrorPtr;
using shell::glib::GObjectPtr;
namespace bridge = shell::gtk::bridge;

// Counts the documents a frame has had, so that a function can tell whether its own is
// still the frame's current one.
constexpr const char* document_generation = "kavro-document-generation";

guint current_generation(WebKitFrame* frame) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(frame), document_generation));
}

// What the function of one document needs at call time. The frame is held weakly: it may go
// away while the page still holds a reference to the function.
class FrameBinding {
 public:
  FrameBinding(WebKitFrame* frame, WebKitWebPage* page, guint generation)
      : generation_(generation) {
    g_weak_ref_init(&frame_, frame);
    g_weak_ref_init(&page_, page);
  }
  FrameBinding(const FrameBinding&) = delete;
  FrameBinding& operator=(const FrameBinding&) = delete;
  ~FrameBinding() {
    g_weak_ref_clear(&frame_);
    g_weak_ref_clear(&page_);
  }

  GObjectPtr<WebKitFrame> frame() { return adopt_target<WebKitFrame>(frame_); }
  GObjectPtr<WebKitWebPage> page() { return adopt_target<WebKitWebPage>(page_); }
  guint generation() const { return generation_; }

 private:
  template <class T>
  static GObjectPtr<T> adopt_target(GWeakRef& ref) {
    return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref)));
  }

  GWeakRef frame_;
  GWeakRef page_;
  guint generation_;
};

void free_binding(gpointer data) {
  delete static_cast<FrameBinding*>(data);
}

// The page's resolve and reject functions, until the UI process answers.
struct PendingAnswer {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

void finish_answer(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GErrorPtr error;
  const auto reply =
      GObjectPtr<WebKitUserMessage>::adopt(webkit_web_page_send_message_to_view_finish(
          WEBKIT_WEB_PAGE(source), result, GErrorOut(error)));
  // An unanswered request (the shell dropped it) ends here with an error: the page's
  // promise then stays pending, as the shell meant.
  if (!reply) return;
  const auto answer = bridge::read_reply(webkit_user_message_get_parameters(reply.get()));
  if (!answer) return;
  JSCContext* context = jsc_value_get_context(pending->resolve.get());
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, answer->body));
  if (!value) value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, answer->body));
  JSCValue* target = answer->resolved ? pending->resolve.get() : pending->reject.get();
  // What the page's function returns is of no use here.
  GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(target, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

void on_invoke(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  if (arguments->len < 3) return;
  auto* payload = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
  auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
  auto* reject = static_cast<JSCValue*>(g_ptr_array_index(arguments, 2));
  if (!jsc_value_is_string(payload) || !jsc_value_is_function(resolve) ||
      !jsc_value_is_function(reject))
    return;

  const auto frame = binding->frame();
  const auto page = binding->page();
  if (!frame || !page) return;
  // A function kept from a document the frame has since left must not speak for the
  // frame's new document.
  if (current_generation(frame.get()) != binding->generation()) return;
  const GCharPtr text(jsc_value_to_string(payload));
  const char* uri = webkit_frame_get_uri(frame.get());
  auto pending = std::make_unique<PendingAnswer>(
      PendingAnswer{GObjectPtr<JSCValue>::retain(resolve), GObjectPtr<JSCValue>::retain(reject)});
  webkit_web_page_send_message_to_view(
      page.get(),
      webkit_user_message_new(bridge::request_message,
                              bridge::request_parameters(text.get(), uri ? uri : "")),
      nullptr, finish_answer, pending.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const auto context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  const guint generation = current_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), document_generation, GUINT_TO_POINTER(generation));

  const auto function = GObjectPtr<JSCValue>::adopt(jsc_value_new_function_variadic(
      context.get(), bridge::page_function, G_CALLBACK(on_invoke),
      new FrameBinding(frame, page, generation), free_binding, G_TYPE_NONE));
  const auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  // Neither writable nor configurable: a page can call it, not replace it.
  jsc_value_object_define_property_data(global.get(), bridge::page_function,
                                        static_cast<JSCValuePropertyFlags>(0), function.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
