#include "testing/test_folder.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/folder_entries.h"
#include "platform/random.h"
#include "testing/files.h"

namespace vendrel::testing {
namespace fs = std::filesystem;

namespace {

fs::path default_base() {
#ifdef _WIN32
  std::error_code ignored;
  if (fs::is_directory("Z:/tmp", ignored)) return "Z:/tmp";
#endif
  return fs::temp_directory_path();
}

}  // namespace

TestFolder::TestFolder() : TestFolder(default_base()) {}

TestFolder::TestFolder(const fs::path& base) {
  for (;;) {
    fs::path candidate = base / ("vendrel-test-" + platform::random_alphanumeric(12));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) {
      path_ = candidate;
      fs::create_directories(candidate);  // throws with the reason: nothing a test can go on with
      return;
    }
  }
}

TestFolder::TestFolder(TestFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TestFolder::~TestFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests may leave read-only files and folders behind; make everything writable first.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
  // The standard library's calls stop at 260 characters on Windows; the OS layer's do not, so
  // they take what a test made deeper than that.
  (void)platform::remove_tree(path_);
}

fs::path TestFolder::make_folder(const fs::path& relative) const {
  fs::path folder = path_ / relative;
  fs::create_directories(folder);
  return folder;
}

fs::path TestFolder::write(const fs::path& relative, std::string_view bytes) const {
  const fs::path file = path_ / relative;
  write_file(file, bytes);
  return file;
}

std::string TestFolder::read(const fs::path& relative) const { return read_file(path_ / relative); }

std::vector<std::string> TestFolder::names() const {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vendrel::testing
