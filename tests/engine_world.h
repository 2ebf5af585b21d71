// A small world for engine tests: a real local update service publishing the real sample game
// under a fresh signing key, a data folder, a library folder, and an engine driven through
// start() and poll() as the window drives it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "publisher/publish.h"
#include "testing/scoped_environment.h"
#include "testing/wait_until.h"
#include "tests/support/local_service.h"
#include "transfer/manual_clock.h"
#include "transfer/monotonic_clock.h"

namespace vendrel::testing {

// Which key signs the world's releases.
enum class WorldKeys : unsigned char {
  fresh,     // a new key pair for this test
  built_in,  // the build's development key, which the launcher executable trusts
};

class EngineWorld {
 public:
  explicit EngineWorld(std::shared_ptr<const MonotonicClock> clock = nullptr,
                       WorldKeys keys = WorldKeys::fresh, LocalServiceOptions service = {});

  // Publishes a release of the sample game whose extra file says `version`, with a launcher
  // package of `launcher_version` (empty: the build's own).
  void publish(const std::string& version, const std::string& launcher_version = "");
  // The same into another service folder (a publisher's own, deployed from there), with
  // `extra_game_files` (path in the game, bytes) added to the game.
  void publish_to(const std::filesystem::path& service, const std::string& version,
                  const std::string& launcher_version = "",
                  const std::map<std::string, std::string>& extra_game_files = {},
                  const ChunkingOptions& chunking = {});
  // Removes the published manifest, so release fetches fail with 404.
  void withdraw_release();

  Engine& engine() { return *engine_; }
  // A new engine on the same folders (a launcher started again). It reads the store on a
  // thread of its own: wait_for_installed_state() polls until the answer is in.
  void restart_engine();
  [[nodiscard]] bool wait_for_installed_state() {
    return poll_until([&] { return engine_->state().installed_known; });
  }
  // A new engine that runs as `self` (the launcher its self-update replaces).
  void run_as(LauncherSelf self);

  // start(kind), then poll until the job has finished. Returns the job's error text, if any.
  std::optional<std::string> run(JobKind kind);
  // Polls until `done` holds or a minute has passed; false on time-out.
  template <class Done>
  bool poll_until(Done done);

  const TestFolder& root() const { return root_; }
  std::filesystem::path data_folder() const { return root_.path() / "data"; }
  std::filesystem::path library_folder() const { return library_; }
  // Moves the library folder (a path the test made up; the engine makes it) and starts the
  // engine again with it.
  void use_library(std::filesystem::path library);
  std::filesystem::path store_folder() const { return library_folder() / ".vendrel"; }
  const TestSigningKeys& keys() const { return keys_; }
  const LocalService& service() const { return *service_; }

 private:
  TestFolder root_;
  std::filesystem::path library_ = root_.path() / "library";
  TestSigningKeys keys_;
  std::optional<LocalService> service_;
  EngineServices services_;
  std::unique_ptr<Engine> engine_;
  int published_ = 0;
};

template <class Done>
bool EngineWorld::poll_until(Done done) {
  return wait_until(done, [&] { engine_->poll(); });
}

// The sample game as built for this edition.
std::filesystem::path sample_game_program();

// The active build's folder name from installed.json, or empty.
std::string active_slot(const std::filesystem::path& store);

}  // namespace vendrel::testing
