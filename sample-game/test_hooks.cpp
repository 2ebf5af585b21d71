#include "test_hooks.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vendrel::sample {

namespace {

std::optional<long long> number_from(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 0);
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

bool is_solo(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "-Room=solo") return true;
  }
  return false;
}

std::optional<int> run_test_hooks(const std::vector<std::string>& args) {
  if (const char* record = std::getenv("VENDREL_SAMPLE_RECORD"); record && *record) {
    std::ofstream out(std::filesystem::u8path(record), std::ios::binary | std::ios::trunc);
    auto cwd = std::filesystem::current_path().u8string();
    out << "cwd=" << std::string(cwd.begin(), cwd.end()) << '\n';
    for (const auto& arg : args) out << "arg=" << arg << '\n';
  }
  // Saves over the start of one of the game's own files, as a game that keeps its settings in
  // a file it ships does: in place, the file neither replaced nor cut.
  if (const char* into = std::getenv("VENDREL_SAMPLE_WRITE_INTO"); into && *into) {
    std::fstream out(std::filesystem::u8path(into),
                     std::ios::binary | std::ios::in | std::ios::out);
    out << "saved";
  }
  auto code = number_from("VENDREL_SAMPLE_EXIT");
  auto after = number_from("VENDREL_SAMPLE_EXIT_AFTER_MS");
  auto signal = number_from("VENDREL_SAMPLE_SIGNAL");
  if (!code && !after && !signal) return std::nullopt;
  if (after && *after > 0) std::this_thread::sleep_for(std::chrono::milliseconds(*after));
  if (signal) {
    // The default action, so a crash handler installed in the process (a sanitizer's, for one)
    // cannot turn the death by this signal into an ordinary exit.
    std::signal(static_cast<int>(*signal), SIG_DFL);
    std::raise(static_cast<int>(*signal));
  }
  // Codes above 0x7fffffff (Windows status codes) wrap to the same 32 bits.
  return static_cast<int>(static_cast<unsigned>(code.value_or(0)));
}

}  // namespace vendrel::sample
