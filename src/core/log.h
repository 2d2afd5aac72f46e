/// Host logging: one line per record on stderr,
/// "[<UTC time to the second> <LEVEL> <target>] <message>".
/// The filter comes from ORVANE_LOG (comma-separated `target=level`, a bare
/// level applies to all, unset means errors only); colour from ORVANE_LOG_STYLE.
#pragma once

#include <spdlog/fmt/fmt.h>

#include <string>
#include <string_view>

namespace orvane::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kApp = "orvane_desktop";
inline constexpr std::string_view kUpdater = "orvane_desktop::updater";
inline constexpr std::string_view kCredentials = "orvane_desktop::credentials";
inline constexpr std::string_view kVision = "orvane_desktop::vision";

/// Reads ORVANE_LOG and ORVANE_LOG_STYLE; safe to call again (tests).
void init_from_env();

/// Sets the filter from a directive text as ORVANE_LOG would carry it.
void set_filter(std::string_view directives);

/// Whether a record of `level` under `target` passes the filter.
bool enabled(std::string_view target, Level level);

/// Writes one record if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, Level::Error)) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, Level::Warn)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, Level::Info)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, Level::Debug)) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orvane::log
