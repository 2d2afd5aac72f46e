// Private X servers for the desktop tests, so that moving the pointer, typing
// or painting the root window never touches another test's display; and a
// child process whose output is read line by line (the GTK fixture).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class XServer {
 public:
  /// Xvfb on a display number it picks itself, one screen of `screen` ("WxHxD").
  static std::unique_ptr<XServer> start_xvfb(const std::string& screen = "1280x800x24");
  /// Xorg with the dummy video driver and `config`; nullptr (with `why`) when it cannot run here.
  static std::unique_ptr<XServer> start_xorg(const std::string& config, std::string& why);
  ~XServer();

  /// ":N".
  const std::string& display() const { return display_; }
  /// Ends the server now (a lost-connection test).
  void kill_now();
  /// Ends the server now but keeps its display number taken until this object
  /// goes, so no server of a test running beside this one answers there.
  void kill_keeping_display();

  XServer(pid_t pid, std::string display, std::filesystem::path folder);

 private:
  pid_t pid_;
  std::string display_;
  std::filesystem::path folder_;
  bool holds_display_ = false;
};

/// A program whose standard output is read a line at a time.
class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~LineProcess();
  /// The next line, or nothing when none came within `wait` or the program ended.
  std::optional<std::string> next_line(std::chrono::milliseconds wait);
  /// Writes one line to the program's standard input.
  void send_line(const std::string& line);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffered_;
};

/// Runs a program to its end with extra environment; its exit code.
int run_with_env(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

}  // namespace orvane::testing
