// Runs inside WebKit's web processes. It gives every frame of every page a native function
// through which the shell's page scripts post command requests, and forwards each request
// to the UI process together with the URL of the frame that really sent it. Pages cannot
// influence that URL: it is read from the frame at call time, never from the message.

#include <webkit2/webkit-web-extension.h>

#include <memory>

namespace {

constexpr const char* ipc_function = "__kavroIpc";
constexpr const char* request_message = "kavro-invoke";
// Counts the documents a frame has had, so that a function can tell whether its own is
// still the frame's current one.
constexpr const char* document_generation = "kavro-document-generation";

guint current_generation(WebKitFrame* frame) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(frame), document_generation));
}

// What the function of one document needs at call time. The frame is held weakly: it may go
// away while the page still holds a reference to the function.
struct FrameBinding {
  GWeakRef frame;
  GWeakRef page;
  guint generation;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_weak_ref_clear(&binding->frame);
  g_weak_ref_clear(&binding->page);
  delete binding;
}

// The page's resolve and reject functions, until the UI process answers.
struct PendingAnswer {
  JSCValue* resolve;
  JSCValue* reject;
};

void finish_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply) {
    // An unanswered request (the shell dropped it) ends here with an error: the page's
    // promise then stays pending, as the shell meant.
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    gboolean resolved = FALSE;
    const char* body = nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
      g_variant_get(parameters, "(b&s)", &resolved, &body);
      JSCContext* context = jsc_value_get_context(pending->resolve);
      JSCValue* value = jsc_value_new_from_json(context, body);
      if (!value) value = jsc_value_new_string(context, body);
      JSCValue* target = resolved ? pending->resolve : pending->reject;
      JSCValue* returned = jsc_value_function_call(target, JSC_TYPE_VALUE, value, G_TYPE_NONE);
      if (returned) g_object_unref(returned);
      g_object_unref(value);
    }
    g_object_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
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

  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
  if (frame && page) {
    // A function kept from a document the frame has since left must not speak for the
    // frame's new document.
    if (current_generation(frame) == binding->generation) {
      char* text = jsc_value_to_string(payload);
      const char* uri = webkit_frame_get_uri(frame);
      GVariant* parameters = g_variant_new("(ss)", text, uri ? uri : "");
      g_free(text);
      auto* pending =
          new PendingAnswer{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
      webkit_web_page_send_message_to_view(page,
                                           webkit_user_message_new(request_message, parameters),
                                           nullptr, finish_answer, pending);
    }
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint generation = current_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), document_generation, GUINT_TO_POINTER(generation));
  auto* binding = new FrameBinding{};
  g_weak_ref_init(&binding->frame, frame);
  g_weak_ref_init(&binding->page, page);
  binding->generation = generation;

  JSCValue* function = jsc_value_new_function_variadic(context, ipc_function, G_CALLBACK(on_invoke),
                                                       binding, free_binding, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable nor configurable: a page can call it, not replace it.
  jsc_value_object_define_property_data(global, ipc_function, static_cast<JSCValuePropertyFlags>(0),
                                        function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
