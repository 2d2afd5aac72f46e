// orvane-invoke: runs one command through the real router, for tests.
//   orvane-invoke NAME [JSON-ARGS]   JSON-ARGS "-" reads them from standard input
//   orvane-invoke --list             the command table as JSON
//   orvane-invoke --version          the host's version
// Success prints the reply JSON on one line (exit 0); an error prints the
// sentence (exit 1); a usage problem exits 2.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "app/command_table.h"
#include "app/system_seams.h"
#include "config/config.h"
#include "core/log.h"
#include "platform/process.h"

namespace orvane::app {
namespace {

// One entry per command: its name, how it runs and its argument keys in the
// order the handler takes them. The page's typed command map is checked
// against this. A blocking or serial command is "async" here: to its caller
// it answers later like any async one; which pool runs it is the host's own affair.
json command_list(const std::vector<CommandSpec>& table) {
  json list = json::array();
  for (const auto& spec : table) {
    list.push_back({{"name", spec.name}, {"mode", spec.mode == Mode::Sync ? "sync" : "async"}, {"args", spec.arg_keys}});
  }
  return list;
}

std::string read_all(std::FILE* in) {
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  return text;
}

int usage() {
  std::cerr << "usage: orvane-invoke NAME [JSON-ARGS | -]\n       orvane-invoke --list\n       orvane-invoke --version\n";
  return 2;
}

int run(int argc, char** argv) {
  // The same router as the app, holding the same keys: kept out of reach the same way.
  if (auto marked = platform::mark_not_dumpable(); !marked.ok()) {
    std::cerr << "orvane-invoke: " << marked.error().message << "\n";
    return 1;
  }
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if (first == "--list" || first == "--version") {
    if (argc != 2) return usage();
    if (first == "--version") {
      std::cout << config::kVersion << std::endl;
    } else {
      std::cout << command_list(command_table(system_seams())).dump() << std::endl;
    }
    return 0;
  }
  log::init_from_env();
  json args = json::object();
  if (argc == 3) {
    // One command-line argument is limited to 128 KiB; "-" lifts the limit.
    std::string text = std::string(argv[2]) == "-" ? read_all(stdin) : std::string(argv[2]);
    args = json::parse(text, nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "orvane-invoke: JSON-ARGS is not valid JSON\n";
      return 2;
    }
  }
  static const Router router(command_table(system_seams()));
  std::promise<Reply> done;
  auto reply_future = done.get_future();
  router.invoke(first, std::move(args), [&done](Reply reply) { done.set_value(std::move(reply)); });
  Reply reply = reply_future.get();
  if (reply.ok()) {
    std::cout << reply.value().dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    return 0;
  }
  std::cout << reply.error().message << std::endl;
  return 1;
}

}  // namespace
}  // namespace orvane::app

int main(int argc, char** argv) { return orvane::app::run(argc, argv); }
