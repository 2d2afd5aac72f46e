// spdlog does the sink, colour and time formatting; the per-target filter is
// ours because spdlog has no notion of hierarchical targets.
#include "core/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::log {
namespace {

struct Directive {
  std::string target;  // empty: applies to all
  Level level;
};

// Shared by every call behind one mutex. The directives start as errors-for-all, so records
// written before init_from_env still pass only errors. The loggers are cached per target name and
// all share one sink; std::less<> lets find() take a string_view without building a string.
struct State {
  std::mutex mutex;
  std::vector<Directive> directives{{"", Level::Error}};
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State s;
  return s;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Case-insensitive, so "WARN" gives Level::Warn. On an unknown word it returns false and leaves
// `out` untouched.
bool parse_level(std::string_view text, Level& out) {
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, Level> names[] = {{"off", Level::Off},     {"error", Level::Error},
                                                        {"warn", Level::Warn},   {"info", Level::Info},
                                                        {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : names) {
    if (lower == name) {
      out = level;
      return true;
    }
  }
  return false;
}

// "orvane_desktop" covers "orvane_desktop::credentials" but not "orvane_desktopx".
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  // A directive "a" covers the target "a::b" (the two characters after it are "::") but not "ab".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Fills the '*' pattern flag. The names are indexed in spdlog's level order, trace to off, so err
// and critical both show as ERROR.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    const char* name = names[static_cast<int>(msg.level)];
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// ORVANE_LOG_STYLE "always" or "never" forces colour on or off; any other value, or none, leaves
// it automatic. The sink accepts trace, so all filtering happens in enabled().
std::shared_ptr<spdlog::sinks::sink> make_sink() {
  const char* style = std::getenv("ORVANE_LOG_STYLE");
  std::string_view mode = style ? style : "auto";
  auto color = spdlog::color_mode::automatic;
  if (mode == "always") color = spdlog::color_mode::always;
  if (mode == "never") color = spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*');
  // %^ and %$ mark the coloured span, which here is the level only.
  formatter->set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
  sink->set_formatter(std::move(formatter));
  sink->set_level(spdlog::level::trace);
  return sink;
}

}  // namespace

// For example, "warn, orvane_desktop::updater=debug, x=loud" yields {"",Warn} and
// {"orvane_desktop::updater",Debug}; "x=loud" is dropped because its level does not parse.
void set_filter(std::string_view directives) {
  std::vector<Directive> parsed;
  size_t start = 0;
  // `<=` runs the loop once even on empty text. Setting start past the end stops it after the last
  // item.
  while (start <= directives.size()) {
    size_t comma = directives.find(',', start);
    std::string_view item = trim(directives.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? directives.size() + 1 : comma + 1;
    if (item.empty()) continue;
    Level level = Level::Error;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is a level for all, or a target switched fully on.
      if (parse_level(item, level)) parsed.push_back({"", level});
      else parsed.push_back({std::string(item), Level::Trace});
    } else if (parse_level(trim(item.substr(eq + 1)), level)) {
      parsed.push_back({std::string(trim(item.substr(0, eq))), level});
    }
  }
  bool has_default = false;
  for (const auto& d : parsed) has_default = has_default || d.target.empty();
  // Without a bare level, targets no directive covers still get errors.
  if (!has_default) parsed.insert(parsed.begin(), Directive{"", Level::Error});
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Parsing happens outside the lock; only the swap holds it.
  s.directives = std::move(parsed);
}

void init_from_env() {
  const char* filter = std::getenv("ORVANE_LOG");
  set_filter(filter ? filter : "");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = make_sink();
  // Cached loggers hold the old sink, so they are dropped and rebuilt on next use.
  s.loggers.clear();
}

bool enabled(std::string_view target, Level level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The most specific directive wins; later directives win ties.
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    // `>=` lets a later directive of equal length win. With {"",Error} and
    // {"orvane_desktop",Info}, a Debug record under "orvane_desktop::vision" picks Info (3) and
    // fails, since Debug is 4.
    if (covers(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  // A record at Off never passes, and a directive at Off (0) rejects every level.
  return best != nullptr && level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    // Builds the sink lazily in case init_from_env never ran.
    if (!s.sink) s.sink = make_sink();
    auto it = s.loggers.find(target);
    if (it == s.loggers.end()) {
      auto made = std::make_shared<spdlog::logger>(std::string(target), s.sink);
      made->set_level(spdlog::level::trace);
      // Flushes after every record.
      made->flush_on(spdlog::level::trace);
      it = s.loggers.emplace(std::string(target), std::move(made)).first;
    }
    logger = it->second;
  }
  // Logs after releasing the mutex, so a slow stderr write does not block other threads' filter
  // checks.
  logger->log(to_spdlog(level), "{}", message);
}

}  // namespace orvane::log
