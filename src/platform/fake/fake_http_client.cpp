// The scripted HTTP client for tests.
#include "platform/fake/fake_http_client.h"

namespace orvane::platform::fake {
namespace {

class ScriptedClient final : public HttpClient {
 public:
  explicit ScriptedClient(HttpScript& script) : script_(script) {}

  // Every request is recorded first, including those that then fail.
  std::variant<HttpResponse, HttpError> get(const HttpRequest& request) override {
    script_.seen.push_back(request);
    auto it = script_.pages.find(request.url);
    // Any URL without an exact entry in `pages` fails as a transport error.
    if (it == script_.pages.end()) return HttpError{HttpFailure::Transport, "Could not resolve host"};
    if (it->second.error) return *it->second.error;
    HttpHead head = it->second.head;
    head.url = request.url;
    // A head plan of Skip returns the head with an empty body before the limit check, so an
    // oversized page that is skipped is not an error.
    if (request.on_head && request.on_head(head) == BodyPlan::Skip) return HttpResponse{head, ""};
    if (it->second.body.size() > request.max_body) return HttpError{HttpFailure::BodyTooLarge, "too large"};
    return HttpResponse{head, it->second.body};
  }

 private:
  HttpScript& script_;
};

}  // namespace

HttpClientFactory HttpScript::factory() {
  // Each client refers to this script, so pages set later are seen and every request lands in the
  // same `seen`.
  return [this] { return Result<std::unique_ptr<HttpClient>>(std::make_unique<ScriptedClient>(*this)); };
}

}  // namespace orvane::platform::fake
