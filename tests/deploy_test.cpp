// vendrel-publish deploy against real servers on loopback, started here: rclone's own WebDAV
// and SFTP servers (serving the folder nginx serves to the launcher) and s3rver, an
// S3-compatible object store (nginx proxies the launcher's requests to its bucket, as a CDN
// fronts a bucket). A launcher's engine installs and updates from nginx after each deploy, and
// a deploy killed or refused at every one of its rclone runs leaves a remote a fresh launcher
// installs from, and finishes when it is run again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "platform/program_output.h"
#include "publisher/publish.h"
#include "testing/files.h"
#include "testing/scoped_environment.h"
#include "tests/engine_world.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::noise;

namespace fs = std::filesystem;
using testing::EngineWorld;
using testing::LocalServiceOptions;
using testing::ScopedEnvironment;
using testing::ServiceLocation;
using testing::ServiceSite;
using testing::TestFolder;

enum class RemoteKind : unsigned char { webdav, sftp, ftp, s3 };

std::string kind_name(RemoteKind kind) {
  switch (kind) {
    case RemoteKind::webdav:
      return "webdav";
    case RemoteKind::sftp:
      return "sftp";
    case RemoteKind::ftp:
      return "ftp";
    case RemoteKind::s3:
      return "s3";
  }
  return "";
}

fs::path rclone_program() {
  auto program = platform::find_program("rclone");
  if (!program) throw std::runtime_error("rclone is not installed");
  return *program;
}

// The test's own look at the remotes: rclone 1.60's S3 backend cannot take AWS_CA_BUNDLE,
// which the deploy translates for itself (the store here is plain HTTP).
platform::ProgramOutput run_rclone(const std::vector<std::string>& arguments) {
  auto output = platform::run_for_output(rclone_program(), arguments, {{"AWS_CA_BUNDLE", ""}});
  if (!output) throw std::runtime_error(output.error().text());
  return *output;
}

// One server of `kind` on a free loopback port and the rclone remote "target" for it. The
// configuration lives in the test's folder (RCLONE_CONFIG), as a publisher's own would.
class RemoteServer {
 public:
  RemoteServer(RemoteKind kind, fs::path served, fs::path config_folder)
      : kind_(kind), served_(std::move(served)) {
    environment_.set("RCLONE_CONFIG", (config_folder / "rclone.conf").string());
    // A publisher whose environment names a CA bundle for the AWS SDK, as many do: the deploy
    // must work all the same.
    environment_.set("AWS_CA_BUNDLE", (fs::path(VENDREL_DEV_CREDENTIALS_DIR) / "ca.pem").string());
    fs::create_directories(served_);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 8 && !ready_; ++attempt) {
      port_ = std::uniform_int_distribution<int>(20000, 59999)(random);
      start();
    }
    if (!ready_) throw std::runtime_error("the " + kind_name(kind_) + " server did not start");
  }
  ~RemoteServer() {
    if (process_) {
      (void)process_->kill();
      (void)process_->wait();
    }
  }

  // NAME:PATH as the deploy is given it.
  std::string remote() const { return kind_ == RemoteKind::s3 ? "target:site" : "target:"; }
  int port() const { return port_; }
  // Where the server keeps what it is sent.
  const fs::path& served() const { return served_; }

 private:
  void start() {
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> arguments;
    std::vector<std::string> config;
    fs::path program = rclone_program();
    switch (kind_) {
      case RemoteKind::webdav:
        arguments = {"serve", "webdav", served_.string(), "--addr", address};
        config = {"config", "create", "target", "webdav", "url", "http://" + address,
                  "vendor", "other"};
        break;
      case RemoteKind::sftp:
        arguments = {"serve",  "sftp",      served_.string(), "--addr",       address,
                     "--user", "publisher", "--pass",         "loopback-only"};
        config = {"config", "create",    "target", "sftp",
                  "host",   "127.0.0.1", "port",   std::to_string(port_),
                  "user",   "publisher", "pass",   "loopback-only"};
        break;
      case RemoteKind::ftp:
        program = "/usr/bin/python3";  // Debian's, which python3-pyftpdlib is installed for
        arguments = {write_ftp_server().string(), served_.string(), std::to_string(port_)};
        config = {"config", "create",    "target", "ftp",
                  "host",   "127.0.0.1", "port",   std::to_string(port_),
                  "user",   "publisher", "pass",   "loopback-only"};
        break;
      case RemoteKind::s3:
        program = VENDREL_S3RVER;
        arguments = {"-d", served_.string(),     "-a",  "127.0.0.1", "-p", std::to_string(port_),
                     "-s", "--configure-bucket", "site"};
        config = {"config",
                  "create",
                  "target",
                  "s3",
                  "provider",
                  "Other",
                  "endpoint",
                  "http://" + address,
                  "access_key_id",
                  "S3RVER",
                  "secret_access_key",
                  "S3RVER"};
        break;
    }
    run_rclone(config);
    auto process = platform::start_process(program, arguments, served_);
    if (!process) throw std::runtime_error(process.error().text());
    process_.emplace(std::move(*process));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto ended = process_->wait_for(std::chrono::milliseconds(50));
      if (ended && *ended) {  // the port was taken, most likely
        process_.reset();
        return;
      }
      if (run_rclone({"lsf", remote(), "--retries", "1", "--low-level-retries", "1"}).exit_code ==
          0) {
        ready_ = true;
        return;
      }
    }
  }

  // pyftpdlib as an FTP server (rclone 1.60 has no "serve ftp"), answering a listing of a
  // folder that is not there with 550, as vsftpd and ProFTPD do: pyftpdlib's own 501 is a
  // failure to rclone, which lists a folder before it writes into it.
  fs::path write_ftp_server() const {
    const fs::path script = served_.parent_path() / "ftp_server.py";
    std::ofstream(script) << R"py(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    def ftp_MLSD(self, path):
        if not self.fs.isdir(path):
            self.respond("550 No such directory.")
            return None
        return super().ftp_MLSD(path)


folder, port = sys.argv[1], int(sys.argv[2])
authorizer = DummyAuthorizer()
authorizer.add_user("publisher", "loopback-only", folder, perm="elradfmwMT")
Handler.authorizer = authorizer
FTPServer(("127.0.0.1", port), Handler).serve_forever()
)py";
    return script;
  }

  RemoteKind kind_;
  fs::path served_;
  ScopedEnvironment environment_;
  int port_ = 0;
  std::optional<platform::Process> process_;
  bool ready_ = false;
};

// A TCP proxy on loopback between rclone and its WebDAV server that holds the first request
// starting with `held` ("MOVE /path"): nothing of it reaches the server until release(), so a
// test can kill the deploy while that request waits and look at the remote at each instant.
// Every request line that passes is recorded.
class HoldingProxy {
 public:
  HoldingProxy(int upstream_port, std::string held)
      : upstream_port_(upstream_port), held_(std::move(held)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the proxy could not listen");
    port_ = ntohs(address.sin_port);
    threads_.emplace_back([this] { accept_loop(); });
  }
  ~HoldingProxy() {
    stop_ = true;
    release();
    threads_.front().join();  // the accept loop: no connection is taken after it
    for (auto thread = std::next(threads_.begin()); thread != threads_.end(); ++thread)
      thread->join();
    ::close(listener_);
  }

  int port() const { return port_; }

  // Waits (up to a minute) until the request is held.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return holding_; });
  }
  // Passes the held request on, whether or not its sender is still there.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(std::uint16_t(upstream_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      threads_.emplace_back([this, client, server] { pump(client, server); });
    }
  }

  void record(std::string_view data) {
    for (std::string_view method :
         {"GET ", "HEAD ", "PUT ", "DELETE ", "MOVE ", "COPY ", "PROPFIND ", "MKCOL "})
      for (std::size_t at = data.find(method); at != std::string_view::npos;
           at = data.find(method, at + 1))
        if (at == 0 || data[at - 1] == '\n')
          lines_.emplace_back(data.substr(at, data.find('\r', at) - at));
  }

  static bool send_all(int socket, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(std::size_t(sent));
    }
    return true;
  }

  void pump(int client, int server) {
    std::string held;  // what the client sent from the held request on
    bool holding = false, client_open = true;
    bool awaiting = false;  // the held request went on: its answer is waited for
    char buffer[65536];
    while (!stop_) {
      if (holding) {
        std::unique_lock lock(mutex_);
        if (released_) {
          holding = false;
          lock.unlock();
          if (!send_all(server, held)) break;
          held.clear();
          awaiting = true;
        }
      }
      pollfd ready[2] = {{client, short(client_open && !holding ? POLLIN : 0), 0},
                         {server, POLLIN, 0}};
      if (::poll(ready, 2, 20) <= 0) continue;
      if (ready[0].revents != 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
          client_open = false;  // killed, perhaps: the held request still goes on release()
          if (!awaiting) break;
          continue;
        }
        std::string_view data(buffer, std::size_t(got));
        std::lock_guard lock(mutex_);
        const std::size_t at = holding_ ? std::string_view::npos : data.find(held_);
        if (at != std::string_view::npos && (at == 0 || data[at - 1] == '\n')) {
          holding = holding_ = true;
          held.assign(data.substr(at));
          data = data.substr(0, at);
          changed_.notify_all();
        }
        record(data);
        if (holding) record(held);
        if (!send_all(server, data)) break;
      }
      if (ready[1].revents != 0) {
        const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        awaiting = false;
        if (!client_open) break;
        send_all(client, std::string_view(buffer, std::size_t(got)));
      }
    }
    ::close(client);
    ::close(server);
  }

  int upstream_port_;
  std::string held_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::vector<std::string> lines_;
  std::list<std::thread> threads_;  // the accept loop first; joined before it ends
};

// nginx in front of the object store, as a CDN in front of a bucket: every path of the
// service is the bucket's object of the same name.
LocalServiceOptions proxy_to_bucket(int port) {
  const std::string bucket = "http://127.0.0.1:" + std::to_string(port) + "/site";
  LocalServiceOptions options;
  options.extra_locations = {
      {ServiceSite::updates, "= /updates/stable/manifest.json",
       "proxy_pass " + bucket + "/updates/stable/manifest.json;"},
      {ServiceSite::updates, "/chunks/", "proxy_pass " + bucket + "/chunks/;"},
      {ServiceSite::updates, "/releases/", "proxy_pass " + bucket + "/releases/;"},
      {ServiceSite::play, "= /status", "proxy_pass " + bucket + "/status;"},
  };
  return options;
}

// The status host's file as deploy --status puts it on a plain host.
LocalServiceOptions serve_deployed_status(const fs::path& served) {
  LocalServiceOptions options;
  options.extra_locations = {
      {ServiceSite::play, "= /status",
       "alias " + (served / "status").string() + "; default_type application/json;"}};
  return options;
}

// A publisher with a service folder of their own, a remote, and a launcher fetching through
// nginx from what the remote holds.
class DeployWorld {
 public:
  explicit DeployWorld(RemoteKind kind) {
    if (kind == RemoteKind::s3) {
      server_.emplace(kind, publisher_.path() / "s3-data", publisher_.path());
      world_.emplace(nullptr, testing::WorldKeys::fresh, proxy_to_bucket(server_->port()));
    } else {
      // nginx serves the folder the remote server writes into.
      const fs::path served = publisher_.make_folder("served");
      world_.emplace(nullptr, testing::WorldKeys::fresh, serve_deployed_status(served));
      const fs::path service = world_->root().path() / "service";
      fs::remove_all(service);
      fs::create_directory_symlink(served, service);
      server_.emplace(kind, served, publisher_.path());
    }
    // The wrapper that cuts a deploy off at its Nth rclone run: killed before or after that
    // run, killed while it transfers, or answered as a remote that refuses.
    const fs::path wrapper = publisher_.write("bin/rclone", R"sh(#!/bin/sh
n=$(( $(cat "$DEPLOY_TEST_COUNT" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$DEPLOY_TEST_COUNT"
echo "$n $*" >> "$DEPLOY_TEST_LOG"
echo "$PPID $$" > "$DEPLOY_TEST_LOG.pids"
if [ "$n" = "${DEPLOY_TEST_CUT_AT:-0}" ]; then
  case $DEPLOY_TEST_CUT in
    before) kill -9 "$PPID"; exit 137 ;;
    after) "$DEPLOY_TEST_RCLONE" "$@"; kill -9 "$PPID"; exit 137 ;;
    refuse) echo "the remote refuses" >&2; exit 1 ;;
    during)
      stamp=$(dirname "$DEPLOY_TEST_LOG")/stamp
      : > "$stamp"
      "$DEPLOY_TEST_RCLONE" "$@" &
      child=$!
      i=0
      while [ $i -lt 2000 ] && kill -0 $child 2>/dev/null && \
            [ -z "$(find "$DEPLOY_TEST_SERVED" -type f -newer "$stamp" | head -1)" ]; do
        sleep 0.01; i=$((i + 1))
      done
      kill -9 $child "$PPID"; exit 137 ;;
  esac
fi
exec "$DEPLOY_TEST_RCLONE" "$@"
)sh");
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  EngineWorld& world() { return *world_; }
  const RemoteServer& server() const { return *server_; }
  fs::path local(const std::string& name) const { return publisher_.path() / name; }
  fs::path log_file() const { return publisher_.path() / "cut" / "rclone.log"; }

  // Publishes release `version` of the sample game into the service folder `name`, with a
  // file of its own so each release has chunks no other names.
  void publish(const std::string& name, const std::string& version, std::uint32_t seed) {
    // Chunks of about 128 KiB: a few to each release, so that every rclone run moves little.
    ChunkingOptions chunking;
    chunking.min_size = 32 * 1024;
    chunking.avg_size = 128 * 1024;
    chunking.max_size = 512 * 1024;
    world_->publish_to(local(name), version, "", {{"assets/terrain.bin", noise(300000, seed)}},
                       chunking);
  }

  // vendrel-publish with `arguments`; `cut_at` > 0 cuts it off at that rclone run.
  platform::ProgramOutput publish_tool(std::vector<std::string> arguments, int cut_at = 0,
                                       const std::string& cut = "before") {
    fs::create_directories(log_file().parent_path());
    fs::remove(log_file().parent_path() / "count");
    fs::remove(log_file());
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> environment = {
        {"PATH", (publisher_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"DEPLOY_TEST_RCLONE", rclone_program().string()},
        {"DEPLOY_TEST_COUNT", (log_file().parent_path() / "count").string()},
        {"DEPLOY_TEST_LOG", log_file().string()},
        {"DEPLOY_TEST_CUT_AT", std::to_string(cut_at)},
        {"DEPLOY_TEST_CUT", cut},
        {"DEPLOY_TEST_SERVED", server_->served().string()},
        {"TMPDIR", publisher_.make_folder("tmp").string()},
    };
    auto output = platform::run_for_output(VENDREL_PUBLISH_EXE, arguments, environment);
    if (!output) throw std::runtime_error(output.error().text());
    return *output;
  }

  platform::ProgramOutput deploy(const std::string& name, std::vector<std::string> extra = {},
                                 int cut_at = 0, const std::string& cut = "before") {
    std::vector<std::string> arguments = {"deploy", "--service", local(name).string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(server_->remote());
    return publish_tool(arguments, cut_at, cut);
  }

  // The rclone runs of the last deploy, in order: "N subcommand arguments...".
  std::vector<std::string> rclone_runs() const {
    std::vector<std::string> runs;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  // A launcher that has never run installs the remote's live release; its version.
  std::string fresh_install() {
    fs::remove_all(world_->data_folder());
    fs::remove_all(world_->library_folder());
    fs::create_directories(world_->data_folder());
    fs::create_directories(world_->library_folder());
    world_->restart_engine();
    EXPECT_TRUE(world_->wait_for_installed_state());
    auto error = world_->run(JobKind::install);
    EXPECT_EQ(error, std::nullopt) << error.value_or("");
    auto installed = world_->engine().installed();
    return installed ? installed->release.version : std::string("nothing");
  }

 private:
  TestFolder publisher_;
  std::optional<RemoteServer> server_;
  std::optional<EngineWorld> world_;
};

std::string output_text(const platform::ProgramOutput& output) {
  return "exit " + std::to_string(output.exit_code) + "\n" + output.out + output.err;
}

constexpr const char* manifest_file = "updates/stable/manifest.json";

class DeployTest : public ::testing::TestWithParam<RemoteKind> {};

// Deploy, update, prune; the lock file and the status stay home; an older release and another
// release of the live sequence are refused; the status goes to the status host on its own.
TEST_P(DeployTest, launcher_installs_and_updates_from_each_deploy_and_prune_follows_the_manifest) {
  DeployWorld deploy(GetParam());
  deploy.publish("service", "1.0.0", 1);
  fs::copy(deploy.local("service"), deploy.local("release-1"), fs::copy_options::recursive);

  auto first = deploy.deploy("service");
  ASSERT_EQ(first.exit_code, 0u) << output_text(first);
  EXPECT_EQ(deploy.fresh_install(), "1.0.0");

  deploy.publish("service", "2.0.0", 2);
  deploy.publish("service", "3.0.0", 3);
  auto dry = deploy.deploy("service", {"--prune", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0u) << output_text(dry);
  EXPECT_NE(dry.out.find("the remote has release 1; would, in this order:"), std::string::npos)
      << dry.out;
  const std::size_t chunks = dry.out.find("chunks named by release 3 and release 2");
  const std::size_t previous = dry.out.find("upload updates/stable/previous.json (release 2)");
  const std::size_t pages = dry.out.find("upload releases/index.html");
  const std::size_t manifest = dry.out.find("upload updates/stable/manifest.json (release 3)");
  const std::size_t prune = dry.out.find("remove the remote's chunks");
  EXPECT_TRUE(chunks < previous && previous < pages && pages < manifest && manifest < prune &&
              prune != std::string::npos)
      << dry.out;
  EXPECT_EQ(deploy.fresh_install(), "1.0.0") << "a dry run changed the remote";

  // The launcher that holds release 1 updates to release 3.
  auto update = deploy.deploy("service", {"--prune"});
  ASSERT_EQ(update.exit_code, 0u) << output_text(update);
  EXPECT_NE(update.out.find("removed "), std::string::npos) << update.out;
  EXPECT_EQ(deploy.world().run(JobKind::update), std::nullopt);
  ASSERT_TRUE(deploy.world().engine().installed());
  EXPECT_EQ(deploy.world().engine().installed()->release.version, "3.0.0");

  // Every removal came after the manifest was renamed or put in place and read back.
  const std::vector<std::string> runs = deploy.rclone_runs();
  std::size_t manifest_run = 0, read_back = 0, first_delete = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string& run = runs[i];
    if (run.find("updates/stable/manifest.json") == std::string::npos) {
      if (run.find(" delete ") != std::string::npos && first_delete == 0) first_delete = i + 1;
      continue;
    }
    if (run.find(" copyto target:") != std::string::npos &&
        run.find("read-back") != std::string::npos)
      read_back = i + 1;
    else if (run.find("target:") != std::string::npos && read_back == 0 &&
             run.find("live-") == std::string::npos)
      manifest_run = i + 1;
  }
  EXPECT_TRUE(manifest_run > 0 && manifest_run < read_back && read_back < first_delete)
      << ::testing::PrintToString(runs);

  // Only release 2's and 3's chunks are left on the remote, and nothing of the lock file.
  std::set<std::string> named;
  for (const char* file : {"updates/stable/manifest.json", "updates/stable/previous.json"}) {
    auto document = read_named_document(deploy.local("service") / file);
    ASSERT_TRUE(document && *document);
    for (const auto& [name, artifacts] : (*document)->platforms) {
      const auto wires = wires_of(artifacts);
      named.insert(wires.begin(), wires.end());
    }
  }
  const auto listed = run_rclone({"lsf", "-R", deploy.server().remote()});
  ASSERT_EQ(listed.exit_code, 0u) << listed.err;
  std::set<std::string> remote_chunks;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find(".publish.lock"), std::string::npos) << line;
    EXPECT_EQ(line.find(".vendrel-deploy"), std::string::npos) << line;
    EXPECT_NE(line, "status") << "the status went with the release";
    if (line.starts_with("chunks/") && line.size() > 7) remote_chunks.insert(line.substr(7));
  }
  EXPECT_EQ(remote_chunks, named);

  // A release below the live one, and another release of the live sequence, are refused.
  auto older = deploy.deploy("release-1");
  EXPECT_EQ(older.exit_code, 1u) << output_text(older);
  EXPECT_NE(older.err.find("already has release 3, newer than release 1"), std::string::npos)
      << older.err;
  deploy.publish("other", "3.0.0", 4);
  deploy.publish("other", "3.0.1", 5);
  deploy.publish("other", "3.0.2", 6);
  auto same = deploy.deploy("other");
  EXPECT_EQ(same.exit_code, 1u) << output_text(same);
  EXPECT_NE(same.err.find("already has another release 3"), std::string::npos) << same.err;
  EXPECT_EQ(deploy.fresh_install(), "3.0.0");

  // A release whose manifest has the size of the live one replaces it all the same.
  deploy.publish("service", "4.0.0", 3);
  const std::string manifest_4 = testing::read_file(deploy.local("service") / manifest_file);
  ASSERT_EQ(manifest_4.size(),
            run_rclone({"cat", deploy.server().remote() + "/" + manifest_file}).out.size());
  auto same_size = deploy.deploy("service");
  ASSERT_EQ(same_size.exit_code, 0u) << output_text(same_size);
  EXPECT_EQ(run_rclone({"cat", deploy.server().remote() + "/" + manifest_file}).out, manifest_4);

  // Mirrors in one run, each with the whole order; one that fails is named and leaves the others
  // done.
  const std::string mirror = GetParam() == RemoteKind::s3 ? "target:site/mirror" : "target:mirror";
  auto mirrors = deploy.publish_tool({"deploy", "--service", deploy.local("service").string(),
                                      "missing:x", mirror, deploy.server().remote()});
  EXPECT_EQ(mirrors.exit_code, 1u) << output_text(mirrors);
  EXPECT_NE(mirrors.err.find("did not finish on missing:x"), std::string::npos) << mirrors.err;
  EXPECT_NE(mirrors.out.find(mirror + ": release 4 is live"), std::string::npos) << mirrors.out;
  EXPECT_EQ(run_rclone({"cat", mirror + "/updates/stable/manifest.json"}).out,
            run_rclone({"cat", deploy.server().remote() + "/updates/stable/manifest.json"}).out);

  // The status, on its own, where the launcher asks for it.
  ASSERT_TRUE(write_status(deploy.local("service"), ServiceStatus{41, 7, false, 1}));
  auto status = deploy.publish_tool({"deploy", "--status", "--service",
                                     deploy.local("service").string(), deploy.server().remote()});
  ASSERT_EQ(status.exit_code, 0u) << output_text(status);
  auto client = ServiceClient::create(deploy.world().service().client_options());
  ASSERT_TRUE(client);
  auto fetched = client->fetch_status();
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->players, 41u);
  EXPECT_EQ(fetched->groups, 7u);

  // An object store keeps each file's cache rule and serves it.
  if (GetParam() == RemoteKind::s3) {
    const std::string bucket =
        "http://127.0.0.1:" + std::to_string(deploy.server().port()) + "/site/";
    auto headers = [&](const std::string& object) {
      auto answer = platform::run_for_output(*platform::find_program("curl"),
                                             std::vector<std::string>{"-sfI", bucket + object});
      return answer ? answer->out : std::string();
    };
    EXPECT_NE(headers("chunks/" + *remote_chunks.begin())
                  .find("Cache-Control: public, max-age=31536000, immutable"),
              std::string::npos);
    for (const char* object : {"updates/stable/manifest.json", "updates/stable/previous.json"})
      EXPECT_NE(headers(object).find("Cache-Control: no-cache"), std::string::npos) << object;
    EXPECT_NE(headers("releases/index.html").find("Cache-Control: public, max-age=60"),
              std::string::npos);
    const std::string status_headers = headers("status");
    EXPECT_NE(status_headers.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(status_headers.find("Content-Type: application/json"), std::string::npos);
  }
}

// Which cuts of the table one test takes: the table is split so its parts run side by side.
enum class CutSet : unsigned char {
  before_first_half,   // killed before each run of the first half
  before_second_half,  // killed before each run of the second half
  refused,             // each run that changes the remote refused
  during_and_after,    // the chunk upload killed while it transfers; the last run killed after
};

std::string cut_set_name(CutSet set) {
  switch (set) {
    case CutSet::before_first_half:
      return "before_first_half";
    case CutSet::before_second_half:
      return "before_second_half";
    case CutSet::refused:
      return "refused";
    case CutSet::during_and_after:
      return "during_and_after";
  }
  return "";
}

class DeployCutTest : public ::testing::TestWithParam<std::tuple<RemoteKind, CutSet>> {};

// A deploy cut off at each of its rclone runs (killed before it, killed after it, killed while
// it transfers, or refused by the remote) leaves a remote that a launcher installs from, and
// the next run finishes the deploy.
TEST_P(DeployCutTest,
       deploy_cut_off_at_any_step_leaves_an_installable_remote_and_finishes_on_rerun) {
  const auto [kind, set] = GetParam();
  DeployWorld deploy(kind);
  deploy.publish("release-1", "1.0.0", 1);
  fs::copy(deploy.local("release-1"), deploy.local("service"), fs::copy_options::recursive);
  deploy.publish("service", "2.0.0", 2);
  deploy.publish("service", "3.0.0", 3);

  // What the remote holds after release 1's deploy, put back before each cut.
  const fs::path snapshot = deploy.local("remote-at-release-1");
  fs::create_directories(snapshot);
  for (const char* part : {"chunks", "updates", "releases"})
    fs::copy(deploy.local("release-1") / part, snapshot / part, fs::copy_options::recursive);
  auto reset = [&] {
    // Every file sent again: rclone takes files of the same size (and, on SFTP, of the same
    // second) for the same.
    auto synced =
        run_rclone({"sync", snapshot.string(), deploy.server().remote(), "--ignore-times"});
    ASSERT_EQ(synced.exit_code, 0u) << synced.err;
  };
  reset();
  auto whole = deploy.deploy("service", {"--prune"});
  ASSERT_EQ(whole.exit_code, 0u) << output_text(whole);
  const std::vector<std::string> runs = deploy.rclone_runs();
  ASSERT_GT(runs.size(), 5u);

  // Every run is cut before it starts; the runs that change the remote are refused too; the
  // upload of the chunks is killed while it transfers; the last run is killed after it ended.
  struct Cut {
    std::size_t at;
    std::string how;
  };
  std::vector<Cut> cuts;
  const std::size_t half = runs.size() / 2;
  for (std::size_t at = 1; at <= runs.size(); ++at) {
    const std::string& run = runs[at - 1];
    const std::string command =
        run.substr(run.find(' ') + 1, run.find(' ', run.find(' ') + 1) - run.find(' ') - 1);
    if ((set == CutSet::before_first_half && at <= half) ||
        (set == CutSet::before_second_half && at > half))
      cuts.push_back({at, "before"});
    if (set == CutSet::refused && command != "listremotes" && command != "backend")
      cuts.push_back({at, "refuse"});
    if (set == CutSet::during_and_after && command == "copy") cuts.push_back({at, "during"});
  }
  if (set == CutSet::during_and_after) cuts.push_back({runs.size(), "after"});
  ASSERT_FALSE(cuts.empty());

  const std::string live_bytes = testing::read_file(deploy.local("service") / manifest_file);
  std::set<std::string> live_chunks;
  {
    auto document = read_named_document(deploy.local("service") / manifest_file);
    ASSERT_TRUE(document && *document);
    for (const auto& [name, artifacts] : (*document)->platforms) live_chunks = wires_of(artifacts);
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("cut " + cut.how + " rclone run " + runs[cut.at - 1]);
    reset();
    auto cut_off = deploy.deploy("service", {"--prune"}, int(cut.at), cut.how);
    if (cut.how == "refuse")  // a refused rename over a file is tried again as remove and move
      EXPECT_LE(cut_off.exit_code, 1u) << output_text(cut_off);
    else
      EXPECT_EQ(cut_off.exit_code, 128u + 9u) << output_text(cut_off);
    const std::string version = deploy.fresh_install();
    EXPECT_TRUE(version == "1.0.0" || version == "3.0.0") << version;
    if (cut.how == "refuse") continue;  // it ended as a cut-off one does: the kills' reruns show

    auto rerun = deploy.deploy("service", {"--prune"});
    ASSERT_EQ(rerun.exit_code, 0u) << output_text(rerun);
    EXPECT_EQ(run_rclone({"cat", deploy.server().remote() + "/" + manifest_file}).out, live_bytes);
    std::set<std::string> remote_chunks;
    std::istringstream listed(run_rclone({"lsf", deploy.server().remote() + "/chunks"}).out);
    for (std::string line; std::getline(listed, line);) remote_chunks.insert(line);
    for (const std::string& wire : live_chunks) EXPECT_TRUE(remote_chunks.contains(wire)) << wire;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(deploy.fresh_install(), "3.0.0");
}

// Over WebDAV the manifest is renamed over the live one in one request, so a deploy killed
// with that request on its way leaves the old manifest or the new one, whole, at every
// instant: never a removed one. A proxy holds the request while the deploy is killed; a
// launcher reads the release at each step.
TEST(DeployWebdav, manifest_stays_whole_when_the_deploy_is_killed_inside_its_replacement) {
  DeployWorld deploy(RemoteKind::webdav);
  deploy.publish("release-1", "1.0.0", 1);
  fs::copy(deploy.local("release-1"), deploy.local("service"), fs::copy_options::recursive);
  deploy.publish("service", "2.0.0", 2);
  deploy.publish("service", "3.0.0", 3);
  auto first = deploy.deploy("release-1");
  ASSERT_EQ(first.exit_code, 0u) << output_text(first);

  HoldingProxy proxy(deploy.server().port(),
                     "MOVE /" + std::string(".vendrel-deploy/files/") + manifest_file + " ");
  run_rclone({"config", "create", "held", "webdav", "url",
              "http://127.0.0.1:" + std::to_string(proxy.port()), "vendor", "other"});
  auto live = [&] {
    auto client = ServiceClient::create(deploy.world().service().client_options());
    if (!client) return client.error().text();
    auto release = client->fetch_release(deploy.world().keys().trust());
    return release ? "release " + std::to_string(release->sequence) : release.error().text();
  };
  ASSERT_EQ(live(), "release 1");

  std::optional<platform::ProgramOutput> killed;
  std::thread running([&] {
    killed =
        deploy.publish_tool({"deploy", "--service", deploy.local("service").string(), "held:"});
  });
  const bool held = proxy.wait_until_held();
  if (held) {
    EXPECT_EQ(live(), "release 1") << "while the manifest's move waits";
    // The deploy and its rclone, killed with the move on its way.
    std::ifstream pids(deploy.log_file().string() + ".pids");
    std::string publisher, rclone;
    pids >> publisher >> rclone;
    auto kill = platform::run_for_output(*platform::find_program("kill"),
                                         std::vector<std::string>{"-9", publisher, rclone});
    const bool killed_both = kill && kill->exit_code == 0;
    EXPECT_TRUE(killed_both);
    if (!killed_both) proxy.release();  // the deploy goes on to its end instead
  }
  running.join();
  ASSERT_TRUE(held) << (killed ? output_text(*killed) : "");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, 128u + 9u) << output_text(*killed);
  EXPECT_EQ(live(), "release 1") << "after the kill";
  // The server takes the move after its sender died: the new manifest, whole.
  proxy.release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (live() == "release 1" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(live(), "release 3") << "after the held move reached the server";

  auto rerun =
      deploy.publish_tool({"deploy", "--service", deploy.local("service").string(), "held:"});
  ASSERT_EQ(rerun.exit_code, 0u) << output_text(rerun);
  EXPECT_EQ(live(), "release 3");
  EXPECT_EQ(deploy.fresh_install(), "3.0.0");
  for (const std::string& line : proxy.request_lines())
    EXPECT_FALSE(line.starts_with("DELETE ") && line.find(manifest_file) != std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(Remotes, DeployTest,
                         ::testing::Values(RemoteKind::webdav, RemoteKind::sftp, RemoteKind::ftp,
                                           RemoteKind::s3),
                         [](const auto& info) { return kind_name(info.param); });

INSTANTIATE_TEST_SUITE_P(
    Remotes, DeployCutTest,
    ::testing::Combine(::testing::Values(RemoteKind::webdav, RemoteKind::sftp, RemoteKind::ftp,
                                         RemoteKind::s3),
                       ::testing::Values(CutSet::before_first_half, CutSet::before_second_half,
                                         CutSet::refused, CutSet::during_and_after)),
    [](const auto& info) {
      return kind_name(std::get<0>(info.param)) + "_" + cut_set_name(std::get<1>(info.param));
    });

}  // namespace
}  // namespace vendrel
