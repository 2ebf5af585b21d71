// The parts of HttpClient that are the same on every system.
#include "net/http.h"

namespace vendrel::platform {
namespace {

// Keeps the head and the first `max_body` bytes, then ends the transfer: what lies beyond the
// cap is never read off the network.
class CappedSink final : public HttpBodySink {
 public:
  CappedSink(std::size_t max_body, const std::atomic<bool>* stop)
      : max_body_(max_body), stop_(stop) {}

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

  Status on_progress() override {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return stopped();
    return {};
  }

  bool capped() const { return capped_; }
  HttpResponse take() { return std::move(response_); }

 private:
  std::size_t max_body_;
  const std::atomic<bool>* stop_;
  bool capped_ = false;
  HttpResponse response_;
};

// Passes everything on to `sink` and notes whether a failure came from it.
class ReportingSink final : public HttpBodySink {
 public:
  explicit ReportingSink(HttpBodySink& sink) : sink_(sink) {}

  Status on_head(const HttpResponseHead& head) override { return noted(sink_.on_head(head)); }
  Status on_body(std::span<const std::byte> block) override { return noted(sink_.on_body(block)); }
  Status on_progress() override { return noted(sink_.on_progress()); }

  bool failed() const { return failed_; }

 private:
  Status noted(Status status) {
    if (!status) failed_ = true;
    return status;
  }

  HttpBodySink& sink_;
  bool failed_ = false;
};

}  // namespace

Status HttpClient::get(const HttpRequest& request, HttpBodySink& sink) const {
  ReportingSink reporting(sink);
  Status got = transfer(request, reporting);
  // What is not the sink's own failure is the network's or the server's: the player is told the
  // service cannot be reached, whichever part of the way failed.
  if (!got && !reporting.failed())
    return std::unexpected(std::move(got).error().with_kind(ErrorKind::unreachable));
  return got;
}

Result<HttpResponse> HttpClient::get_capped(const HttpRequest& request, std::size_t max_body,
                                            const std::atomic<bool>* stop) const {
  CappedSink sink(max_body, stop);
  auto result = get(request, sink);
  if (!result && !sink.capped()) return fail(std::move(result).error());
  return sink.take();
}

}  // namespace vendrel::platform
