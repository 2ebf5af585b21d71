#include "install/uninstall.h"

#include <system_error>
#include <vector>

#include "install/clean_run.h"
#include "install/collect.h"
#include "install/slots.h"
#include "platform/folder_lock.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/reparse.h"

namespace vendrel {

namespace {

bool is_chunk_file_name(std::string_view name) {
  if (name.size() == 69 && name.ends_with(".part")) name.remove_suffix(5);
  if (name.size() != 64) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Error os_error(std::string message, const std::error_code& code) {
  return Error(std::move(message)).with_cause(code.message());
}

Status remove_chunk_cache(const std::filesystem::path& chunks) {
  VENDREL_TRY(refuse_reparse(chunks));
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(chunks));
  if (attributes.kind != platform::PathKind::folder) return {};

  std::error_code code;
  std::vector<std::filesystem::path> doomed;
  std::filesystem::directory_iterator it(chunks, code), end;
  for (; !code && it != end; it.increment(code)) {
    if (!is_chunk_file_name(path_text(it->path().filename()))) continue;
    doomed.push_back(it->path());
  }
  if (code) return fail(os_error("Could not list the chunk cache", code));
  for (const auto& path : doomed) {
    VENDREL_TRY_ASSIGN(entry, platform::read_own_attributes(path));
    if (entry.kind != platform::PathKind::file || entry.reparse != platform::Reparse::none)
      continue;
    std::filesystem::remove(path, code);
    if (code) return fail(os_error("Could not remove a cached chunk", code));
  }
  std::error_code ignored;
  std::filesystem::remove(chunks, ignored);  // only when empty
  return {};
}

}  // namespace

Status uninstall(const std::filesystem::path& store, const ReleaseTrust& trust) {
  auto attributes = platform::read_own_attributes(store);
  if (!attributes || attributes->kind == platform::PathKind::missing) return {};

  VENDREL_TRY_ASSIGN(lock, lock_folder(store));
  VENDREL_TRY(collect_stale_builds(store, std::nullopt, trust));
  tidy_store(store, std::nullopt, trust);
  VENDREL_TRY(remove_chunk_cache(store / chunks_folder_name));

  const auto slots_file = store / slots_file_name;
  VENDREL_TRY_ASSIGN(slots_attributes, platform::read_own_attributes(slots_file));
  if (slots_attributes.kind == platform::PathKind::file) {
    std::error_code code;
    std::filesystem::remove(slots_file, code);
    if (code) return fail(os_error("Could not remove installed.json", code));
  }

  // The store's own record of the build that ran cleanly; gone with the builds.
  std::error_code clean_run_error;
  std::filesystem::remove(store / clean_run_file_name, clean_run_error);
  if (clean_run_error)
    return fail(os_error("Could not remove " + std::string(clean_run_file_name), clean_run_error));

  lock.release();
  std::error_code ignored;
  std::filesystem::remove(store / ".lock", ignored);
  std::filesystem::remove(store, ignored);  // only when empty
  return {};
}

}  // namespace vendrel
