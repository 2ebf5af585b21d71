// fetch_chunk against a scripted HTTPS service: answers a real web server would not give,
// resumption, retries with back-off, stop and pause in the middle of a body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "testing/files.h"
#include "testing/test_folder.h"
#include "testing/wait_until.h"
#include "tests/support/scripted_server.h"
#include "transfer/chunk_fetch.h"
#include "transfer/manual_clock.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::ScriptedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;
using testing::TestFolder;

// The request target of a chunk. Scripts are registered under it and recorded requests are
// filtered by it, so both sides must build it here.
std::string target_of(const Chunk& chunk) { return "/chunks/" + chunk.wire; }

// The header value for a body that runs from `from` to the chunk's end. The last position is
// inclusive, hence the minus one: from 100 of 150000 bytes gives "bytes 100-149999/150000".
std::string content_range(std::uint64_t from, std::uint64_t bytes) {
  return "bytes " + std::to_string(from) + "-" + std::to_string(bytes - 1) + "/" +
         std::to_string(bytes);
}

// Serves each registered chunk through its own script; anything else is a 404.
class ChunkScripts {
 public:
  using Script = std::function<ScriptedResponse(const ScriptedRequest&)>;

  // Registering a chunk again replaces its script. The lock is needed because tests add scripts
  // while the server is already running.
  void add(const Chunk& chunk, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[target_of(chunk)] = std::move(script);
  }

  // Finds the script under the lock but runs a copy of it after the lock is released, so a script
  // that takes its time holds up neither other requests nor add. State that must last from one
  // request to the next therefore has to be shared through a pointer, not kept in the script
  // itself.
  ScriptedResponse answer(const ScriptedRequest& request) {
    Script script;
    {
      std::lock_guard lock(mutex_);
      const auto found = scripts_.find(request.target);
      if (found == scripts_.end()) return ScriptedResponse{404, {}, "not here"};
      script = found->second;
    }
    return script(request);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
};

// Answers a Range request with 206 and the rest of the chunk, anything else with 200.
ScriptedResponse honest_answer(const testing::TestChunk& made, const ScriptedRequest& request) {
  const std::optional<std::string> range = request.header("Range");
  if (!range) return ScriptedResponse{200, {}, made.wire_bytes};
  // Skips the six characters of "bytes="; from "bytes=100-" that leaves "100-", and stoull stops
  // at the dash and returns 100.
  const std::uint64_t from = std::stoull(range->substr(6));
  return ScriptedResponse{206,
                          {{"Content-Range", content_range(from, made.chunk.bytes)}},
                          made.wire_bytes.substr(from)};
}

// One entry for each recorded request of this chunk, nullopt where no Range header was sent.
// Comparing the whole vector thus checks the number of attempts and what each one asked for in a
// single step.
std::vector<std::optional<std::string>> ranges_sent(const ScriptedServer& server,
                                                    const Chunk& chunk) {
  std::vector<std::optional<std::string>> ranges;
  for (const ScriptedRequest& request : server.requests()) {
    if (request.target == target_of(chunk)) ranges.push_back(request.header("Range"));
  }
  return ranges;
}

// Gives each test an empty script table, a running server that answers from it and a client set up
// for that server. A test registers its scripts, runs the fetch, and then compares the server's
// record and the files in the folder with what it expects.
class ChunkFetchService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler captures this and looks scripts up at request time, so scripts added after the
    // start are found too.
    Result<ScriptedServer> started = ScriptedServer::start(
        [this](const ScriptedRequest& request) { return scripts_.answer(request); });
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server_.emplace(std::move(*started));
    Result<ServiceClient> client = ServiceClient::create(server_->client_options());
    ASSERT_TRUE(client.has_value()) << client.error().text();
    client_.emplace(std::move(*client));
  }

  const std::filesystem::path& chunks() const { return folder_.path(); }
  // Where an unfinished download of the chunk lies: the final name plus ".part", in the same
  // folder. Tests write here to fake an earlier run's leftover and look here for what a failed
  // fetch kept.
  std::filesystem::path partial_of(const Chunk& chunk) const {
    return chunks() / (chunk.wire + ".part");
  }

  TestFolder folder_;
  // Declared before the server and so destroyed after it, because the server's handler reads the
  // scripts for as long as it runs.
  ChunkScripts scripts_;
  // Server and client come from factories that can fail, so they stay empty until SetUp has
  // checked the results.
  std::optional<ScriptedServer> server_;
  std::optional<ServiceClient> client_;
};

TEST_F(ChunkFetchService, resumes_and_restarts_as_the_leftover_and_the_answer_say) {
  struct Case {
    std::string name;
    std::size_t leftover;        // bytes of a partial file left by an earlier run
    bool leftover_is_valid;      // the leftover is the chunk's own first bytes
    bool server_ignores_ranges;  // answers 200 with the whole chunk even to a Range request
    std::vector<std::optional<std::string>> ranges;  // the Range headers the attempts send
  };
  const std::size_t length = 200000;
  const std::vector<Case> cases = {
      {"no leftover", 0, true, false, {std::nullopt}},
      {"leftover of 100 bytes resumes", 100, true, false, {"bytes=100-"}},
      {"leftover of all bytes starts over", 0, false, false, {std::nullopt}},
      {"200 to a Range request restarts from 0", 100, false, true, {"bytes=100-"}},
      // The digest covers the leftover too, not only the bytes that arrived after it.
      {"a damaged leftover fails the digest and the next attempt starts over",
       100,
       false,
       false,
       {"bytes=100-", std::nullopt}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A different seed for each case gives it a chunk of its own, and with it its own target,
    // script and files. The cases can then share one server and folder without seeing each other's
    // requests.
    const testing::TestChunk made = testing::make_test_chunk(testing::noise(length, 10 + i));
    // The full wire size is known only once the chunk is made, so the table holds 0 for this case
    // and its name selects the real value. The leftover is then all '#' characters, and the
    // content check further down shows that none of them ended up in the result.
    const std::size_t leftover = c.name == "leftover of all bytes starts over"
                                     ? static_cast<std::size_t>(made.chunk.bytes)
                                     : c.leftover;
    if (leftover > 0) {
      testing::write_file(partial_of(made.chunk), c.leftover_is_valid
                                                      ? made.wire_bytes.substr(0, leftover)
                                                      : std::string(leftover, '#'));
    }
    const bool ignores_ranges = c.server_ignores_ranges;
    // The script takes its own copy of the chunk, since the server calls it from another thread
    // and the table keeps it beyond this pass of the loop.
    scripts_.add(made.chunk, [made, ignores_ranges](const ScriptedRequest& request) {
      if (ignores_ranges) return ScriptedResponse{200, {}, made.wire_bytes};
      return honest_answer(made, request);
    });

    JobProgress progress;
    progress.reset_progress(TransferPhase::downloading, made.chunk.bytes);
    const Status fetched = fetch_chunk(*client_, chunks(), made.chunk, progress);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();

    EXPECT_EQ(ranges_sent(*server_, made.chunk), c.ranges);
    EXPECT_EQ(testing::read_file(chunks() / made.chunk.wire), made.wire_bytes);
    EXPECT_FALSE(std::filesystem::exists(partial_of(made.chunk)));
    // Holds for each case, so bytes resumed from a leftover count as done, while a restart from 0
    // does not count any byte twice.
    EXPECT_EQ(progress.snapshot().done, made.chunk.bytes);
  }
}

// Every case fails all four attempts; they run side by side so the back-off is waited once.
TEST_F(ChunkFetchService, refuses_wrong_answers_after_four_attempts) {
  // The answer is a function of the chunk because the chunks are made after the table. It does not
  // see the request, so it gives the same answer on each attempt, whether or not a Range was sent.
  struct Case {
    std::string name;
    std::size_t leftover;  // valid first bytes of the chunk already in the partial file
    std::function<ScriptedResponse(const testing::TestChunk&)> answer;
    std::string message;               // the error's text; empty: any transport error
    std::size_t partial_after;         // length of the partial file afterwards (npos: removed)
    std::optional<std::string> range;  // sent on the first attempt (and, as a rule, on each)
  };
  // A marker no real file length can equal, so that 0 and other lengths stay usable as expected
  // sizes.
  const std::size_t removed = std::string::npos;
  const std::vector<Case> cases = {
      {"404", 0,
       [](const testing::TestChunk&) {
         return ScriptedResponse{404, {}, "missing"};
       },
       "Download service returned 404", removed, std::nullopt},
      {"redirect is not followed", 0,
       [](const testing::TestChunk&) {
         return ScriptedResponse{302, {{"Location", "/elsewhere"}}, ""};
       },
       "Download service returned 302", removed, std::nullopt},
      {"range of another total", 100,
       [](const testing::TestChunk& m) {
         // The body is the right one; only the total in the header is one too high, as if the file
         // on the server had changed its size.
         return ScriptedResponse{206,
                                 {{"Content-Range", content_range(100, m.chunk.bytes + 1)}},
                                 m.wire_bytes.substr(100)};
       },
       "Wrong download range", removed, "bytes=100-"},
      {"range from another offset", 100,
       [](const testing::TestChunk& m) {
         // Header and body agree with each other here, but they start at 99 while the request
         // asked for 100. Appending this body to the leftover would repeat one byte.
         return ScriptedResponse{
             206, {{"Content-Range", content_range(99, m.chunk.bytes)}}, m.wire_bytes.substr(99)};
       },
       "Wrong download range", removed, "bytes=100-"},
      {"range without its total", 100,
       [](const testing::TestChunk& m) {
         // HTTP allows "*" for a total the server does not know. The fetch refuses it even though
         // the offsets and the body are right.
         return ScriptedResponse{
             206,
             {{"Content-Range", "bytes 100-" + std::to_string(m.chunk.bytes - 1) + "/*"}},
             m.wire_bytes.substr(100)};
       },
       "Wrong download range", removed, "bytes=100-"},
      {"206 without Content-Range", 100,
       [](const testing::TestChunk& m) {
         return ScriptedResponse{206, {}, m.wire_bytes.substr(100)};
       },
       "Wrong download range", removed, "bytes=100-"},
      {"content length of the whole chunk on a resume", 100,
       [](const testing::TestChunk& m) {
         // The Content-Range is correct but the body is the whole chunk, 100 bytes more than the
         // rest that was asked for. The leftover survives this refusal, so all four attempts send
         // the same Range.
         ScriptedResponse r{
             206, {{"Content-Range", content_range(100, m.chunk.bytes)}}, m.wire_bytes};
         return r;
       },
       "Wrong content length", 100, "bytes=100-"},
      {"content length one short", 0,
       [](const testing::TestChunk& m) {
         return ScriptedResponse{200, {}, m.wire_bytes.substr(1)};
       },
       "Wrong content length", removed, std::nullopt},
      {"body one byte longer", 0,
       [](const testing::TestChunk& m) {
         ScriptedResponse r{200, {}, m.wire_bytes + "!"};
         // Ended by the close of the connection, the response declares no length in advance, so
         // the extra byte can only be noticed while the body is read. With a declared length the
         // case would end as a wrong content length instead.
         r.framing = ScriptedResponse::Framing::until_close;
         return r;
       },
       "Oversized download", 0 /* set below: bytes */, std::nullopt},
      {"body one byte short", 0,
       [](const testing::TestChunk& m) {
         // The script ignores the Range of the later attempts and sends the short body from the
         // start again with a 200. Each attempt therefore starts over and again ends one byte
         // before the end.
         ScriptedResponse r{200, {}, m.wire_bytes.substr(0, m.wire_bytes.size() - 1)};
         r.framing = ScriptedResponse::Framing::until_close;
         return r;
       },
       "Download interrupted", 0 /* set below: bytes - 1 */, std::nullopt},
      {"checksum mismatch", 0,
       [](const testing::TestChunk& m) {
         std::string body = m.wire_bytes;
         // XOR with a value other than zero is certain to change the byte, and the length stays
         // right, so only the digest can tell this body from the real one.
         body[body.size() / 2] ^= 0x55;
         return ScriptedResponse{200, {}, body};
       },
       "Chunk checksum mismatch", removed, std::nullopt},
  };

  std::vector<testing::TestChunk> made;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    made.push_back(testing::make_test_chunk(testing::noise(150000, 100 + i)));
    // Refers into the vector, which may move its elements at the next push_back. It is used within
    // this pass only, and the script below captures a copy.
    const testing::TestChunk& m = made.back();
    if (cases[i].leftover > 0)
      testing::write_file(partial_of(m.chunk), m.wire_bytes.substr(0, cases[i].leftover));
    scripts_.add(m.chunk,
                 [m, answer = cases[i].answer](const ScriptedRequest&) { return answer(m); });
  }

  // Sized before the threads start, so each thread writes to its own element and no lock is
  // needed. An element still empty after the join would mean that its fetch stored nothing.
  std::vector<std::optional<Status>> results(cases.size());
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> fetches;
    JobProgress progress;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      fetches.emplace_back(
          [&, i] { results[i] = fetch_chunk(*client_, chunks(), made[i].chunk, progress); });
    }
    for (std::thread& fetch : fetches) fetch.join();
    // All the fetches share this progress and all of them fail, so whatever they counted must have
    // been taken back, even where a partial file stays on disk.
    EXPECT_EQ(progress.snapshot().done, 0u);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The three back-offs between four attempts add up: 250 + 500 + 1000 = 1750 ms. A shorter run
  // would mean that a wait was skipped.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1750));
  // Far above the back-offs, so that only a wait that runs away trips it on a loaded machine.
  EXPECT_LT(elapsed, std::chrono::seconds(120));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Chunk& chunk = made[i].chunk;
    SCOPED_TRACE(c.name);
    // Two layers are checked: the optional says that the thread stored a result, the Status inside
    // it that the fetch failed.
    ASSERT_TRUE(results[i].has_value());
    ASSERT_FALSE(results[i]->has_value());
    EXPECT_EQ(results[i]->error().text(), c.message);
    EXPECT_FALSE(results[i]->error().is(ErrorKind::stopped));
    // The rule is four attempts with the same header: four times "bytes=100-" where the leftover
    // is kept, four times no Range where there is nothing to resume. The two messages below are
    // the exceptions.
    std::vector<std::optional<std::string>> ranges(4, c.range);
    if (c.message == "Download interrupted") {
      // What arrived is kept and the next attempts ask for the rest.
      ranges.assign(4, "bytes=" + std::to_string(chunk.bytes - 1) + "-");
      ranges[0] = std::nullopt;
    }
    if (c.message == "Wrong download range") {
      // The refused partial file is dropped: the next attempts ask for the whole chunk.
      ranges.assign(4, std::nullopt);
      ranges[0] = c.range;
    }
    EXPECT_EQ(ranges_sent(*server_, chunk), ranges);
    EXPECT_FALSE(std::filesystem::exists(chunks() / chunk.wire));

    std::size_t partial_after = c.partial_after;
    // The partial file holds the complete length without the surplus byte. A leftover of that size
    // is not resumed, which is why the expected headers of this case stay nullopt on all four
    // attempts.
    if (c.message == "Oversized download") partial_after = chunk.bytes;
    if (c.message == "Download interrupted") partial_after = chunk.bytes - 1;
    if (partial_after == removed) {
      EXPECT_FALSE(std::filesystem::exists(partial_of(chunk)));
    } else {
      // The content is compared as well as the length, so a refused answer that had overwritten
      // the kept bytes would show up here.
      EXPECT_EQ(testing::read_file(partial_of(chunk)), made[i].wire_bytes.substr(0, partial_after));
    }
  }
}

// A server that answers a Range request with another range (a proxy, a changed file) and a
// plain request honestly: the refused partial file is dropped and the whole chunk fetched, in
// this run, instead of sending the same Range on every attempt of every run.
TEST_F(ChunkFetchService, a_refused_range_drops_the_partial_file_and_fetches_the_whole_chunk) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(std::uint64_t bytes)> content_range;
  };
  const std::vector<Case> cases = {
      {"another offset", [](std::uint64_t bytes) { return content_range(99, bytes); }},
      {"another total", [](std::uint64_t bytes) { return content_range(100, bytes + 1); }},
      {"no Content-Range", [](std::uint64_t) { return std::optional<std::string>(); }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The wire size has to exceed the 100 bytes written as leftover, or there would be nothing
    // left to ask for by Range.
    const testing::TestChunk made = testing::make_test_chunk(testing::noise(150000, 40 + i));
    testing::write_file(partial_of(made.chunk), made.wire_bytes.substr(0, 100));
    const auto range = c.content_range(made.chunk.bytes);
    scripts_.add(made.chunk, [made, range](const ScriptedRequest& request) {
      if (!request.header("Range")) return ScriptedResponse{200, {}, made.wire_bytes};
      // The body is the correct rest of the chunk in each case, so the refusal can come only from
      // the header, or from its absence when range is empty.
      ScriptedResponse response{206, {}, made.wire_bytes.substr(100)};
      if (range) response.headers.emplace_back("Content-Range", *range);
      return response;
    });

    JobProgress progress;
    progress.reset_progress(TransferPhase::downloading, made.chunk.bytes);
    const Status fetched = fetch_chunk(*client_, chunks(), made.chunk, progress);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    // Exactly two requests: the refused one, then a plain one that succeeds. A third entry would
    // mean that an attempt was wasted on the same Range.
    EXPECT_EQ(ranges_sent(*server_, made.chunk),
              (std::vector<std::optional<std::string>>{"bytes=100-", std::nullopt}));
    EXPECT_EQ(testing::read_file(chunks() / made.chunk.wire), made.wire_bytes);
    EXPECT_FALSE(std::filesystem::exists(partial_of(made.chunk)));
    // The 100 bytes of the dropped leftover must not remain in the count, or it would end at 100
    // above the chunk's size.
    EXPECT_EQ(progress.snapshot().done, made.chunk.bytes);
  }
}

TEST_F(ChunkFetchService, cut_connection_resumes_from_the_last_written_byte) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(300000, 7));
  const std::size_t cut = 120000;
  // Shared with the server's threads, which may outlive this test's locals.
  const auto answered = std::make_shared<std::atomic<int>>(0);
  scripts_.add(made.chunk, [made, answered, cut](const ScriptedRequest& request) {
    ScriptedResponse response = honest_answer(made, request);
    // fetch_add returns the value before the addition, so only the first answer sees 0 and is cut.
    // The second request gets an honest 206 from byte 120000 on.
    if (answered->fetch_add(1) == 0) response.cut_after = cut;
    return response;
  });

  JobProgress progress;
  progress.reset_progress(TransferPhase::downloading, made.chunk.bytes);
  const Status fetched = fetch_chunk(*client_, chunks(), made.chunk, progress);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  // The second header names exactly the cut position: all the bytes that arrived before the
  // connection broke were kept, and none was asked for twice.
  EXPECT_EQ(ranges_sent(*server_, made.chunk),
            (std::vector<std::optional<std::string>>{std::nullopt,
                                                     "bytes=" + std::to_string(cut) + "-"}));
  EXPECT_EQ(testing::read_file(chunks() / made.chunk.wire), made.wire_bytes);
}

// The fetch that hands a chunk straight to its file: the same answers judged the same way, an
// interrupted body resumed by Range from what arrived, and nothing written to disk.
TEST_F(ChunkFetchService,
       a_chunk_fetched_into_memory_is_checked_and_resumed_as_one_into_the_cache) {
  // Unlike the table for the cache, the answer also gets the request and its number, so one case
  // can script a sequence such as cut, then wrong range, then honest.
  struct Case {
    std::string name;
    // The answer to the request with this number (0, 1, ...).
    std::function<ScriptedResponse(const testing::TestChunk&, const ScriptedRequest&, int)> answer;
    std::string message;  // empty: the chunk arrives
    std::vector<std::optional<std::string>> ranges;
  };
  const std::size_t cut = 60000;
  const std::string resume = "bytes=" + std::to_string(cut) + "-";
  const std::vector<Case> cases = {
      {"whole at once",
       [](const testing::TestChunk& m, const ScriptedRequest& r, int) {
         return honest_answer(m, r);
       },
       "",
       {std::nullopt}},
      {"a cut connection resumes from the last byte that arrived",
       [cut](const testing::TestChunk& m, const ScriptedRequest& r, int n) {
         ScriptedResponse response = honest_answer(m, r);
         if (n == 0) response.cut_after = cut;
         return response;
       },
       "",
       {std::nullopt, resume}},
      {"a server that answers the Range with the whole chunk starts over",
       [cut](const testing::TestChunk& m, const ScriptedRequest&, int n) {
         // Only the first answer is cut. The second ignores the Range and sends everything, so the
         // 60000 bytes already held must be thrown away; appended to, they would make the result
         // 60000 bytes too long.
         ScriptedResponse response{200, {}, m.wire_bytes};
         if (n == 0) response.cut_after = cut;
         return response;
       },
       "",
       {std::nullopt, resume}},
      {"another range than asked for is refused and the whole chunk fetched",
       [cut](const testing::TestChunk& m, const ScriptedRequest& r, int n) {
         // Three steps: the first body breaks off at 60000, the second answer starts at 59999
         // instead and is refused, and the third request goes out without a Range and gets the
         // whole chunk.
         if (n == 0) {
           ScriptedResponse response = honest_answer(m, r);
           response.cut_after = cut;
           return response;
         }
         if (n == 1)
           return ScriptedResponse{206,
                                   {{"Content-Range", content_range(cut - 1, m.chunk.bytes)}},
                                   m.wire_bytes.substr(cut - 1)};
         return honest_answer(m, r);
       },
       "",
       {std::nullopt, resume, std::nullopt}},
      {"404 four times",
       [](const testing::TestChunk&, const ScriptedRequest&, int) {
         return ScriptedResponse{404, {}, "missing"};
       },
       "Download service returned 404",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"a body one byte longer, four times",
       [](const testing::TestChunk& m, const ScriptedRequest&, int) {
         // The surplus byte spoils the attempt and nothing of it is resumed, so each of the four
         // requests asks for the whole chunk again.
         ScriptedResponse r{200, {}, m.wire_bytes + "!"};
         r.framing = ScriptedResponse::Framing::until_close;
         return r;
       },
       "Oversized download",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"a damaged body, four times",
       [](const testing::TestChunk& m, const ScriptedRequest&, int) {
         std::string body = m.wire_bytes;
         body[body.size() / 2] ^= 0x55;
         return ScriptedResponse{200, {}, body};
       },
       "Chunk checksum mismatch",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  std::vector<testing::TestChunk> made;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    made.push_back(testing::make_test_chunk(testing::noise(150000, 300 + i)));
    // One counter for each case, held by pointer because ChunkScripts copies the script for each
    // request; the copies then go on counting together, and the numbers run 0, 1, 2, 3 over the
    // attempts.
    const auto count = std::make_shared<std::atomic<int>>(0);
    scripts_.add(made.back().chunk, [m = made.back(), answer = cases[i].answer,
                                     count](const ScriptedRequest& request) {
      return answer(m, request, count->fetch_add(1));
    });
  }
  // Each element has three layers: the optional for "the thread has finished", the Result for
  // success or error, and the string with the wire bytes. That is why the value is reached with
  // two stars below.
  std::vector<std::optional<Result<std::string>>> results(cases.size());
  {
    JobProgress progress;
    std::vector<std::thread> fetches;
    for (std::size_t i = 0; i < cases.size(); ++i)
      fetches.emplace_back(
          [&, i] { results[i] = fetch_chunk_bytes(*client_, made[i].chunk, progress); });
    for (std::thread& fetch : fetches) fetch.join();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(results[i].has_value());
    if (c.message.empty()) {
      ASSERT_TRUE(results[i]->has_value()) << results[i]->error().text();
      EXPECT_EQ(**results[i], made[i].wire_bytes);
      // The bytes must also decode, since a caller of the in-memory fetch goes on to unpack them
      // rather than store them as they are.
      auto content = decode_wire(**results[i], made[i].chunk);
      ASSERT_TRUE(content.has_value()) << content.error().text();
    } else {
      ASSERT_FALSE(results[i]->has_value());
      EXPECT_EQ(results[i]->error().text(), c.message);
    }
    EXPECT_EQ(ranges_sent(*server_, made[i].chunk), c.ranges);
  }
  // Checked once after all the cases: neither a finished chunk nor a partial file was created, on
  // the successful paths or the failing ones.
  EXPECT_TRUE(std::filesystem::is_empty(chunks()));
}

// A body that trickles in: 4 KiB every `pace` (10 ms: 400 KB in about a second).
ScriptedResponse trickle(const testing::TestChunk& made, const ScriptedRequest& request,
                         std::chrono::milliseconds pace = std::chrono::milliseconds(10)) {
  // Builds on the honest answer, so a Range request trickles as well, from its offset on.
  ScriptedResponse response = honest_answer(made, request);
  response.pace_bytes = 4096;
  response.pace_delay = pace;
  return response;
}

// A file that does not exist counts as empty, so tests can poll a partial file before the fetch
// has created it.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Waits for a first byte rather than for the file itself, which can exist while it is still empty.
// False means that the wait gave up.
bool wait_for_bytes(const std::filesystem::path& path) {
  return testing::wait_until([&] { return size_or_zero(path) > 0; });
}

TEST_F(ChunkFetchService, stop_during_the_body_returns_stopped_without_another_request) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(400000, 8));
  // The server paces the body over about ten seconds: far longer than a loaded machine takes
  // to notice the stop, so the stop lands in the middle of the body.
  const auto pace = std::chrono::milliseconds(100);
  // The number of 4096-byte pieces, rounded up, times the pace: 400000 wire bytes make 98 pieces
  // and so 9.8 seconds. The stop has to end the fetch in less than that.
  const auto body_time = pace * ((made.wire_bytes.size() + 4095) / 4096);
  scripts_.add(made.chunk, [made, pace](const ScriptedRequest& request) {
    return trickle(made, request, pace);
  });

  JobProgress progress;
  std::optional<Status> result;
  // The fetch blocks until it is done, so it runs on a thread of its own. The result is read only
  // after the join, which makes the thread's write visible here.
  std::thread fetch([&] { result = fetch_chunk(*client_, chunks(), made.chunk, progress); });
  EXPECT_TRUE(wait_for_bytes(partial_of(made.chunk)));
  const auto stopped_at = std::chrono::steady_clock::now();
  progress.stopped = true;
  fetch.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "Stopped");
  EXPECT_TRUE(result->error().is(ErrorKind::stopped));
  // Ended by the stop, not by the body's end.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, body_time);
  // A stop is not treated as a failed attempt: no retry follows it.
  EXPECT_EQ(ranges_sent(*server_, made.chunk).size(), 1u);
  // The kept bytes lie strictly between nothing and the whole chunk and are a true beginning of
  // it, so a later run can resume from them.
  const std::uint64_t kept = size_or_zero(partial_of(made.chunk));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, made.chunk.bytes);
  EXPECT_EQ(testing::read_file(partial_of(made.chunk)), made.wire_bytes.substr(0, kept));
}

TEST_F(ChunkFetchService, stop_is_noticed_while_the_server_sends_nothing) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(100000, 11));
  scripts_.add(made.chunk, [made](const ScriptedRequest& request) {
    ScriptedResponse response = honest_answer(made, request);
    // Half the body for each 60 seconds. A fetch that looked at the stop flag only when bytes
    // arrive would run far over the five seconds allowed below.
    response.pace_bytes = made.wire_bytes.size() / 2;
    response.pace_delay = std::chrono::seconds(60);
    return response;
  });

  JobProgress progress;
  std::optional<Status> result;
  std::thread fetch([&] { result = fetch_chunk(*client_, chunks(), made.chunk, progress); });
  // The head has come (the partial file is open) and the body keeps silent.
  EXPECT_TRUE(testing::wait_until([&] {
    return !server_->requests().empty() && std::filesystem::exists(partial_of(made.chunk));
  }));
  const auto stopped_at = std::chrono::steady_clock::now();
  // Set only after the partial file exists, so the stop meets a fetch that waits for the body and
  // not one that is still connecting.
  progress.stopped = true;
  fetch.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is(ErrorKind::stopped)) << result->error().text();
  // The HTTP client asks about once a second; far less than the server's minute of silence.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  EXPECT_EQ(server_->requests().size(), 1u);
}

// The fetch waits on the progress clock, so the test sees it held by the pause (asleep) and
// moves the time itself instead of sleeping on windows.
TEST_F(ChunkFetchService, pause_holds_the_fetch_before_and_during_the_body) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(400000, 9));
  scripts_.add(made.chunk,
               [made](const ScriptedRequest& request) { return trickle(made, request); });

  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  progress.reset_progress(TransferPhase::downloading, made.chunk.bytes);
  // Set before the thread starts, so the fetch finds the pause in place before it can send a
  // request.
  progress.paused = true;
  std::optional<Status> result;
  std::thread fetch([&] { result = fetch_chunk(*client_, chunks(), made.chunk, progress); });

  // The first sleep shows that the fetch is held. After 100 ms of clock time it wakes, finds the
  // pause still set and sleeps a second time; only then does the empty request list prove that the
  // pause kept it from asking.
  ASSERT_TRUE(clock->wait_for_sleeps(1));
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  EXPECT_TRUE(server_->requests().empty());
  progress.paused = false;
  // Clearing the flag is not enough: the fetch is asleep on the manual clock and sees the change
  // only once the time moves.
  clock->advance(std::chrono::milliseconds(100));

  EXPECT_TRUE(wait_for_bytes(partial_of(made.chunk)));
  progress.paused = true;
  const std::size_t before = clock->sleeps();
  // Once the fetch sleeps again it has noticed the pause in the middle of the body, and the size
  // read next can serve as the reference.
  ASSERT_TRUE(clock->wait_for_sleeps(before + 1));
  const std::uint64_t held = size_or_zero(partial_of(made.chunk));
  EXPECT_EQ(progress.snapshot().done, held);  // counted as it arrived
  // Each round lets the fetch wake, look at the flag and go back to sleep, so the awaited count
  // rises by one each time: before + 2, + 3 and + 4. The file must not grow in between.
  for (std::size_t step = 1; step <= 3; ++step) {
    clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(clock->wait_for_sleeps(before + 1 + step));
    EXPECT_EQ(size_or_zero(partial_of(made.chunk)), held);
  }
  EXPECT_LT(held, made.chunk.bytes);
  progress.paused = false;
  clock->advance(std::chrono::milliseconds(100));
  fetch.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().text();
  EXPECT_EQ(testing::read_file(chunks() / made.chunk.wire), made.wire_bytes);
  // The pause held the open response; the rest came over the same request and not through a new
  // one by Range.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(progress.snapshot().done, made.chunk.bytes);
}

// The back-off runs on the progress clock in stop-polling steps: 250, 500 and 1000 ms between
// the four attempts; a stop during it ends the fetch with "Stopped" and no further request.
TEST_F(ChunkFetchService, backs_off_between_attempts_and_a_stop_cuts_the_back_off_short) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(1000, 12));
  scripts_.add(made.chunk, [](const ScriptedRequest&) {
    return ScriptedResponse{503, {}, "busy"};
  });
  struct Case {
    std::string name;
    bool stop_in_second_back_off;
  };
  for (const Case& c : {Case{"four attempts", false}, Case{"stopped", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases use the same chunk and server, whose record keeps growing. The second case must
    // subtract the four requests of the first.
    const std::size_t requests_before = ranges_sent(*server_, made.chunk).size();
    const auto clock = std::make_shared<testing::ManualClock>();
    JobProgress progress(clock);
    std::optional<Status> result;
    std::thread fetch([&] { result = fetch_chunk(*client_, chunks(), made.chunk, progress); });
    // Only the fetch sleeps on this clock: each of its sleeps is taken in turn.
    std::vector<std::chrono::nanoseconds> waited(3);
    // The index of the next sleep to handle, counted over all back-offs, since the clock keeps one
    // running list of the spans asked for.
    std::size_t sleeps = 0;
    for (std::size_t back_off = 0; back_off < 3; ++back_off) {
      // Doubles with each round: 250 * 1, 250 * 2 and 250 * 4 ms.
      const auto step = std::chrono::milliseconds(250) * (1 << back_off);
      while (waited[back_off] < step) {
        ASSERT_TRUE(clock->wait_for_sleeps(sleeps + 1)) << back_off;
        const auto asked = clock->requested()[sleeps++];
        // The flag is set while the fetch sleeps in its second back-off, before the clock moves,
        // so it wakes up to a stop. Two requests have gone out by then.
        if (c.stop_in_second_back_off && back_off == 1) progress.stopped = true;
        waited[back_off] += asked;
        // Moves the time by exactly the span asked for. The sums can then be compared for equality
        // below, and a back-off that ran too long would show.
        clock->advance(asked);
        // After a stop no further sleep is to be expected, so waiting for one in the next pass
        // would fail the test.
        if (progress.is_stopped()) break;
      }
      if (progress.is_stopped()) break;
    }
    fetch.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    const std::size_t requests = ranges_sent(*server_, made.chunk).size() - requests_before;
    if (c.stop_in_second_back_off) {
      EXPECT_TRUE(result->error().is(ErrorKind::stopped)) << result->error().text();
      EXPECT_EQ(requests, 2u);
    } else {
      EXPECT_EQ(result->error().text(), "Download service returned 503");
      EXPECT_EQ(requests, 4u);
      EXPECT_EQ(waited, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(250),
                                                               std::chrono::milliseconds(500),
                                                               std::chrono::milliseconds(1000)}));
      // The length of one step limits how long a stop can go unnoticed: at most 50 ms of clock
      // time. The first back-off of 250 ms thus takes at least five steps.
      for (const auto asked : clock->requested()) EXPECT_LE(asked, std::chrono::milliseconds(50));
    }
  }
}

// What stands at the partial file's name is judged when it is opened, after the request: a
// link or a pipe put there while the request was out is refused, not written through or
// waited on.
TEST_F(ChunkFetchService, a_link_or_pipe_put_in_the_partial_files_place_is_refused) {
  // The link's target. Its text must be the same after each case, which shows that no chunk bytes
  // were written through the link.
  const std::filesystem::path victim = folder_.path() / "victim.txt";
  testing::write_file(victim, "keep me");
  // The message of the link case stays empty in the table because it contains the partial file's
  // path, which is known only inside the loop.
  const struct {
    const char* name;
    bool link;  // else a pipe
    std::string message;
  } cases[] = {{"a link", true, ""}, {"a pipe", false, "Expected a file"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const testing::TestChunk made = testing::make_test_chunk(testing::noise(50000, 40 + i));
    const std::filesystem::path partial = partial_of(made.chunk);
    const bool link = c.link;
    // The script runs while the fetch waits for its answer, which places the link or pipe after
    // the request and before the body. Nothing stood at that name when the request went out.
    scripts_.add(made.chunk, [made, partial, victim, link](const ScriptedRequest& request) {
      // If the fetch asked again, the name would already be taken and creating the link would
      // fail; that error does not matter here.
      std::error_code ignored;
      if (link) {
        std::filesystem::create_symlink(victim, partial, ignored);
      } else {
        ::mkfifo(partial.c_str(), 0600);
      }
      return honest_answer(made, request);
    });
    JobProgress progress;
    const Status fetched = fetch_chunk(*client_, chunks(), made.chunk, progress);
    ASSERT_FALSE(fetched.has_value());
    const std::string expected = c.link ? "Linked path: " + partial.string() : c.message;
    EXPECT_EQ(fetched.error().text(), expected);
    EXPECT_EQ(testing::read_file(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(chunks() / made.chunk.wire));
  }
}

// A body that stops arriving costs one stall span, not the whole-request limit, and the next
// attempt asks for the rest by Range.
TEST(ChunkFetchStall, stalled_body_fails_the_attempt_and_the_next_resumes_by_range) {
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(300000, 31));
  const std::size_t stall_at = 100000;
  const auto answered = std::make_shared<std::atomic<int>>(0);
  auto started = ScriptedServer::start([made, answered, stall_at](const ScriptedRequest& request) {
    ScriptedResponse response = honest_answer(made, request);
    if (answered->fetch_add(1) == 0) response.stall_after = stall_at;
    return response;
  });
  ASSERT_TRUE(started.has_value()) << started.error().text();
  // These tests start their own server instead of using the fixture, because the stall span must
  // be in the options before the client is created.
  ServiceClientOptions options = started->client_options();
  // One second keeps the test short, since the stalled first attempt has to wait it out in full.
  options.stall_timeout = std::chrono::milliseconds(1000);
  Result<ServiceClient> client = ServiceClient::create(std::move(options));
  ASSERT_TRUE(client.has_value()) << client.error().text();

  TestFolder folder;
  JobProgress progress;
  progress.reset_progress(TransferPhase::downloading, made.chunk.bytes);
  const Status fetched = fetch_chunk(*client, folder.path(), made.chunk, progress);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  // The 100000 bytes that arrived before the stall were kept, and the second request continues
  // right after them.
  EXPECT_EQ(ranges_sent(*started, made.chunk),
            (std::vector<std::optional<std::string>>{std::nullopt,
                                                     "bytes=" + std::to_string(stall_at) + "-"}));
  EXPECT_EQ(testing::read_file(folder.path() / made.chunk.wire), made.wire_bytes);
}

TEST(ChunkFetchStall, slow_body_that_keeps_moving_completes_in_one_request) {
  // 256 KiB/s: 16 KiB every 62 ms, against a stall span of 2 s.
  const testing::TestChunk made = testing::make_test_chunk(testing::noise(768 * 1024, 32));
  auto started = ScriptedServer::start([made](const ScriptedRequest& request) {
    ScriptedResponse response = honest_answer(made, request);
    response.pace_bytes = 16 * 1024;
    response.pace_delay = std::chrono::milliseconds(62);
    return response;
  });
  ASSERT_TRUE(started.has_value()) << started.error().text();
  ServiceClientOptions options = started->client_options();
  options.stall_timeout = std::chrono::milliseconds(2000);
  Result<ServiceClient> client = ServiceClient::create(std::move(options));
  ASSERT_TRUE(client.has_value()) << client.error().text();

  TestFolder folder;
  JobProgress progress;
  const Status fetched = fetch_chunk(*client, folder.path(), made.chunk, progress);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  // A single request without a Range: the slow body did not cost an attempt.
  EXPECT_EQ(ranges_sent(*started, made.chunk),
            std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(testing::read_file(folder.path() / made.chunk.wire), made.wire_bytes);
}

}  // namespace
}  // namespace vendrel
