// A store and a running local update service for the installation store's end-to-end tests:
// a game folder turned into a signed release by the publishing tool, served by nginx on
// loopback, installed into a store under a temporary library folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "install/install_release.h"
#include "install/installed_build.h"
#include "release/service_client.h"
#include "tests/support/local_service.h"
#include "transfer/job_progress.h"

namespace vendrel::testing {

// Path inside the game -> content. The game's entry is added by the fixture.
using GameFiles = std::map<std::string, std::string>;

// A package path (UTF-8, '/'-separated) as a path: on Windows a narrow string would be read in
// the system's code page.
std::filesystem::path package_file_path(std::string_view utf8);

// `size` bytes that do not compress (seeded, so a test can make the same file twice).
std::string incompressible(std::size_t size, std::uint32_t seed);
// `size` bytes of text-like content that compresses well.
std::string text_like(std::size_t size, std::uint32_t seed);

class StoreFixture {
 public:
  [[nodiscard]] static Result<StoreFixture> create();
  // The same with every folder under `base` (a memory file system, for releases of many files).
  [[nodiscard]] static Result<StoreFixture> create(const std::filesystem::path& base);

  // Publishes `files` (plus the entry) as the next release and returns it as fetched from the
  // service, verified.
  [[nodiscard]] Result<VerifiedRelease> publish(const GameFiles& files);
  // install_release, then the build as the engine loads it.
  [[nodiscard]] Result<InstalledBuild> install(const VerifiedRelease& release,
                                               JobProgress& progress,
                                               OldActive old_active = OldActive::becomes_previous);
  [[nodiscard]] Result<InstalledBuild> install(const VerifiedRelease& release);

  // Moves the store under `library` (its ".vendrel"), for a library folder a test makes
  // itself; the service and the published files stay where they are.
  void use_library(const std::filesystem::path& library);

  // Names of the store folder's entries that look like build folders.
  std::vector<std::string> build_folders() const;

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& store() const { return store_; }
  const std::filesystem::path& service_folder() const { return service_folder_; }
  const ReleaseTrust& trust() const { return trust_; }
  const ServiceClient& client() const { return *client_; }
  const LocalService& service() const { return *service_; }
  const std::string& signing_seed_hex() const { return seed_hex_; }

 private:
  StoreFixture() = default;
  explicit StoreFixture(const std::filesystem::path& base) : root_(base) {}
  [[nodiscard]] static Result<StoreFixture> start(StoreFixture fixture);

  TestFolder root_;
  std::filesystem::path store_;
  std::filesystem::path service_folder_;
  std::string seed_hex_;
  ReleaseTrust trust_;
  std::optional<LocalService> service_;
  std::optional<ServiceClient> client_;
  std::uint64_t published_ = 0;
};

}  // namespace vendrel::testing
