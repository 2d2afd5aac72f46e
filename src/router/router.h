/// The command router (`invoke_handler`): exact name matching, argument
/// decoding by the handler's own parameter types, and the three roads.
/// Threading: `invoke` is called on the window thread. Sync commands run there;
/// async ones run on the shared worker pool; blocking ones (their handlers wait
/// on the disk, a child, the network or a capture) run on the blocking pool, so
/// they never hold a worker. The resolver is called exactly once, from whichever
/// thread finished the call; the bridge moves it to the window thread.
#pragma once

#include <array>
#include <functional>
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

enum class Mode { Sync, Async, Blocking };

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
  static constexpr size_t arity = sizeof...(P);
};

template <auto Fn, class Tuple, size_t N, size_t... I>
Reply decode_and_call(ArgReader& reader, const std::array<const char*, N>& keys, std::index_sequence<I...>) {
  // Braced initialisation evaluates left to right: arguments decode in table order.
  Tuple values{reader.get<std::tuple_element_t<I, Tuple>>(keys[I])...};
  if (reader.failed()) return reader.error();
  return std::apply(Fn, std::move(values));
}
}  // namespace detail

/// A table row whose arguments are decoded from `keys` into the parameters of `Fn`.
template <auto Fn, class... Keys>
CommandSpec command(std::string_view name, Mode mode, Keys... keys) {
  using Sig = detail::Signature<decltype(Fn)>;
  static_assert(Sig::arity == sizeof...(Keys), "one key per handler parameter");
  std::array<const char*, sizeof...(Keys)> key_list{keys...};
  std::string owned(name);
  return CommandSpec{owned, mode, [owned, key_list](const json& args) -> Reply {
                       ArgReader reader(owned, args);
                       return detail::decode_and_call<Fn, typename Sig::Args>(
                           reader, key_list, std::make_index_sequence<sizeof...(Keys)>{});
                     },
                     std::vector<std::string>(key_list.begin(), key_list.end())};
}

namespace detail {
template <class F>
struct BoundSignature;
template <class R, class First, class... P>
struct BoundSignature<R (*)(First, P...)> {
  using Args = std::tuple<std::decay_t<P>...>;
  static constexpr size_t arity = sizeof...(P);
};

template <auto Fn, class Context, class Tuple, size_t N, size_t... I>
Reply decode_and_call_bound(const Context& context, ArgReader& reader, const std::array<const char*, N>& keys,
                            std::index_sequence<I...>) {
  Tuple values{reader.get<std::tuple_element_t<I, Tuple>>(keys[I])...};
  if (reader.failed()) return reader.error();
  return std::apply([&context](auto&&... args) { return Fn(context, std::forward<decltype(args)>(args)...); },
                    std::move(values));
}
}  // namespace detail

/// A table row whose handler takes `context` (kept by the row) first, then the
/// arguments decoded from `keys`.
template <auto Fn, class Context, class... Keys>
CommandSpec command(Context context, std::string_view name, Mode mode, Keys... keys) {
  using Sig = detail::BoundSignature<decltype(Fn)>;
  static_assert(Sig::arity == sizeof...(Keys), "one key per handler parameter after the context");
  std::array<const char*, sizeof...(Keys)> key_list{keys...};
  std::string owned(name);
  return CommandSpec{owned, mode, [owned, key_list, context = std::move(context)](const json& args) -> Reply {
                       ArgReader reader(owned, args);
                       return detail::decode_and_call_bound<Fn, Context, typename Sig::Args>(
                           context, reader, key_list, std::make_index_sequence<sizeof...(Keys)>{});
                     },
                     std::vector<std::string>(key_list.begin(), key_list.end())};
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
  std::vector<CommandSpec> table_;
  std::unordered_map<std::string, size_t> index_;
};

/// Runs one spec, turning an escaped exception into that call's error reply.
Reply run_guarded(const CommandSpec& spec, const json& args);

}  // namespace orvane
