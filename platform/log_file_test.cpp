#include "platform/log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/files.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::ScopedEnvironment;
using testing::TestFolder;

constexpr const char* child_folder_variable = "VENDREL_LOG_CHILD_FOLDER";
constexpr int lines_per_writer = 1500;

std::filesystem::path this_test_program() {
  std::filesystem::path program(VENDREL_LOG_TESTS_PROGRAM);
#ifdef _WIN32
  // The build names it by its host path; Wine shows the host's root as drive Z:.
  if (program.native().starts_with(L"/")) program = std::filesystem::path(L"Z:" + program.native());
#endif
  return program;
}

// Small files, so that the writers below rotate many times while they race.
LogFileLimits racing_limits() {
  LogFileLimits limits;
  limits.file_bytes = 8 * 1024;
  limits.older_files = 40;
  limits.lock_wait = std::chrono::milliseconds(60000);
  return limits;
}

void write_lines(const std::filesystem::path& folder, const std::string& writer) {
  for (int i = 0; i < lines_per_writer; ++i) {
    const std::string record = writer + " line " + std::to_string(i) + " of this writer\n";
    Status written = append_log_record(folder, record, racing_limits());
    ASSERT_TRUE(written) << written.error().text();
  }
}

// Every kept file, oldest first, as lines.
std::vector<std::string> kept_lines(const std::filesystem::path& folder, int older_files) {
  std::vector<std::string> lines;
  for (int age = older_files; age >= 0; --age) {
    std::istringstream text(testing::read_file(folder / log_file_name(age)));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

TEST(LogFile, keeps_a_bounded_number_of_bounded_files_and_drops_the_oldest) {
  TestFolder folder;
  LogFileLimits limits;
  limits.file_bytes = 1000;
  limits.older_files = 2;
  for (int i = 0; i < 500; ++i) {
    const std::string record = "record " + std::to_string(i) + " " + std::string(30, 'x') + "\n";
    ASSERT_TRUE(append_log_record(folder.path(), record, limits));
  }
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"launcher.1.log", "launcher.2.log",
                                                      "launcher.log", "launcher.log.lock"}));
  for (int age = 0; age <= limits.older_files; ++age) {
    const auto size = std::filesystem::file_size(folder.path() / log_file_name(age));
    EXPECT_LE(size, limits.file_bytes) << log_file_name(age);
    EXPECT_GT(size, limits.file_bytes / 2) << log_file_name(age);
  }
  // What is kept is the newest records, without a gap.
  const std::vector<std::string> lines = kept_lines(folder.path(), limits.older_files);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "record 499 " + std::string(30, 'x'));
  const int first = std::stoi(lines.front().substr(7));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ', 7)), "record " + std::to_string(first + i));

  // A record larger than a file is cut to one file, never past it.
  ASSERT_TRUE(append_log_record(folder.path(), std::string(5000, 'y') + "\n", limits));
  EXPECT_EQ(std::filesystem::file_size(folder.path() / log_file_name()), limits.file_bytes);
}

#ifndef _WIN32
TEST(LogFile, refuses_a_link_in_place_of_the_log) {
  TestFolder folder;
  const auto elsewhere = folder.write("elsewhere.txt", "kept\n");
  const auto logs = folder.make_folder("logs");
  std::filesystem::create_symlink(elsewhere, logs / log_file_name());
  EXPECT_FALSE(append_log_record(logs, "a record\n"));
  EXPECT_EQ(testing::read_file(elsewhere), "kept\n");
}
#endif

// Two processes, and two threads in this one, append while the files rotate under them: every
// line arrives once, whole, in its writer's order, and no file passes its limit.
TEST(LogFile, writers_in_two_processes_lose_and_cut_no_line) {
  TestFolder folder;
  std::optional<Process> child;
  {
    ScopedEnvironment environment;
    environment.set(child_folder_variable, folder.path().string());
    const std::vector<std::string> arguments = {
        "--gtest_filter=LogFileChild.DISABLED_writes_its_lines", "--gtest_also_run_disabled_tests"};
    auto started = start_process(this_test_program(), arguments, folder.path());
    ASSERT_TRUE(started) << started.error().text();
    child = std::move(*started);
  }
  std::thread second([&] { write_lines(folder.path(), "thread"); });
  write_lines(folder.path(), "parent");
  second.join();
  auto exit = child->wait();
  ASSERT_TRUE(exit) << exit.error().text();
  EXPECT_TRUE(exit->succeeded()) << exit->code;

  const LogFileLimits limits = racing_limits();
  for (int age = 0; age <= limits.older_files; ++age) {
    const auto path = folder.path() / log_file_name(age);
    if (std::filesystem::exists(path)) {
      EXPECT_LE(std::filesystem::file_size(path), limits.file_bytes);
    }
  }
  std::map<std::string, int> next;
  for (const std::string& line : kept_lines(folder.path(), limits.older_files)) {
    const std::size_t space = line.find(' ');
    const std::string writer = line.substr(0, space);
    ASSERT_TRUE(writer == "parent" || writer == "thread" || writer == "child") << line;
    EXPECT_EQ(line, writer + " line " + std::to_string(next[writer]) + " of this writer");
    ++next[writer];
  }
  EXPECT_EQ(next, (std::map<std::string, int>{{"child", lines_per_writer},
                                              {"parent", lines_per_writer},
                                              {"thread", lines_per_writer}}));
}

TEST(LogFileChild, DISABLED_writes_its_lines) {
  const char* folder = std::getenv(child_folder_variable);
  ASSERT_NE(folder, nullptr);
  write_lines(folder, "child");
}

}  // namespace
}  // namespace vendrel::platform
