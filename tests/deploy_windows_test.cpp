// The Windows edition's engine, under Wine, installs and updates from a WebDAV host that the
// build machine's vendrel-publish deployed to: rclone's WebDAV server writes into the folder
// nginx serves. rclone, the server and the publishing tool are host programs, started from
// inside Wine by their host paths (drive Z: is the host's file system).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/wait_until.h"
#include "tests/engine_world.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;
using testing::EngineWorld;
using testing::TestFolder;

std::string host_path(const fs::path& path) {
  const std::string text = fs::absolute(path).generic_string();
  if (text.size() < 2 || (text[0] != 'Z' && text[0] != 'z') || text[1] != ':')
    throw std::runtime_error("not on drive Z: " + text);
  return text.substr(2);
}

// Wine gives no handle to wait on for a host program, so each one runs under sh(1), which
// writes its exit code (or its process number) into a file the test waits for. The arguments
// stay an argument vector ("$@"); RCLONE_CONFIG and PATH are set through env(1), as the
// environment a host program gets from Wine is not the test's to rely on.
class HostPrograms {
 public:
  explicit HostPrograms(const fs::path& folder) : folder_(folder) {}
  ~HostPrograms() {
    for (const std::string& pid : started_) (void)run({"kill", pid});
  }

  void set_config(std::string config) { config_ = std::move(config); }

  int run(std::vector<std::string> arguments) {
    const fs::path answer = folder_ / ("rc-" + std::to_string(++runs_));
    start("\"$@\"; echo $? > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", answer, arguments);
    return std::stoi(wait_for_file(answer));
  }

  // Starts a program that keeps running; it is stopped when this object goes.
  void spawn(std::vector<std::string> arguments) {
    const fs::path pid = folder_ / ("pid-" + std::to_string(++runs_));
    start("echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec \"$@\"", pid, arguments);
    std::string number = wait_for_file(pid);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    started_.push_back(number);
  }

 private:
  void start(const std::string& script, const fs::path& file, std::vector<std::string> arguments) {
    std::vector<std::string> all = {"-c",
                                    script,
                                    host_path(file),
                                    "/usr/bin/env",
                                    "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "RCLONE_CONFIG=" + config_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto process = platform::start_process("/bin/sh", all, folder_);
    if (!process) throw std::runtime_error(process.error().text());
  }

  static std::string wait_for_file(const fs::path& file) {
    std::string text;
    const bool answered = testing::wait_until(
        [&] {
          std::ifstream in(file, std::ios::binary);
          if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          return static_cast<bool>(in);
        },
        std::chrono::minutes(2));
    if (!answered) throw std::runtime_error("a host program did not answer: " + file.string());
    return text;
  }

  fs::path folder_;
  std::string config_;
  std::vector<std::string> started_;
  int runs_ = 0;
};

TEST(DeployWindowsTest, windows_engine_installs_and_updates_from_a_deployed_webdav_host) {
  EngineWorld world;
  TestFolder publisher;
  const std::string config = host_path(publisher.path()) + "/rclone.conf";
  const std::string served = host_path(world.root().path() / "service");
  const std::string local = host_path(publisher.path() / "service");

  HostPrograms host(publisher.make_folder("host"));
  host.set_config(config);
  std::mt19937 random(std::random_device{}());
  bool ready = false;
  for (int attempt = 0; attempt < 8 && !ready; ++attempt) {
    const std::string address =
        "127.0.0.1:" + std::to_string(std::uniform_int_distribution<int>(20000, 59999)(random));
    ASSERT_EQ(host.run({"rclone", "config", "create", "target", "webdav", "url",
                        "http://" + address, "vendor", "other"}),
              0);
    host.spawn({"rclone", "serve", "webdav", served, "--addr", address});
    for (int probe = 0; probe < 100 && !ready; ++probe)
      ready = host.run({"rclone", "lsf", "target:", "--retries", "1"}) == 0;
  }
  ASSERT_TRUE(ready) << "the WebDAV server did not start";

  world.publish_to(publisher.path() / "service", "1.0.0");
  ASSERT_EQ(host.run({VENDREL_NATIVE_PUBLISH, "deploy", "--service", local, "target:"}), 0);
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  ASSERT_TRUE(world.engine().installed());
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");

  world.publish_to(publisher.path() / "service", "2.0.0");
  ASSERT_EQ(host.run({VENDREL_NATIVE_PUBLISH, "deploy", "--prune", "--service", local, "target:"}),
            0);
  EXPECT_EQ(world.run(JobKind::update), std::nullopt);
  ASSERT_TRUE(world.engine().installed());
  EXPECT_EQ(world.engine().installed()->release.version, "2.0.0");
}

}  // namespace
}  // namespace vendrel
