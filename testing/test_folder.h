// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Under Wine it lies on drive Z: (the host's /tmp), so a host program such as
// the local service's nginx can read it too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::testing {

class TestFolder {
 public:
  TestFolder();
  // A fresh folder under `base` instead.
  explicit TestFolder(const std::filesystem::path& base);
  TestFolder(TestFolder&& other) noexcept;
  TestFolder& operator=(TestFolder&&) = delete;
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder();

  const std::filesystem::path& path() const { return path_; }

  // path() / relative, with parent folders created.
  std::filesystem::path make_folder(const std::filesystem::path& relative) const;
  // Writes `bytes` to path() / relative (parent folders created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
  // The bytes of path() / relative; empty when it cannot be read.
  std::string read(const std::filesystem::path& relative) const;

  // Names in the folder, sorted, for checks that nothing was left behind.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace vendrel::testing
