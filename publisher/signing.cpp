#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"
#include "publisher/publish.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/hex.h"
#include "release/records_json.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The first line of a private key file as keygen writes it: a file that begins otherwise is
// read as the older untyped form (the seed's hexadecimal digits alone), which a public key file
// has as well.
constexpr std::string_view private_key_type = "vendrel-release-private-key ed25519";
constexpr std::string_view typed_key_prefix = "vendrel-release-";

// The seed's hexadecimal digits from a key file's text, typed or of the older form.
Result<std::string_view> seed_hex_of(std::string_view text) {
  if (!text.starts_with(typed_key_prefix)) return text;
  const auto line_end = text.find('\n');
  const std::string_view type = trimmed(text.substr(0, line_end));
  if (type != private_key_type)
    return fail("it is not a private signing key (its first line is \"" + std::string(type) +
                "\")");
  if (line_end == std::string_view::npos) return std::string_view{};
  return text.substr(line_end + 1);
}

// The public key the file holds, as the build and `verify` read it: 64 hexadecimal digits and
// a line end.
Result<std::string> public_key_hex_in(const fs::path& file) {
  VENDREL_TRY_ASSIGN(text, read_capped(file, 4096));
  return std::string(trimmed(text));
}

std::string_view as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Error file_error(std::string message, const fs::path& path, const std::error_code& error) {
  return Error(std::move(message) + " " + path_text(path)).with_cause(error.message());
}

// Writes `text` as a new file that only the owner can ever open: it is created inside a fresh
// folder of mode 0700, made 0600 there, and only then linked under its final name (a hard link
// fails rather than replace an existing key).
Status write_private_file(const fs::path& target, std::string_view text) {
  const fs::path folder = target.parent_path();
  std::error_code error;
  fs::path private_folder;
  for (int attempt = 0; attempt < 100 && private_folder.empty(); ++attempt) {
    const fs::path candidate = folder / (".keygen-" + platform::random_alphanumeric(8));
    if (fs::create_directory(candidate, error)) private_folder = candidate;
    if (error) return fail(file_error("Could not create", candidate, error));
  }
  if (private_folder.empty())
    return fail("Could not create a private folder in " + path_text(folder));
  auto remove_private = [&] {
    std::error_code ignored;
    fs::remove_all(private_folder, ignored);
  };
  fs::permissions(private_folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) {
    remove_private();
    return fail(file_error("Could not restrict", private_folder, error));
  }
  const fs::path staged = private_folder / target.filename();
  Status written = [&]() -> Status {
    VENDREL_TRY_ASSIGN(file, platform::File::open(staged, platform::OpenMode::create_new));
    std::error_code perm_error;
    fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, perm_error);
    if (perm_error) return fail(file_error("Could not restrict", staged, perm_error));
    VENDREL_TRY(file.write_all(text));
    VENDREL_TRY(file.flush_to_disk());
    VENDREL_TRY(file.close());
    std::error_code link_error;
    fs::create_hard_link(staged, target, link_error);
    if (link_error) return fail(file_error("Could not create", target, link_error));
    return platform::sync_folder(folder);
  }();
  remove_private();
  return written;
}

}  // namespace

Result<SigningKey> signing_key_from_hex(std::string_view seed_hex) {
  auto bytes = hex_decode(trimmed(seed_hex));
  if (!bytes) return fail(std::move(bytes).error().context("Signing key"));
  if (bytes->size() != 32) return fail("Signing key");
  SigningKey key;
  std::memcpy(key.seed.data(), bytes->data(), key.seed.size());
  std::fill(bytes->begin(), bytes->end(), '\0');
  VENDREL_TRY_ASSIGN(public_key, ed25519_public_key_from_seed(key.seed));
  key.public_key_hex = hex_encode(std::span<const std::byte>(public_key.bytes()));
  return key;
}

bool is_private_key_text(std::string_view text) {
  return trimmed(text.substr(0, text.find('\n'))) == private_key_type;
}

Result<SigningKey> load_signing_key(const fs::path& key_file) {
  auto text = read_capped(key_file, 4096);
  if (!text) return fail(std::move(text).error().context("Could not read the signing key"));
  auto key = [&]() -> Result<SigningKey> {
    VENDREL_TRY_ASSIGN(seed_hex, seed_hex_of(*text));
    return signing_key_from_hex(seed_hex);
  }();
  std::fill(text->begin(), text->end(), '\0');
  if (!key)
    return fail(std::move(key).error().context("Invalid signing key " + path_text(key_file)));
  // Both forms hold 64 hexadecimal digits, so a public key given in the private key's place
  // reads as a seed; the public key keygen wrote beside the private one tells them apart.
  const fs::path public_file = key_file.parent_path() / "release.pub";
  auto public_hex = public_key_hex_in(public_file);
  if (!public_hex) {
    if (public_hex.error().is(ErrorKind::not_found)) return key;
    return fail(std::move(public_hex)
                    .error()
                    .context("Could not read the public key beside the "
                             "signing key"));
  }
  if (*public_hex == key->public_key_hex) return key;
  std::error_code ignored;
  if (fs::equivalent(key_file, public_file, ignored))
    return fail("The signing key " + path_text(key_file) +
                " is a public key: give the private key (release.key) that keygen wrote beside it");
  return fail("The signing key " + path_text(key_file) + " does not belong to the public key " +
              path_text(public_file) + " beside it");
}

Result<SigningKey> keygen(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(file_error("Could not create", folder, error));
  const fs::path private_file = folder / "release.key";
  const fs::path public_file = folder / "release.pub";
  for (const auto& path : {private_file, public_file}) {
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found)
      return fail("Key file exists: " + path_text(path));
  }

  SigningKey key;
  key.seed = ed25519_generate_seed();
  VENDREL_TRY_ASSIGN(public_key, ed25519_public_key_from_seed(key.seed));
  key.public_key_hex = hex_encode(std::span<const std::byte>(public_key.bytes()));

  std::string seed_line = std::string(private_key_type) + "\n" +
                          hex_encode(std::span<const std::byte>(key.seed)) + "\n";
  Status written = write_private_file(private_file, seed_line);
  std::fill(seed_line.begin(), seed_line.end(), '\0');
  if (!written) return fail(std::move(written).error().context("Could not write the private key"));
  Status public_written = write_atomic(public_file, key.public_key_hex + "\n");
  if (!public_written)
    return fail(std::move(public_written).error().context("Could not write the public key"));
  return key;
}

Result<std::string> sign_envelope(std::string_view document_bytes, const SigningKey& key) {
  auto signature = ed25519_sign(key.seed, document_bytes);
  if (!signature) return fail(std::move(signature).error().context("Could not sign the release"));
  return write_envelope(base64_encode(document_bytes), base64_encode(as_chars(*signature)));
}

}  // namespace vendrel
