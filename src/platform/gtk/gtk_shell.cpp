// Linux backend of the shell: a GTK 3 window holding a WebKitGTK 4.1 web view,
// the `app` scheme serving the embedded table, and the script-message glue of
// the page bridge (whose protocol is `platform/bridge`).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "config/version.h"
#include "core/app_data.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "platform/app_shell.h"
#include "platform/bridge/file_accept.h"
#include "platform/bridge/page_bridge.h"
#include "platform/downloads.h"
#include "platform/gtk/gtk_parts.h"

namespace orvane::platform {
namespace gtk {
namespace {

constexpr size_t kMaxDroppedReplies = 256;

bool is_app_uri(const char* uri, const std::string& origin) {
  return uri != nullptr && bridge::is_app_uri(uri, origin);
}

// What the page saves: its own blobs, and data addresses that the user
// clicked (a data address never replaces the app, and without a click the
// page cannot save files on its own).
bool is_page_download(const char* uri, const std::string& origin, bool user_gesture) {
  std::string_view text(uri);
  return text.starts_with("blob:" + origin + "/") || (user_gesture && text.starts_with("data:"));
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  std::string domain = "glib", message;
  for (gsize i = 0; i < n_fields; ++i) {
    // Only nul-terminated text fields (length -1) are of interest.
    if (fields[i].length != -1 || fields[i].value == nullptr) continue;
    std::string_view key(fields[i].key);
    const char* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = value;
    if (key == "MESSAGE") message = value;
  }
  log::Level ours = log::Level::Debug;
  if (level & G_LOG_LEVEL_ERROR) ours = log::Level::Error;
  else if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) ours = log::Level::Warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) ours = log::Level::Info;
  if (log::enabled(domain, ours)) log::write(ours, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellSpec spec)
      : spec_(std::move(spec)),
        bridge_(bridge::new_key(), spec_.origin,
                {.invoke = spec_.invoke,
                 .open_url = [this](const std::string& url) { return open_with_system(url, spec_.may_open_url); },
                 .dispatch = [this](const std::string& event, const std::string& payload) {
                   dispatch_event(event, payload);
                 },
                 .post = post_to_window_thread}) {}

  int run(int argc, char** argv) {
    automation_ = argc > 1 && std::string_view(argv[argc - 1]) == "--automation";
    gtk_init(&argc, &argv);
    build_web_context();
    build_window();
    webkit_web_view_load_uri(view_, (spec_.origin + "/index.html").c_str());
    g_idle_add(&GtkShell::on_first_idle, this);
    if (spec_.setup) spec_.setup(*this);
    // Ended by the session (log-out), `kill` or Ctrl+C: closed as if by its
    // window, so what it started ends with it.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal_number, +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_CONTINUE;
      }, nullptr);
    }
    gtk_main();
    return 0;
  }

  bool is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }

  void emit(const std::string& event, const json& payload) override { bridge_.emit(event, payload); }

  Status register_shortcut(const std::string& accelerator, std::function<void()> handler) override {
    return register_global_shortcut(accelerator, std::move(handler));
  }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (load_event == WEBKIT_LOAD_STARTED) {
      self->bridge_.page_started();
    } else if (load_event == WEBKIT_LOAD_FINISHED) {
      self->bridge_.page_loaded();
    }
  }

  // --- the page's web process ending ----------------------------------------
  // Killed for memory or crashed, the page is gone and the window would stay
  // blank: load it again and tell it why once it is back. What the host keeps
  // is untouched; only the page's unsaved state (an answer being written) is lost.
  static constexpr gint64 kReloadSpacingUs = 10 * G_USEC_PER_SEC;

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // only the app itself asks for that
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    log::error(log::kApp, "The page's web process {}; reloading the page", memory ? "ran out of memory" : "crashed");
    // Held until the reload has finished, then delivered to the new page.
    self->bridge_.page_started();
    self->emit(std::string(kPageReloadedEvent), json{{"reason", memory ? "memory" : "crashed"}});
    // A page that dies again at once is reloaded at most every few seconds, not in a tight loop.
    const gint64 now = g_get_monotonic_time();
    const gint64 wait_us = self->last_reload_us_ != 0 && now - self->last_reload_us_ < kReloadSpacingUs
                               ? kReloadSpacingUs - (now - self->last_reload_us_)
                               : 0;
    self->last_reload_us_ = now + wait_us;
    g_timeout_add(static_cast<guint>(wait_us / 1000), +[](gpointer d) -> gboolean {
      auto* shell = static_cast<GtkShell*>(d);
      webkit_web_view_load_uri(shell->view_, (shell->spec_.origin + "/index.html").c_str());
      return G_SOURCE_REMOVE;
    }, self);
  }

  void dispatch_event(const std::string& event, const std::string& payload) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(view_, bridge::kDispatchCall, -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }

  void build_web_context() {
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (auto app_dir = ensure_app_data_dir(); app_dir.ok()) {
      auto base = app_dir.value() / "webview";
      data_manager = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                     "base-cache-directory", (base / "cache").c_str(), nullptr);
    } else {
      log::warn(log::kApp, "Web storage is not kept: {}", app_dir.error().message);
      data_manager = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(context_, spec_.scheme.c_str(), &GtkShell::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, spec_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, spec_.scheme.c_str());

    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);

    if (automation_) {
      // Only for the test driver (WebKitWebDriver), which passes --automation.
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
  }

  void build_window() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec_.window.title.c_str());
    gtk_window_set_role(window_, spec_.window.label.c_str());
    gtk_window_set_default_size(window_, spec_.window.width, spec_.window.height);
    GdkGeometry hints{};
    hints.min_width = spec_.window.min_width;
    hints.min_height = spec_.window.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, TRUE);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       startup::mark(startup::Moment::Window);
                       return FALSE;
                     }),
                     nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge::page_script(bridge_.key());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kChannel, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge::kChannel).c_str(),
                     G_CALLBACK(&GtkShell::on_script_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&GtkShell::on_run_file_chooser), this);
    // The page drives the agent's browser through its DevTools HTTP endpoints on
    // 127.0.0.1 (ports 9222 and 9223), which send no CORS headers. WebKit ignores
    // an entry that names a port, so this one covers the DevTools paths on every
    // loopback port; nothing else is opened up. Must precede the first load.
    const gchar* const devtools_allowlist[] = {"http://127.0.0.1/json/*", nullptr};
    webkit_web_view_set_cors_allowlist(view_, devtools_allowlist);
    // A close request from the page side (window.close, an automation session
    // ending) closes the window, which ends the program.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  // The tray's icon lookup takes tens of milliseconds: made once the loop is
  // idle, the window and the start of the page's load no longer wait for it.
  static gboolean on_first_idle(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->tray_ = make_tray(self->spec_.tray_menu, [self](const TrayEvent& event) {
      if (self->spec_.on_tray_event) self->spec_.on_tray_event(*self, event);
    });
    return G_SOURCE_REMOVE;
  }

  // --- asset server ---------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<assets::AssetResponse> response;
    if (is_app_uri(uri, self->spec_.origin)) response = self->spec_.assets.serve(path ? path : "/");
    if (!response) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(reply, response->mime.c_str());
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->mime.c_str());
    if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    startup::mark(startup::Moment::FirstAsset);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- navigation -----------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto* self = static_cast<GtkShell*>(data);
      // A file the page saves (a link to one of its own blobs, or a data
      // address the user clicked) is always a download, never a page shown
      // in place of the app.
      if (uri != nullptr && is_page_download(uri, self->spec_.origin, webkit_navigation_action_is_user_gesture(action))) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      bool allowed = is_app_uri(uri, self->spec_.origin) || (uri != nullptr && std::string_view(uri) == "about:blank");
      if (!allowed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // --- file chooser ---------------------------------------------------------
  // WebKit's own dialog filters by the MIME types of an input's accept list
  // alone and drops its extensions, so a PDF or a CSV would not be listed where
  // "image/*,.pdf,.csv" asks for them. The page script reports the whole list
  // of the input that was clicked, and the dialog is built here from it.
  static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
    g_object_ref(request);
    struct Pending {
      GtkShell* self;
      WebKitFileChooserRequest* request;
    };
    webkit_web_view_evaluate_javascript(
        view, bridge::kFileAcceptCall, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer d) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(d));
          std::string accept;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            if (jsc_value_is_string(value)) {
              char* text = jsc_value_to_string(value);
              accept = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          pending->self->run_file_chooser(pending->request, accept);
        },
        new Pending{static_cast<GtkShell*>(data), request});
    return TRUE;
  }

  // Takes over the caller's reference to `request`.
  void run_file_chooser(WebKitFileChooserRequest* request, const std::string& page_accept) {
    bridge::FileAccept accept = bridge::parse_file_accept(page_accept);
    // Without the page's word (a page that is not ours, or gone), the MIME types WebKit kept.
    if (accept.empty()) {
      if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
        for (; *types != nullptr; ++types) accept.mime_types.emplace_back(*types);
      }
    }
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? "Select Files" : "Select File", window_,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!accept.empty()) {
      GtkFileFilter* supported = file_filter("All supported files", accept.mime_types, accept.extensions);
      gtk_file_chooser_add_filter(chooser, supported);
      for (const auto& type : accept.mime_types) gtk_file_chooser_add_filter(chooser, file_filter(mime_filter_name(type), {type}, {}));
      for (const auto& extension : accept.extensions) {
        gtk_file_chooser_add_filter(chooser, file_filter("*" + extension, {}, {extension}));
      }
      gtk_file_chooser_add_filter(chooser, file_filter("All files", {}, {}, "*"));
      gtk_file_chooser_set_filter(chooser, supported);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer d) {
      auto* chosen_for = static_cast<WebKitFileChooserRequest*>(d);
      GSList* files = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)) : nullptr;
      if (files != nullptr) {
        std::vector<const gchar*> names;
        for (GSList* item = files; item != nullptr; item = item->next) names.push_back(static_cast<const gchar*>(item->data));
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(chosen_for, names.data());
        g_slist_free_full(files, g_free);
      } else {
        webkit_file_chooser_request_cancel(chosen_for);
      }
      g_object_unref(chosen_for);
      g_object_unref(native);
    }), request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static GtkFileFilter* file_filter(const std::string& name, const std::vector<std::string>& mime_types,
                                    const std::vector<std::string>& extensions, const char* pattern = nullptr) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& type : mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
    for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, bridge::any_case_pattern(extension).c_str());
    if (pattern != nullptr) gtk_file_filter_add_pattern(filter, pattern);
    return filter;
  }

  static std::string mime_filter_name(const std::string& type) {
    if (type == "image/*") return "Images";
    if (type == "audio/*") return "Audio";
    if (type == "video/*") return "Videos";
    if (type == "text/*") return "Text files";
    return type;
  }

  // --- downloads ------------------------------------------------------------
  // Files land in ~/Downloads under a name nothing has yet; the web view may
  // never overwrite. The page hears where the file went, or why it did not.
  static constexpr const char* kDownloadFailedKey = "orvane-download-failed";

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkShell::on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkShell::on_download_finished), data);
  }

  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::string name = safe_download_name(suggested ? suggested : "");
    auto folder = ensure_downloads_dir();
    std::optional<std::filesystem::path> target;
    if (folder.ok()) target = unique_download_path(folder.value(), name);
    if (!target) {
      std::string why = folder.ok() ? "no free file name in the Downloads folder" : folder.error().message;
      self->report_download_failure(download, name, why);
      webkit_download_cancel(download);
      return TRUE;
    }
    char* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
    if (uri != nullptr) webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::string path = download_path(download);
    std::string name = path.empty() ? "download" : std::filesystem::path(path).filename().string();
    self->report_download_failure(download, name, error != nullptr ? error->message : "unknown error");
  }

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey) != nullptr) return;
    std::string path = download_path(download);
    log::info(log::kApp, "Saved a download to '{}'", path);
    self->emit("download-finished", json{{"path", path}, {"file_name", std::filesystem::path(path).filename().string()}});
  }

  void report_download_failure(WebKitDownload* download, const std::string& name, const std::string& why) {
    // "finished" follows "failed"; only the first report counts.
    if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey) != nullptr) return;
    g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
    log::warn(log::kApp, "A download failed: {}", why);
    emit("download-failed", json{{"file_name", name}, {"error", "Could not save '" + name + "': " + why}});
  }

  /// The destination as a file path (WebKit keeps it as a file URI).
  static std::string download_path(WebKitDownload* download) {
    const char* destination = webkit_download_get_destination(download);
    if (destination == nullptr) return "";
    if (!g_str_has_prefix(destination, "file:")) return destination;
    char* path = g_filename_from_uri(destination, nullptr, nullptr);
    std::string text = path != nullptr ? path : "";
    g_free(path);
    return text;
  }

  // --- bridge ---------------------------------------------------------------
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->note_script_context(value);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    const char* page_uri = webkit_web_view_get_uri(self->view_);
    auto request = self->bridge_.accept(page_uri != nullptr ? page_uri : "", text);
    if (!request) {
      self->drop(reply);
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    self->bridge_.serve(std::move(*request), [self, reply](const std::string& envelope) { self->answer(reply, envelope); });
    return TRUE;
  }

  // WebKit serialises a reply value on the understanding that it belongs to
  // its own shared script context (the one the messages' values come in), and
  // replaces that context after 10 s in which it made no value. A reply made in
  // a context of our own broke that and corrupted the app's memory within a few
  // hundred replies, so replies are made in the context of the latest value
  // WebKit handed over. When that sighting is old enough for the context to
  // have been replaced, a trivial script run fetches a value of the current one.
  static constexpr gint64 kScriptContextFreshUs = 5 * G_USEC_PER_SEC;

  void note_script_context(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    if (context != script_context_) {
      g_object_ref(context);
      if (script_context_ != nullptr) g_object_unref(script_context_);
      script_context_ = context;
    }
    script_context_seen_us_ = g_get_monotonic_time();
  }

  void answer(WebKitScriptMessageReply* reply, const std::string& envelope) {
    if (script_context_ != nullptr && g_get_monotonic_time() - script_context_seen_us_ < kScriptContextFreshUs) {
      reply_with(reply, envelope);
      return;
    }
    struct Pending {
      GtkShell* self;
      WebKitScriptMessageReply* reply;
      std::string envelope;
    };
    auto* pending = new Pending{this, reply, envelope};
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
          JSCValue* fresh = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (fresh != nullptr) {
            owned->self->note_script_context(fresh);
            g_object_unref(fresh);
            owned->self->reply_with(owned->reply, owned->envelope);
          } else {
            // The page is gone or going: nobody waits for this answer any more.
            webkit_script_message_reply_return_error_message(owned->reply, "the page was reloaded before the answer came");
            webkit_script_message_reply_unref(owned->reply);
          }
        },
        pending);
  }

  // Takes over the caller's reference to `reply`.
  void reply_with(WebKitScriptMessageReply* reply, const std::string& envelope) {
    JSCValue* reply_value = jsc_value_new_string(script_context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    webkit_script_message_reply_unref(reply);
  }

  // A refused call gets no answer: its reply is held (bounded) so the page's
  // promise stays pending instead of being rejected by WebKit.
  void drop(WebKitScriptMessageReply* reply) {
    dropped_.push_back(webkit_script_message_reply_ref(reply));
    if (dropped_.size() > kMaxDroppedReplies) {
      webkit_script_message_reply_unref(dropped_.front());
      dropped_.pop_front();
    }
  }

  // --- automation (test driver only) ------------------------------------------
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "orvane-bot");
    webkit_application_info_set_version(info, ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<GtkShell*>(d)->view_;
                     }),
                     self);
  }

  ShellSpec spec_;
  bridge::PageBridge bridge_;
  bool automation_ = false;
  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::deque<WebKitScriptMessageReply*> dropped_;
  JSCContext* script_context_ = nullptr;
  gint64 script_context_seen_us_ = 0;
  gint64 last_reload_us_ = 0;
};

}  // namespace gtk

int run_shell(ShellSpec spec, int argc, char** argv) {
  g_log_set_writer_func(&gtk::log_writer, nullptr, nullptr);
  static gtk::GtkShell* shell = new gtk::GtkShell(std::move(spec));  // lives until exit
  return shell->run(argc, argv);
}

void post_to_window_thread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvane::platform
