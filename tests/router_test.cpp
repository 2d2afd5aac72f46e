// The router: exact name matching, the argument decoder for every type, the
// first failing key, and every road replying exactly once.
#include "router/router.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

Reply echo_point(int32_t x, int32_t y, std::optional<std::string> button) {
  return json{{"x", x}, {"y", y}, {"button", button ? json(*button) : json(nullptr)}};
}
Reply echo_i64(int64_t limit) { return json(limit); }
Reply echo_text(std::string id) { return json(id); }
Reply echo_optionals(std::optional<uint32_t> display, std::optional<bool> horizontal) {
  return json{{"display", display ? json(*display) : json(nullptr)},
              {"horizontal", horizontal ? json(*horizontal) : json(nullptr)}};
}
Reply echo_lists(std::vector<std::string> keys, std::vector<float> embedding) {
  return json{{"keys", keys}, {"embedding", embedding}};
}
Reply throws() { throw std::runtime_error("boom"); }
Reply fails() { return make_error("cannot do it: reason"); }
// Async calls that each wait until the test opens their own gate, so the
// order they finish in is the test's choice, not the clock's.
struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> started;
  std::set<std::string> open;
};
Gates g_gates;
Reply gated_async(std::string id) {
  std::unique_lock lock(g_gates.mutex);
  g_gates.started.insert(id);
  g_gates.changed.notify_all();
  g_gates.changed.wait(lock, [&] { return g_gates.open.count(id) > 0; });
  return json(id);
}

// Blocking commands that wait until the test lets them go.
std::promise<void> g_release;
std::shared_future<void> g_released = g_release.get_future().share();
std::atomic<int> g_waiting{0};
Reply wait_for_release() {
  ++g_waiting;
  g_released.wait();
  return json("released");
}

Router test_router() {
  return Router({
      command<&echo_point>("simulate_mouse_click", Mode::Sync, "x", "y", "button"),
      command<&echo_i64>("db_list", Mode::Sync, "limit"),
      command<&echo_text>("credentials_delete", Mode::Sync, "id"),
      command<&echo_optionals>("optionals", Mode::Sync, "displayId", "horizontal"),
      command<&echo_lists>("lists", Mode::Sync, "keys", "embedding"),
      command<&throws>("throws", Mode::Sync),
      command<&throws>("throws_async", Mode::Async),
      command<&throws>("throws_blocking", Mode::Blocking),
      command<&fails>("fails", Mode::Sync),
      command<&echo_text>("text_async", Mode::Async, "id"),
      command<&gated_async>("gated_async", Mode::Async, "id"),
      command<&echo_text>("text_blocking", Mode::Blocking, "id"),
      command<&wait_for_release>("wait_blocking", Mode::Blocking),
  });
}

Reply call(const Router& router, const std::string& name, const json& args) {
  std::promise<Reply> done;
  auto future = done.get_future();
  std::atomic<int> replies{0};
  router.invoke(name, args, [&](Reply r) {
    ++replies;
    done.set_value(std::move(r));
  });
  Reply reply = future.get();
  EXPECT_EQ(replies.load(), 1);
  return reply;
}

std::string error_of(const Reply& r) { return r.ok() ? "<ok " + r.value().dump() + ">" : r.error().message; }

TEST(RouterNames, OnlyExactNamesMatch) {
  Router router = test_router();
  for (std::string name : {"Credentials_delete", "credentials_delete ", "credentials_del", "credentials_delete_x", ""}) {
    EXPECT_EQ(error_of(call(router, name, json{{"id", "a"}})), "command " + name + " not found") << name;
  }
  EXPECT_TRUE(call(router, "credentials_delete", json{{"id", "a"}}).ok());
}

// `levels` arrays, one inside the other, built by the parser, which needs no
// recursion (a literal would be copied, which does).
json nested(size_t levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); }

// As `call`, but the arguments are handed over, never copied.
Reply call_moving(const Router& router, const std::string& name, json args) {
  std::promise<Reply> done;
  auto future = done.get_future();
  router.invoke(name, std::move(args), [&](Reply r) { done.set_value(std::move(r)); });
  return future.get();
}

// Past the limit the reply is the argument error, on every road: copying or
// printing 100,000 levels would overflow the stack before any handler ran.
TEST(RouterNesting, ArgumentsNestedPastTheLimitAreRefusedOnEveryRoad) {
  const Router router({command<&echo_text>("sync", Mode::Sync, "id"), command<&echo_text>("async", Mode::Async, "id"),
                       command<&echo_text>("blocking", Mode::Blocking, "id"),
                       command<&echo_text>("serial", Mode::Serial, "id")});
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  deep_objects += "1" + std::string(100000, '}');
  for (std::string name : {"sync", "async", "blocking", "serial"}) {
    SCOPED_TRACE(name);
    const std::string refused = "nested more than 128 levels deep";
    const std::string about_id = "invalid args `id` for command `" + name + "`: ";
    // The arguments object is the first level: 127 more are within the limit and reach the decoder.
    EXPECT_EQ(error_of(call_moving(router, name, json{{"id", nested(127)}})),
              about_id + "invalid type: sequence, expected a string");
    const Reply one_past = call_moving(router, name, json{{"id", nested(128)}});
    EXPECT_EQ(error_of(one_past), about_id + refused);
    EXPECT_EQ(one_past.error().code, ErrorCode::InvalidArgs);
    // The first key that nests too deep is named, even one the command does not read.
    json extra = json{{"id", "a"}};
    extra["other"] = json::parse(deep_objects);
    EXPECT_EQ(error_of(call_moving(router, name, std::move(extra))),
              "invalid args `other` for command `" + name + "`: " + refused);
    EXPECT_EQ(error_of(call_moving(router, name, nested(100000))),
              "invalid args for command `" + name + "`: " + refused);
    json inline_args = json::object();
    inline_args["id"] = nested(100000);
    EXPECT_EQ(error_of(router.invoke_inline(name, inline_args)), about_id + refused);
    // Wide is not deep: a thousand values side by side, each nested to the limit.
    json wide = json::array();
    for (int i = 0; i < 1000; ++i) wide.push_back(nested(126));
    EXPECT_EQ(error_of(call_moving(router, name, json{{"id", "b"}, {"many", std::move(wide)}})), "<ok \"b\">");
  }
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* expected;  // reply JSON, or the error sentence
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class RouterDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RouterDecode, AnswersExactly) {
  Router router = test_router();
  const auto& c = GetParam();
  Reply reply = call(router, c.command, json::parse(c.args));
  std::string got = reply.ok() ? reply.value().dump() : reply.error().message;
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RouterDecode,
    ::testing::Values(
        // 32-bit integers: fraction, range, kind, null, absent; first failing key wins.
        DecodeCase{"simulate_mouse_click", R"({"x":10.5})",
                   "invalid args `x` for command `simulate_mouse_click`: invalid type: floating point `10.5`, expected i32"},
        DecodeCase{"simulate_mouse_click", R"({"x":10})",
                   "invalid args `y` for command `simulate_mouse_click`: command simulate_mouse_click missing required key y"},
        DecodeCase{"simulate_mouse_click", R"({"x":2147483648,"y":"bad"})",
                   "invalid args `x` for command `simulate_mouse_click`: invalid value: integer `2147483648`, expected i32"},
        DecodeCase{"simulate_mouse_click", R"({"x":-2147483649,"y":1})",
                   "invalid args `x` for command `simulate_mouse_click`: invalid value: integer `-2147483649`, expected i32"},
        DecodeCase{"simulate_mouse_click", R"({"x":"1","y":1})",
                   "invalid args `x` for command `simulate_mouse_click`: invalid type: string \"1\", expected i32"},
        DecodeCase{"simulate_mouse_click", R"({"x":null,"y":1})",
                   "invalid args `x` for command `simulate_mouse_click`: invalid type: null, expected i32"},
        DecodeCase{"simulate_mouse_click", R"({"x":-2147483648,"y":2147483647})",
                   R"({"x":-2147483648,"y":2147483647,"button":null})"},
        DecodeCase{"simulate_mouse_click", R"({"x":1,"y":2,"button":7})",
                   "invalid args `button` for command `simulate_mouse_click`: invalid type: integer `7`, expected a string"},
        DecodeCase{"simulate_mouse_click", R"({"x":1,"y":2,"button":"right","extra":true})",
                   R"({"x":1,"y":2,"button":"right"})"},
        // Arguments that are not an object read as missing keys.
        DecodeCase{"simulate_mouse_click", R"([1,2])",
                   "invalid args `x` for command `simulate_mouse_click`: command simulate_mouse_click missing required key x"},
        // 64-bit integers.
        DecodeCase{"db_list", R"({"limit":9223372036854775807})", "9223372036854775807"},
        DecodeCase{"db_list", R"({"limit":9223372036854775808})",
                   "invalid args `limit` for command `db_list`: invalid value: integer `9223372036854775808`, expected i64"},
        DecodeCase{"db_list", R"({"limit":1.0})",
                   "invalid args `limit` for command `db_list`: invalid type: floating point `1.0`, expected i64"},
        // Text: any other kind, null included, is refused; snake_case never stands in.
        DecodeCase{"credentials_delete", R"({"id":null})",
                   "invalid args `id` for command `credentials_delete`: invalid type: null, expected a string"},
        DecodeCase{"credentials_delete", R"({"Id":"a"})",
                   "invalid args `id` for command `credentials_delete`: command credentials_delete missing required key id"},
        DecodeCase{"credentials_delete", R"({"id":"é\u0000x"})", "\"é\\u0000x\""},
        // Optional u32 and boolean: absent and null give no value.
        DecodeCase{"optionals", R"({})", R"({"display":null,"horizontal":null})"},
        DecodeCase{"optionals", R"({"displayId":null,"horizontal":null})", R"({"display":null,"horizontal":null})"},
        DecodeCase{"optionals", R"({"displayId":4294967295,"horizontal":true})", R"({"display":4294967295,"horizontal":true})"},
        DecodeCase{"optionals", R"({"displayId":-1})",
                   "invalid args `displayId` for command `optionals`: invalid value: integer `-1`, expected u32"},
        DecodeCase{"optionals", R"({"horizontal":"yes"})",
                   "invalid args `horizontal` for command `optionals`: invalid type: string \"yes\", expected a boolean"},
        // Lists.
        DecodeCase{"lists", R"({"keys":["ctrl","c"],"embedding":[1,0.5]})", R"({"keys":["ctrl","c"],"embedding":[1.0,0.5]})"},
        DecodeCase{"lists", R"({"keys":["ctrl",1],"embedding":[]})",
                   "invalid args `keys` for command `lists`: invalid type: integer `1`, expected a string"},
        DecodeCase{"lists", R"({"keys":"ctrl","embedding":[]})",
                   "invalid args `keys` for command `lists`: invalid type: string \"ctrl\", expected a sequence"},
        DecodeCase{"lists", R"({"keys":[],"embedding":[1,"x"]})",
                   "invalid args `embedding` for command `lists`: invalid type: string \"x\", expected f32"},
        DecodeCase{"lists", R"({"keys":[],"embedding":null})",
                   "invalid args `embedding` for command `lists`: invalid type: null, expected a sequence"},
        // A command's own failure and an escaped exception are that call's error reply.
        DecodeCase{"fails", R"({})", "cannot do it: reason"},
        DecodeCase{"throws", R"({})", "command throws failed: boom"},
        DecodeCase{"throws_async", R"({})", "command throws_async failed: boom"},
        DecodeCase{"throws_blocking", R"({})", "command throws_blocking failed: boom"},
        DecodeCase{"text_async", R"({"id":3})",
                   "invalid args `id` for command `text_async`: invalid type: integer `3`, expected a string"},
        DecodeCase{"text_blocking", R"({"id":"b"})", R"("b")"},
        DecodeCase{"text_blocking", R"({})",
                   "invalid args `id` for command `text_blocking`: command text_blocking missing required key id"}));

TEST(RouterAsync, RepliesSettleTheirOwnCallsInAnyOrder) {
  ASSERT_GE(runtime::worker_count(), 2u) << "two calls must be able to wait at once";
  Router router = test_router();
  std::mutex mutex;
  std::condition_variable replied;
  std::vector<std::pair<std::string, std::string>> replies;  // the call, what its reply carried
  for (std::string id : {"a", "b", "c"}) {
    router.invoke("gated_async", json{{"id", id}}, [&, id](Reply r) {
      std::lock_guard lock(mutex);
      replies.emplace_back(id, r.ok() ? r.value().get<std::string>() : r.error().message);
      replied.notify_all();
    });
  }
  // invoke returned at once for all three; each reply comes when its call is let go.
  const auto wait_started = [](const std::string& id) {
    std::unique_lock lock(g_gates.mutex);
    g_gates.changed.wait(lock, [&] { return g_gates.started.count(id) > 0; });
  };
  const auto let_go = [&](const std::string& id, size_t replies_then) {
    wait_started(id);
    {
      std::lock_guard lock(g_gates.mutex);
      g_gates.open.insert(id);
    }
    g_gates.changed.notify_all();
    std::unique_lock lock(mutex);
    replied.wait(lock, [&] { return replies.size() == replies_then; });
  };
  wait_started("a");  // the first call holds a worker while later ones finish
  let_go("b", 1);
  let_go("c", 2);
  let_go("a", 3);
  EXPECT_EQ(replies, (std::vector<std::pair<std::string, std::string>>{{"b", "b"}, {"c", "c"}, {"a", "a"}}));
}

TEST(RouterAsync, RepliesFromAWorkerThread) {
  Router router = test_router();
  std::promise<std::thread::id> where;
  router.invoke("text_async", json{{"id", "a"}}, [&](Reply) { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// A handler whose first parameter is bound by the table row, not sent by the page.
struct Place {
  std::string name;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
};
Reply greet(const Place& place, std::string who, std::optional<int32_t> times) {
  ++*place.calls;
  return json(place.name + ":" + who + "x" + std::to_string(times.value_or(1)));
}

TEST(RouterContext, TheRowKeepsItsOwnContextAndDecodesOnlyTheKeys) {
  auto calls = std::make_shared<int>(0);
  std::vector<CommandSpec> table;
  {
    Place place{"here", calls};
    table.push_back(command<&greet>(place, "greet", Mode::Sync, "who", "times"));
    table.push_back(command<&greet>(place, "greet_async", Mode::Async, "who", "times"));
    place.name = "changed after the row was made";
  }  // the row outlives the object it was given
  const Router router(std::move(table));
  EXPECT_EQ(router.table()[0].arg_keys, (std::vector<std::string>{"who", "times"}));
  EXPECT_EQ(error_of(call(router, "greet", json{{"who", "ann"}, {"times", 2}})), "<ok \"here:annx2\">");
  EXPECT_EQ(error_of(call(router, "greet_async", json{{"who", "bob"}})), "<ok \"here:bobx1\">");
  EXPECT_EQ(*calls, 2);
  EXPECT_EQ(error_of(call(router, "greet", json{{"times", 2}})),
            "invalid args `who` for command `greet`: command greet missing required key who");
  EXPECT_EQ(error_of(call(router, "greet", json{{"who", "ann"}, {"times", "2"}})),
            "invalid args `times` for command `greet`: invalid type: string \"2\", expected i32");
  EXPECT_EQ(*calls, 2) << "a refused call never reaches the handler";
}

// More blocking calls than there are workers, all waiting: an async command
// still finds a free worker and replies while they wait.
TEST(RouterBlocking, WaitingCallsNeverHoldTheWorkers) {
  Router router = test_router();
  const int waiting = static_cast<int>(runtime::worker_count()) + 2;
  std::atomic<int> released{0};
  std::promise<void> all_released;
  for (int i = 0; i < waiting; ++i) {
    router.invoke("wait_blocking", json::object(), [&](Reply r) {
      EXPECT_EQ(error_of(r), "<ok \"released\">");
      if (++released == waiting) all_released.set_value();
    });
  }
  // The blocking pool grows: every call is waiting at once before any is let go.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_waiting.load() < waiting && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  const int waiting_at_once = g_waiting.load();

  std::promise<Reply> answered;
  router.invoke("text_async", json{{"id", "a"}}, [&](Reply r) { answered.set_value(std::move(r)); });
  auto reply = answered.get_future();
  // Were the workers held, this would wait until the release below.
  const bool in_time = reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  g_release.set_value();
  EXPECT_EQ(waiting_at_once, waiting) << "every blocking call ran at once";
  ASSERT_TRUE(in_time) << "the async command found no free worker";
  EXPECT_EQ(reply.get().value(), json("a"));
  all_released.get_future().wait();
}

TEST(RouterBlocking, InvokeInlineAnswersLikeTheOtherRoads) {
  Router router = test_router();
  EXPECT_EQ(router.invoke_inline("text_blocking", json{{"id", "x"}}).value(), json("x"));
  EXPECT_EQ(error_of(router.invoke_inline("throws_blocking", json::object())), "command throws_blocking failed: boom");
}

// Serial calls: each runs off the calling thread, one at a time, in the order
// they arrived, whichever of them takes longest.
std::mutex g_serial_lock;
std::vector<int32_t> g_serial_order;
std::atomic<int> g_serial_inside{0};
std::atomic<int> g_serial_overlaps{0};
std::thread::id g_serial_caller;
std::atomic<int> g_serial_on_caller{0};
Reply serial_step(int32_t n) {
  if (++g_serial_inside > 1) ++g_serial_overlaps;
  if (std::this_thread::get_id() == g_serial_caller) ++g_serial_on_caller;
  // Early calls take longest, so a pool running them side by side would finish them out of order.
  std::this_thread::sleep_for(std::chrono::milliseconds(n < 3 ? 30 - 10 * n : 0));
  {
    std::lock_guard guard(g_serial_lock);
    g_serial_order.push_back(n);
  }
  --g_serial_inside;
  return json(n);
}

TEST(RouterSerial, CallsRunOneAtATimeInArrivalOrderOffTheCallersThread) {
  Router router({command<&serial_step>("serial", Mode::Serial, "n"),
                 command<&throws>("throws_serial", Mode::Serial)});
  g_serial_caller = std::this_thread::get_id();
  constexpr int kCalls = 40;
  std::atomic<int> answered{0};
  std::promise<void> all_answered;
  std::mutex replies_lock;
  std::vector<int32_t> replies;
  for (int i = 0; i < kCalls; ++i) {
    if (i == 20) {
      // A call that throws answers its own error and the lane goes on.
      router.invoke("throws_serial", json::object(), [&](Reply r) {
        EXPECT_EQ(error_of(r), "command throws_serial failed: boom");
      });
    }
    router.invoke("serial", json{{"n", i}}, [&](Reply r) {
      {
        std::lock_guard guard(replies_lock);
        replies.push_back(r.value().get<int32_t>());
      }
      if (++answered == kCalls) all_answered.set_value();
    });
  }
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<int32_t> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(g_serial_order, expected);
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(g_serial_overlaps.load(), 0);
  EXPECT_EQ(g_serial_on_caller.load(), 0);
}

}  // namespace
}  // namespace orvane
