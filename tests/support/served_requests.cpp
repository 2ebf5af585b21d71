/*
 * Reads from a web server's access log which GET requests were answered after a remembered byte
 * offset. A caller takes log_mark before the work it measures, passes that offset to
 * served_requests afterwards, and can reduce the result to chunk names with requested_chunks.
 */
#include "tests/support/served_requests.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace vendrel::testing {

namespace fs = std::filesystem;

std::uint64_t log_mark(const fs::path& log) {
  std::error_code code;
  const auto size = fs::file_size(log, code);
  return code ? 0 : size;
}

std::vector<ServedRequest> served_requests(const fs::path& log, std::uint64_t mark) {
  std::vector<ServedRequest> requests;
  std::ifstream in(log, std::ios::binary);
  // A log that could not be opened leaves the stream failed, so the loop does not run and the
  // result is empty.
  in.seekg(static_cast<std::streamoff>(mark));
  for (std::string line; std::getline(in, line);) {
    // ... [time] "GET PATH HTTP/1.1" STATUS BYTES "referer" "agent"
    const auto request = line.find("\"GET ");
    if (request == std::string::npos) continue;
    // Five characters are skipped: the opening quote, GET and the space.
    const auto path_start = request + 5;
    const auto path_end = line.find(' ', path_start);
    if (path_end == std::string::npos) continue;
    // Searching from the path's end finds the quote that closes the request, right before status
    // and size.
    const auto quote = line.find('"', path_end);
    if (quote == std::string::npos) continue;
    ServedRequest served;
    served.path = line.substr(path_start, path_end - path_start);
    unsigned long long bytes = 0;
    if (std::sscanf(line.c_str() + quote + 1, " %u %llu", &served.status, &bytes) != 2) continue;
    served.body_bytes = bytes;
    requests.push_back(std::move(served));
  }
  return requests;
}

std::vector<std::string> requested_chunks(const std::vector<ServedRequest>& requests) {
  constexpr std::string_view prefix = "/chunks/";
  std::vector<std::string> wires;
  for (const ServedRequest& request : requests)
    if (request.path.starts_with(prefix)) wires.push_back(request.path.substr(prefix.size()));
  return wires;
}

}  // namespace vendrel::testing
