/*
 * Sets up what the store tests run against: a temporary root, fresh signing keys, a local service
 * and a client connected to it. The two create() calls differ only in where the root lies; start()
 * does the rest and hands out a fixture only once service and client are both up. From there
 * publish() writes a numbered game folder, signs it into the service folder and fetches it back
 * through the client, and install() takes that release into the store and loads it. The trust made
 * in start() ties these steps together.
 */
#include "tests/store_fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "install/install_release.h"
#include "install/slots.h"
#include "platform/path_text.h"
#include "publisher/publish.h"

namespace vendrel::testing {

namespace fs = std::filesystem;

fs::path package_file_path(std::string_view utf8) {
  auto path = path_from_utf8(utf8);
  if (!path) throw std::invalid_argument("test file name is not UTF-8");
  return *path;
}

// Each 64-bit word is spent low byte first; at size 17 the third word gives only its lowest byte.
std::string incompressible(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

std::string text_like(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {"fairway", "green", "bunker", "birdie", "par",   "eagle",
                                      "tee",     "putt",  "rough",  "iron",   "wedge", "hole"};
  // The engine is used directly with a modulo, since the standard fixes its output but not that of
  // the distributions.
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += words[random() % 12];
    text += (random() % 9 == 0) ? '\n' : ' ';
    if (random() % 31 == 0) text += std::to_string(random() % 1000);
  }
  // The last turn can overshoot by up to 10 bytes ("fairway", a separator, three digits), which
  // the 16 spare bytes reserved above cover.
  text.resize(size);
  return text;
}

Result<StoreFixture> StoreFixture::create() { return start(StoreFixture()); }

Result<StoreFixture> StoreFixture::create(const fs::path& base) {
  return start(StoreFixture(base));
}

Result<StoreFixture> StoreFixture::start(StoreFixture fixture) {
  // Only a path is set here; the folder itself is not created.
  fixture.store_ = fixture.root_.path() / "library" / ".vendrel";
  fixture.service_folder_ = fixture.root_.make_folder("service");
  const TestSigningKeys keys = generate_signing_keys();
  fixture.seed_hex_ = keys.private_seed_hex;
  fixture.trust_ = keys.trust();
  VENDREL_TRY_ASSIGN(service, LocalService::start(fixture.service_folder_));
  // The options are read from the service before it is moved into the fixture below.
  VENDREL_TRY_ASSIGN(client, ServiceClient::create(service.client_options()));
  fixture.service_.emplace(std::move(service));
  fixture.client_.emplace(std::move(client));
  return fixture;
}

Result<VerifiedRelease> StoreFixture::publish(const GameFiles& files) {
  // Counted before anything can fail, so a failed publish still uses up its number.
  ++published_;
  const std::string name = "release-" + std::to_string(published_);
  fs::remove_all(root_.path() / name);
  for (const auto& [path, content] : files)
    root_.write(fs::path(name) / "game" / package_file_path(path), content);
  fs::path entry = root_.write(fs::path(name) / "game" / trust_.game_entry,
                               "#!/bin/sh\necho Vendrel " + std::to_string(published_) + "\n");
  // Adds to the permissions the file has; replacing them would take away reading and writing.
  fs::permissions(entry, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  root_.write(fs::path(name) / "launcher" / trust_.launcher_entry, "launcher");

  VENDREL_TRY_ASSIGN(key, signing_key_from_hex(seed_hex_));
  ReleaseInput input;
  input.service = service_folder_;
  input.platform = trust_.platform;
  input.game = root_.path() / name / "game";
  input.launcher = root_.path() / name / "launcher";
  input.version = "1.0." + std::to_string(published_);
  input.protocol = 1;
  input.notes_en = "Release " + std::to_string(published_);
  input.notes_de = "Version " + std::to_string(published_);
  input.key = key;
  input.options.compression_level = 1;  // the tests need chunks, not small ones
  VENDREL_TRY(publish_release(input));
  return client_->fetch_release(trust_);
}

Result<InstalledBuild> StoreFixture::install(const VerifiedRelease& release, JobProgress& progress,
                                             OldActive old_active) {
  VENDREL_TRY(install_release(store_, release, *client_, progress, trust_, old_active));
  return load_installed(store_, trust_);
}

Result<InstalledBuild> StoreFixture::install(const VerifiedRelease& release) {
  JobProgress progress;
  return install(release, progress);
}

// Changes only the path: builds installed earlier stay in the old store, and build_folders() no
// longer lists them.
void StoreFixture::use_library(const fs::path& library) { store_ = library / ".vendrel"; }

std::vector<std::string> StoreFixture::build_folders() const {
  std::vector<std::string> names;
  std::error_code code;
  // With the error code, a store folder that does not exist gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(store_, code)) {
    std::string name = entry.path().filename().string();
    if (is_build_slot_name(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vendrel::testing
