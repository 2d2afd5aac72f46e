/*
 * Makes OS file names valid UTF-8, leaving valid bytes unchanged and passing others through GLib.
 */
#include "commands/utf8_text.h"

#include <glib.h>

namespace orvane::commands {

std::string valid_utf8_name(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // GLib swaps each invalid sequence for U+FFFD and returns a new string that g_free must release.
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace orvane::commands
