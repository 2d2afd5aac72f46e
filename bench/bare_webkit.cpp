// The cold-start floor: the least a GTK 3 + WebKitGTK 4.1 program does to show
// one window, serve one page with a script from its own URI scheme and answer
// one script message the way the app's bridge does (JSON text in, JSON text
// back through the message's reply). Its web context and view get the app's
// settings: a website data manager on disk, the scheme registered as secure
// and CORS-enabled, developer extras off, the same window size. It records
// the app's four start-up moments in the same trace (ORVANE_STARTUP_TRACE) and
// stays up until it is killed, so the benchmark can sample its memory.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/startup_trace.h"

namespace {

using orvane::startup::mark;
using orvane::startup::Moment;

constexpr const char* kScheme = "bare";
constexpr const char* kOrigin = "bare://localhost";

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare</title></head>
<body><p id="reply">waiting</p><script src="/main.js"></script></body></html>
)";

constexpr std::string_view kScript = R"(
window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'ping', args: {} }))
  .then((text) => { document.getElementById('reply').textContent = JSON.parse(text).value; });
)";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  bool script = path == "/main.js";
  std::string_view body = script ? kScript : kPage;
  const char* mime = script ? "text/javascript" : "text/html";
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(reply, mime);
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  mark(Moment::FirstAsset);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The replies' script context, made once the loop is idle, as the app's shell does.
JSCContext* reply_context = nullptr;

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (reply_context == nullptr) reply_context = jsc_context_new();
  char* text = jsc_value_to_string(value);
  bool ping = std::string_view(text).find("\"ping\"") != std::string_view::npos;
  g_free(text);
  JSCValue* answer = jsc_value_new_string(reply_context,
                                          ping ? R"({"ok":true,"value":"pong"})" : R"({"ok":false,"error":"unknown"})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  mark(Moment::FirstReply);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  mark(Moment::Start);
  gtk_init(&argc, &argv);

  std::string base = std::string(g_get_user_data_dir()) + "/bare-webkit/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, &on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Bare WebKit");
  gtk_window_set_default_size(window, 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mark(Moment::Window);
                     return FALSE;
                   }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(&on_script_message), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  webkit_web_view_load_uri(view, (std::string(kOrigin) + "/index.html").c_str());
  g_idle_add(+[](gpointer) -> gboolean {
    if (reply_context == nullptr) reply_context = jsc_context_new();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
