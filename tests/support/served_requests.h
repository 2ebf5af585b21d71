// What the local service answered, as nginx's access log records it: for tests and benchmarks
// that count what the launcher itself fetched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vendrel::testing {

// One answered request of the log's combined format ("GET /chunks/WIRE HTTP/1.1" 206 1234).
struct ServedRequest {
  std::string path;              // "/chunks/WIRE", "/updates/stable/manifest.json"
  unsigned status = 0;           // 200, 206, 404
  std::uint64_t body_bytes = 0;  // $body_bytes_sent: the body as it went out
};

// The log's size now: the offset from which later requests are read.
std::uint64_t log_mark(const std::filesystem::path& log);

// The GET requests the log holds from byte `mark` on, in the order answered; lines in another
// form are skipped.
std::vector<ServedRequest> served_requests(const std::filesystem::path& log,
                                           std::uint64_t mark = 0);

// The wires of the chunk requests among `requests`, one entry per request.
std::vector<std::string> requested_chunks(const std::vector<ServedRequest>& requests);

}  // namespace vendrel::testing
