/*
 * Hashes the version, then each file's path, executable flag and content digest in list order, so
 * reordering the files changes the fingerprint.
 */
#include "install/fingerprint.h"

#include "release/sha256.h"

namespace vendrel {

std::string package_fingerprint(const Package& package) {
  Sha256 sha;
  sha.update(package.version);
  for (const Item& item : package.files) {
    sha.update(std::string_view("\0", 1));
    sha.update(item.path);
    sha.update(item.executable ? std::string_view("\1", 1) : std::string_view("\0", 1));
    sha.update(item.hash);
  }
  return sha.final_hex();
}

}  // namespace vendrel
