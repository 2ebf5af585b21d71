#include "desktop/window_raise.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "testing/files.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;

// Counts the requests a listener hears; while held, a request waits until it is let go.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool held = false;

  void heard() {
    std::unique_lock lock(mutex);
    ++count;
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
  }
  bool wait_for(int expected) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= expected; });
  }
  void hold(bool on) {
    std::lock_guard lock(mutex);
    held = on;
    changed.notify_all();
  }
};

#ifndef _WIN32
// The sockets go where the test says: a runtime folder of the test's own, 0700 as a session's.
fs::path private_runtime(testing::TestFolder& folder, testing::ScopedEnvironment& environment) {
  const fs::path runtime = folder.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  environment.set("XDG_RUNTIME_DIR", runtime.string());
  return runtime;
}

// What `command` prints, run by the shell.
std::string output_of(const std::string& command, const fs::path& out) {
  if (std::system((command + " >'" + out.string() + "' 2>&1").c_str()) != 0) return "failed";
  return testing::read_file(out);
}

const char* const as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
bool is_root() { return std::system("test \"$(id -u)\" = 0") == 0; }
#endif

TEST(WindowRaise, a_second_start_reaches_only_the_launcher_of_its_own_data_folder) {
  testing::TestFolder folder;
  // With nobody listening, asking returns at once.
  ask_running_launcher_to_raise(folder.path() / "data");

#ifndef _WIN32
  testing::ScopedEnvironment environment;
  private_runtime(folder, environment);
  Requests ours;
  Requests other;
  auto listener = RaiseListener::start(folder.path() / "data", [&] { ours.heard(); });
  ASSERT_TRUE(listener) << listener.error().text();
  auto other_listener = RaiseListener::start(folder.path() / "other", [&] { other.heard(); });
  ASSERT_TRUE(other_listener) << other_listener.error().text();

  ask_running_launcher_to_raise(folder.path() / "data");
  ASSERT_TRUE(ours.wait_for(1));
  ask_running_launcher_to_raise(folder.path() / "data");
  ASSERT_TRUE(ours.wait_for(2));
  // The other folder's launcher heard nothing of it; a request of its own reaches it.
  ask_running_launcher_to_raise(folder.path() / "other");
  ASSERT_TRUE(other.wait_for(1));
  {
    std::lock_guard lock(ours.mutex);
    EXPECT_EQ(ours.count, 2);
  }

  // One listener per data folder: a second one there cannot start.
  EXPECT_FALSE(RaiseListener::start(folder.path() / "data", [] {}));

  // A listener that ends stops at once, and its name is free again.
  listener->reset();
  ask_running_launcher_to_raise(folder.path() / "data");
  auto again = RaiseListener::start(folder.path() / "data", [] {});
  EXPECT_TRUE(again) << again.error().text();
  again->reset();

  // Without a runtime folder the socket lies in the data folder, the user's own.
  environment.unset("XDG_RUNTIME_DIR");
  fs::create_directories(folder.path() / "home-data");
  Requests home;
  auto in_data = RaiseListener::start(folder.path() / "home-data", [&] { home.heard(); });
  ASSERT_TRUE(in_data) << in_data.error().text();
  EXPECT_TRUE(fs::is_socket(folder.path() / "home-data" / ".raise"));
  ask_running_launcher_to_raise(folder.path() / "home-data");
  EXPECT_TRUE(home.wait_for(1));
  in_data->reset();
  EXPECT_FALSE(fs::exists(folder.path() / "home-data" / ".raise"));
  // A socket left by a launcher that was killed is taken over.
  const std::string stale =
      "/usr/bin/python3 -c \"import socket; "
      "socket.socket(socket.AF_UNIX).bind('" +
      (folder.path() / "home-data" / ".raise").string() + "')\"";
  ASSERT_EQ(std::system(stale.c_str()), 0);
  ASSERT_TRUE(fs::is_socket(folder.path() / "home-data" / ".raise"));
  auto after_kill = RaiseListener::start(folder.path() / "home-data", [&] { home.heard(); });
  ASSERT_TRUE(after_kill) << after_kill.error().text();
  ask_running_launcher_to_raise(folder.path() / "home-data");
  EXPECT_TRUE(home.wait_for(2));
#endif
}

#ifndef _WIN32
// A flood of second starts costs the window one request for all that waited together, not one
// each: while the listener is busy with one request, the connections queue, and the next look
// takes every one of them.
TEST(WindowRaise, requests_that_wait_together_are_heard_as_one) {
  testing::TestFolder folder;
  testing::ScopedEnvironment environment;
  const fs::path runtime = private_runtime(folder, environment);
  Requests heard;
  heard.hold(true);
  auto listener = RaiseListener::start(folder.path() / "data", [&] { heard.heard(); });
  ASSERT_TRUE(listener) << listener.error().text();
  ask_running_launcher_to_raise(folder.path() / "data");
  ASSERT_TRUE(heard.wait_for(1));
  constexpr int flood = 12;  // within the listener's queue
  for (int i = 0; i < flood; ++i) ask_running_launcher_to_raise(folder.path() / "data");
  // The listening socket's queue, as the system counts it.
  fs::path socket;
  for (const auto& entry : fs::directory_iterator(runtime / "vendrel-launcher")) socket = entry;
  const std::string queued = "ss -xlH src '" + socket.string() + "' | awk '{print $3}'";
  EXPECT_EQ(output_of(queued, folder.path() / "ss"), std::to_string(flood) + "\n");
  // Let go, the next request takes the whole queue.
  heard.hold(false);
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_EQ(output_of(queued, folder.path() / "ss"), "0\n");
  listener->reset();
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.count, 2);
}

// Another user cannot take the launcher's place. The name the launcher once listened on (an
// abstract socket named after the user and the data folder) is taken by nobody first: the
// launcher listens all the same, where nobody can reach, and a second start reaches it, not
// the squatter. A socket folder another user owns is refused, and said so.
TEST(WindowRaise, another_user_cannot_take_the_launchers_place) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as the user nobody";
  testing::TestFolder folder;
  testing::ScopedEnvironment environment;
  const fs::path runtime = private_runtime(folder, environment);
  const fs::path data = folder.path() / "data";
  fs::permissions(folder.path(), fs::perms::all, fs::perm_options::add);

  std::uint64_t hash = 14695981039346656037ull;
  const std::string normal = data.lexically_normal().native();
  for (const char byte : normal) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  char name[80];
  std::snprintf(name, sizeof name, "vendrel-launcher-0-%016llx",
                static_cast<unsigned long long>(hash));
  const fs::path ready = folder.path() / "squatter-ready";
  const fs::path heard_by_squatter = folder.path() / "squatter-heard";
  testing::write_file(folder.path() / "squatter.py",
                      "import socket, sys\n"
                      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                      "s.bind('\\0' + sys.argv[1])\n"
                      "s.listen(4)\n"
                      "open(sys.argv[2], 'w').close()\n"
                      "c, _ = s.accept()\n"
                      "open(sys.argv[3], 'w').close()\n");
  const std::string squatter = std::string(as_nobody) + "/usr/bin/python3 '" +
                               (folder.path() / "squatter.py").string() + "' " + name + " '" +
                               ready.string() + "' '" + heard_by_squatter.string() + "' &";
  ASSERT_EQ(std::system(squatter.c_str()), 0);
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
    std::system("sleep 0.01");  // the squatter's start, on a loaded machine
  ASSERT_TRUE(fs::exists(ready));

  Requests ours;
  auto listener = RaiseListener::start(data, [&] { ours.heard(); });
  ASSERT_TRUE(listener) << listener.error().text();
  ask_running_launcher_to_raise(data);
  EXPECT_TRUE(ours.wait_for(1));
  EXPECT_FALSE(fs::exists(heard_by_squatter));
  listener->reset();
  // Its own connection ends the squatter.
  const std::string end_squatter =
      "/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).connect('\\0" +
      std::string(name) + "')\" 2>/dev/null";
  EXPECT_EQ(std::system(end_squatter.c_str()), 0);

  // The socket folder made by another user: refused by the listener, with a reason, and never
  // asked by a second start.
  const fs::path sockets = runtime / "vendrel-launcher";
  fs::remove_all(sockets);
  fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
  const std::string make_as_nobody =
      std::string(as_nobody) + "mkdir -m 0700 '" + sockets.string() + "'";
  ASSERT_EQ(std::system(make_as_nobody.c_str()), 0);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  auto refused = RaiseListener::start(data, [] {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("is not this user's own"), std::string::npos)
      << refused.error().text();
}
#endif

}  // namespace
}  // namespace vendrel::platform
