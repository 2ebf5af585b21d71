/*
 * Sets up everything an engine test needs under one test folder: signing keys, a local update
 * service, a client for it, and an engine with its data and library folders. Publishing writes a
 * new game and launcher tree, then signs the release with the private half of the key pair whose
 * trust data the engine holds. Changing the library or the launcher identity replaces the engine
 * but keeps the data folder, service and client. Jobs advance only while the test polls, which
 * run() does until the engine is idle again.
 */
#include "tests/engine_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install/slots.h"
#include "shell/settings.h"

namespace fs = std::filesystem;

namespace vendrel::testing {

fs::path sample_game_program() { return fs::path(VENDREL_SAMPLE_GAME); }

// Slots that fail to load and slots with no active build both give an empty string, so a test
// cannot tell the two apart here.
std::string active_slot(const fs::path& store) {
  auto slots = load_slots(store);
  return slots ? slots->active : std::string();
}

namespace {

std::string key_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A file that did not open also reads as empty text, so this one check covers missing, empty and
  // newline-only files.
  if (text.empty()) throw std::runtime_error("cannot read " + file.string());
  return text;
}

}  // namespace

EngineWorld::EngineWorld(std::shared_ptr<const MonotonicClock> clock, WorldKeys keys,
                         LocalServiceOptions service_options) {
  if (keys == WorldKeys::built_in) {
    const fs::path folder = VENDREL_DEV_CREDENTIALS_DIR;
    // Only the two key halves are replaced; the platform and entry names that trust() reports do
    // not come from these files.
    keys_.private_seed_hex = key_file_text(folder / "release.key");
    keys_.public_key_hex = key_file_text(folder / "release.pub");
  } else {
    keys_ = generate_signing_keys();
  }
  fs::create_directories(root_.path() / "service");
  fs::create_directories(data_folder());
  fs::create_directories(library_folder());
  if (auto status = write_status(root_.path() / "service", ServiceStatus{3, 1, false, 1});
      !status) {
    throw std::runtime_error(status.error().text());
  }
  auto service = LocalService::start(root_.path() / "service", std::move(service_options));
  if (!service) throw std::runtime_error(service.error().text());
  service_.emplace(std::move(*service));
  auto client = ServiceClient::create(service_->client_options());
  if (!client) throw std::runtime_error(client.error().text());
  services_.client = std::make_shared<const ServiceClient>(std::move(*client));
  // services_ must be complete before restart_engine(), which hands it to the engine.
  services_.trust = keys_.trust();
  services_.clock = clock ? std::move(clock) : std::make_shared<const SteadyClock>();
  restart_engine();
}

void EngineWorld::restart_engine() {
  Settings settings;
  settings.library = library_folder();
  // References taken earlier from engine() dangle after this, so tests must ask for the engine
  // again.
  engine_ = std::make_unique<Engine>(data_folder(), settings, services_);
}

void EngineWorld::use_library(fs::path library) {
  // Set first, because restart_engine() reads the path through library_folder().
  library_ = std::move(library);
  restart_engine();
}

void EngineWorld::run_as(LauncherSelf self) {
  // Stays in services_, so later restarts keep this launcher too.
  services_.launcher = std::move(self);
  restart_engine();
}

void EngineWorld::publish(const std::string& version, const std::string& launcher_version) {
  publish_to(root_.path() / "service", version, launcher_version);
}

void EngineWorld::publish_to(const fs::path& service, const std::string& version,
                             const std::string& launcher_version,
                             const std::map<std::string, std::string>& extra_game_files,
                             const ChunkingOptions& chunking) {
  // Counting first gives each call its own trees (game-1 and launcher-1, then game-2 and
  // launcher-2), so the same version can be published twice without copy_file meeting an existing
  // file.
  ++published_;
  const std::string platform = keys_.trust().platform;
  fs::path game = root_.path() / ("game-" + std::to_string(published_));
  fs::path launcher = root_.path() / ("launcher-" + std::to_string(published_));
  fs::create_directories(game / "assets");
  fs::create_directories(launcher);
  fs::copy_file(sample_game_program(), game / keys_.trust().game_entry);
  root_.write(fs::relative(game / "assets" / "course.txt", root_.path()),
              "Dorari Ravada, release " + version + "\n");
  // The same in every release: a file the game may save its settings into.
  root_.write(fs::relative(game / "assets" / "config.ini", root_.path()),
              "[audio]\nvolume=7\n[video]\nfullscreen=1\n");
  // Staging asks the package's program for its version, so a launcher package that is staged
  // holds a stand-in answering as that version; the engine runs nothing else of it.
  fs::path launcher_program = sample_game_program();
#ifdef VENDREL_FAKE_NEW_LAUNCHER
  // Only this exact version gets the other program; an empty version or "2.0.1" keeps the sample
  // game.
  if (launcher_version == "2.0.0") launcher_program = VENDREL_FAKE_NEW_LAUNCHER;
#endif
  fs::copy_file(launcher_program, launcher / keys_.trust().launcher_entry);
  root_.write(fs::relative(launcher / "NOTICE.txt", root_.path()), "Notices\n");
  for (const auto& [path, bytes] : extra_game_files)
    root_.write(fs::relative(game / path, root_.path()), bytes);

  auto key = signing_key_from_hex(keys_.private_seed_hex);
  if (!key) throw std::runtime_error(key.error().text());
  ReleaseInput input;
  input.service = service;
  input.platform = platform;
  input.game = game;
  input.launcher = launcher;
  input.version = version;
  input.launcher_version = launcher_version;
  input.protocol = 1;
  input.notes_en = "Release " + version;
  input.notes_de = "Version " + version;
  input.key = *key;
  input.options.chunking = chunking;
  if (auto published = publish_release(input); !published) {
    throw std::runtime_error(published.error().text());
  }
}

void EngineWorld::withdraw_release() {
  // Removing a manifest that is not there is no error, so this may run before any release or
  // twice.
  fs::remove(root_.path() / "service" / "updates" / "stable" / "manifest.json");
}

std::optional<std::string> EngineWorld::run(JobKind kind) {
  engine_->start(kind);
  // The job must leave idle within start() itself; otherwise the wait below would end at once and
  // report an error text that is not this job's.
  EXPECT_NE(engine_->activity(), Activity::idle);
  bool ended = poll_until([&] { return engine_->activity() == Activity::idle; });
  EXPECT_TRUE(ended) << "the job did not finish within a minute";
  return engine_->last_error();
}

}  // namespace vendrel::testing
