// Tray icon through GtkStatusIcon: it reports left clicks (AppIndicator does
// not) and tells whether a tray host embedded it, so a missing host is logged.
#include <gtk/gtk.h>

#include "core/log.h"
#include "platform/gtk/gtk_parts.h"

// GtkStatusIcon and the calls on it are deprecated in GTK 3, so deprecation warnings stay silenced
// up to the matching end macro at the bottom of the file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace orvane::platform::gtk {
namespace {

// Every signal handler and the timeout get this object as their data pointer, and they reach the
// caller only through on_event_.
class StatusIconTray final : public Tray {
 public:
  StatusIconTray(const std::vector<TrayItem>& items, std::function<void(const TrayEvent&)> on_event)
      : on_event_(std::move(on_event)) {
    menu_ = GTK_MENU(gtk_menu_new());
    // gtk_menu_new returns a floating reference; sinking it makes the tray its owner, so the unref
    // in the destructor balances it.
    g_object_ref_sink(menu_);
    for (const auto& item : items) {
      // An item with an empty id becomes a separator: its title is not used and it never emits an
      // event.
      GtkWidget* row = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.title.c_str());
      if (!item.id.empty()) {
        // The id is stored on the row itself and freed with it; on_item reads it back under the
        // same key.
        g_object_set_data_full(G_OBJECT(row), "orvane-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(row, "activate", G_CALLBACK(&StatusIconTray::on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), row);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));

    icon_ = gtk_status_icon_new_from_icon_name("applications-system");
    gtk_status_icon_set_tooltip_text(icon_, "Orvane Bot");
    gtk_status_icon_set_title(icon_, "Orvane Bot");
    g_signal_connect(icon_, "activate", G_CALLBACK(&StatusIconTray::on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIconTray::on_popup), this);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIconTray::on_button), this);
    // Embedding is asynchronous; look once the loop has had time to settle.
    g_timeout_add_seconds(3, &StatusIconTray::check_embedded, this);
  }

  ~StatusIconTray() override {
    g_object_unref(icon_);
    g_object_unref(menu_);
  }

 private:
  static void on_item(GtkMenuItem* row, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(row), "orvane-id"));
    // Only rows with an id are connected, so the empty-string fallback covers a missing key alone.
    self->on_event_(TrayEvent{TrayEventKind::MenuItem, id ? id : ""});
  }
  static void on_activate(GtkStatusIcon*, gpointer data) {
    static_cast<StatusIconTray*>(data)->on_event_(TrayEvent{TrayEventKind::LeftClick, ""});
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    self->on_event_(TrayEvent{TrayEventKind::RightClick, ""});
    // No triggering event is passed, so GTK places the menu at the current pointer position.
    gtk_menu_popup_at_pointer(self->menu_, nullptr);
  }
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // GDK sends GDK_2BUTTON_PRESS in addition to the two single presses, so a double click arrives
    // here after those presses.
    if (event->type == GDK_2BUTTON_PRESS) {
      static_cast<StatusIconTray*>(data)->on_event_(TrayEvent{TrayEventKind::DoubleClick, ""});
    }
    // FALSE lets GTK's own handling of the press go on, which is what emits activate and
    // popup-menu.
    return FALSE;
  }
  static gboolean check_embedded(gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    if (!gtk_status_icon_is_embedded(self->icon_)) {
      log::debug(log::kApp, "No system tray is available; the tray icon is not shown");
    }
    // G_SOURCE_REMOVE makes this a one-shot check, three seconds after construction.
    return G_SOURCE_REMOVE;
  }

  std::function<void(const TrayEvent&)> on_event_;
  GtkMenu* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

std::unique_ptr<Tray> make_tray(const std::vector<TrayItem>& menu, std::function<void(const TrayEvent&)> on_event) {
  return std::make_unique<StatusIconTray>(menu, std::move(on_event));
}

}  // namespace orvane::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
