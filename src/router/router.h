/// The command router (`invoke_handler`): exact name matching, argument
/// decoding by the handler's own parameter types, and the four roads.
/// Threading: `invoke` is called on the window thread. Sync commands (quick,
/// touching nothing that can wait) run there; async ones run on the shared
/// worker pool; blocking ones (their handlers wait on the disk, a child, the
/// network or a capture) run on the blocking pool, so they never hold a worker
/// or the window; serial ones (the app's stores: the database, the key store,
/// the session file) run on the blocking pool one at a time, in the order they
/// arrived, as if they still shared one thread. The resolver is called exactly
/// once, from whichever thread finished the call; the bridge moves it to the
/// window thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "router/args.h"

namespace orvane {

using Reply = Result<json>;
using Resolver = std::function<void(Reply)>;

enum class Mode { Sync, Async, Blocking, Serial };

/// One row of the command table.
struct CommandSpec {
  std::string name;
  Mode mode;
  std::function<Reply(const json& args)> run;  // decodes, then calls the handler
  std::vector<std::string> arg_keys;            // the argument keys, in the handler's order
};

namespace detail {
template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Args = std::tuple<std::decay_t<P>...>;
};
// The parameters after the first, which the table row supplies.
template <class F>
struct BoundSignature;
template <class R, class First, class... P>
struct BoundSignature<R (*)(First, P...)> {
  using Args = std::tuple<std::decay_t<P>...>;
};

template <class Tuple, size_t N, class Call, size_t... I>
Reply decode_and_call(ArgReader& reader, const std::array<const char*, N>& keys, const Call& call,
                      std::index_sequence<I...>) {
  // Braced initialisation evaluates left to right: arguments decode in table order.
  Tuple values{reader.get<std::tuple_element_t<I, Tuple>>(keys[I])...};
  if (reader.failed()) return reader.error();
  return std::apply(call, std::move(values));
}

// A row that decodes `keys` into `Tuple` and hands the values to `call`.
template <class Tuple, size_t N, class Call>
CommandSpec row(std::string_view name, Mode mode, const std::array<const char*, N>& keys, Call call) {
  static_assert(std::tuple_size_v<Tuple> == N, "one key per decoded handler parameter");
  std::string owned(name);
  return CommandSpec{owned, mode,
                     [owned, keys, call = std::move(call)](const json& args) -> Reply {
                       ArgReader reader(owned, args);
                       return decode_and_call<Tuple>(reader, keys, call, std::make_index_sequence<N>{});
                     },
                     std::vector<std::string>(keys.begin(), keys.end())};
}
}  // namespace detail

/// A table row whose arguments are decoded from `keys` into the parameters of `Fn`.
template <auto Fn, class... Keys>
CommandSpec command(std::string_view name, Mode mode, Keys... keys) {
  return detail::row<typename detail::Signature<decltype(Fn)>::Args>(
      name, mode, std::array<const char*, sizeof...(Keys)>{keys...},
      [](auto&&... args) { return Fn(std::forward<decltype(args)>(args)...); });
}

/// A table row whose handler takes `context` (kept by the row) first, then the
/// arguments decoded from `keys`.
template <auto Fn, class Context, class... Keys>
CommandSpec command(Context context, std::string_view name, Mode mode, Keys... keys) {
  return detail::row<typename detail::BoundSignature<decltype(Fn)>::Args>(
      name, mode, std::array<const char*, sizeof...(Keys)>{keys...},
      [context = std::move(context)](auto&&... args) { return Fn(context, std::forward<decltype(args)>(args)...); });
}

class Router {
 public:
  explicit Router(std::vector<CommandSpec> table);

  /// Handles one call; `resolve` receives exactly one reply.
  void invoke(const std::string& name, json args, Resolver resolve) const;

  /// Runs a call to completion on the calling thread, whatever its mode (benchmarks).
  Reply invoke_inline(const std::string& name, const json& args) const;

  const std::vector<CommandSpec>& table() const { return table_; }

 private:
  class SerialLane;

  std::vector<CommandSpec> table_;
  std::unordered_map<std::string, size_t> index_;
  std::shared_ptr<SerialLane> serial_;
};

/// Runs one spec, turning an escaped exception into that call's error reply.
Reply run_guarded(const CommandSpec& spec, const json& args);

}  // namespace orvane
