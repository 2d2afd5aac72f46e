// orvane-invoke: runs one command through the real router, for tests.
//   orvane-invoke NAME [JSON-ARGS]
// Success prints the reply JSON on one line (exit 0); an error prints the
// sentence (exit 1); a usage problem exits 2.
#include <cstdio>
#include <future>
#include <iostream>

#include "app/command_table.h"
#include "core/log.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: orvane-invoke NAME [JSON-ARGS]\n";
    return 2;
  }
  orvane::log::init_from_env();
  orvane::json args = orvane::json::object();
  if (argc == 3) {
    args = orvane::json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "orvane-invoke: JSON-ARGS is not valid JSON\n";
      return 2;
    }
  }
  static const orvane::Router router(orvane::app::command_table());
  std::promise<orvane::Reply> done;
  auto reply_future = done.get_future();
  router.invoke(argv[1], std::move(args), [&done](orvane::Reply reply) { done.set_value(std::move(reply)); });
  orvane::Reply reply = reply_future.get();
  if (reply.ok()) {
    std::cout << reply.value().dump(-1, ' ', false, orvane::json::error_handler_t::replace) << std::endl;
    return 0;
  }
  std::cout << reply.error().message << std::endl;
  return 1;
}
