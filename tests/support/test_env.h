// Shared test support: a throw-away HOME/XDG_DATA_HOME and a runner for the
// orvane-invoke driver, so host tests exercise the real router and environment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

/// A fresh temporary folder used as HOME (and XDG_DATA_HOME under it) for the
/// test's lifetime; the previous values come back afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_home() const { return home_ / ".local" / "share"; }
  std::filesystem::path app_data() const { return data_home() / "OrvaneBot"; }

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_home_, old_xdg_;
};

struct InvokeResult {
  int exit_code = -1;
  std::string out;  // stdout without the final newline
  std::string err;
};

/// Runs build/orvane-invoke NAME [ARGS] with the current environment plus `env`
/// (a value of nullopt removes the variable).
InvokeResult run_invoke(const std::string& name, const std::optional<std::string>& args = std::nullopt,
                        const std::map<std::string, std::optional<std::string>>& env = {});

/// Runs any program with arguments; same capture rules. Standard input is
/// `input` when given, else empty.
InvokeResult run_program(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         const std::optional<std::string>& input = std::nullopt);

}  // namespace orvane::testing
