// The parts of HttpClient that are the same on every system.
#include "platform/http.h"

namespace vendrel::platform {
namespace {

// Keeps the head and the first `max_body` bytes, then ends the transfer: what lies beyond the
// cap is never read off the network.
class CappedSink final : public HttpBodySink {
 public:
  explicit CappedSink(std::size_t max_body) : max_body_(max_body) {}

  Status on_head(const HttpResponseHead& head) override {
    response_.head = head;
    return {};
  }

  Status on_body(std::span<const std::byte> block) override {
    const std::size_t room = max_body_ - response_.body.size();
    const std::size_t kept = std::min(room, block.size());
    response_.body.append(reinterpret_cast<const char*>(block.data()), kept);
    if (kept < block.size() || response_.body.size() == max_body_) {
      capped_ = true;
      return fail("Body cap reached");
    }
    return {};
  }

  bool capped() const { return capped_; }
  HttpResponse take() { return std::move(response_); }

 private:
  std::size_t max_body_;
  bool capped_ = false;
  HttpResponse response_;
};

}  // namespace

Result<HttpResponse> HttpClient::get_capped(const HttpRequest& request,
                                            std::size_t max_body) const {
  CappedSink sink(max_body);
  auto result = get(request, sink);
  if (!result && !sink.capped()) return fail(std::move(result).error());
  return sink.take();
}

}  // namespace vendrel::platform
