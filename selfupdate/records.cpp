/*
 * Turns the self-update's records into JSON text and back. Each record has one constexpr table of
 * fields, and its format and parse functions both work from that table, so the written and the
 * accepted form cannot drift apart. Enums and paths pass through small text adapters named in the
 * tables. read_record loads a file under a size cap; started_marker_names builds on it, but
 * compares the marker as plain text instead of parsing it.
 */
#include "selfupdate/records.h"

#include <cstddef>

#include "json/strict_reader.h"
#include "json/writer.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"

namespace vendrel {

namespace {

// 1 << 20 is 1,048,576 bytes, the 1 MiB that records.h promises to read_record's callers.
constexpr std::size_t max_record_bytes = 1 << 20;

using json::Presence;

// The hand-off.

constexpr json::FieldRule hand_off_fields[] = {
    json::field<&HandOffRecord::executable, PathAsText>("executable"),
    json::field<&HandOffRecord::version>("version"),
    json::field<&HandOffRecord::handed_off_at_ms>("handed_off_at_ms").described_as("an integer"),
    // Left out while unknown, as by the launchers that never wrote it.
    json::field<&HandOffRecord::process_id>("process_id", Presence::optional).left_out_when_zero(),
};
constexpr json::RecordRule hand_off_rule =
    json::record<HandOffRecord>("a hand-off record", hand_off_fields);

// The notice.

struct NoticeKindText {
  // An unknown word fails the whole parse and leaves `kind` untouched; it never falls back to one
  // of the two known kinds.
  static Status read(LauncherNotice::Kind& kind, std::string_view text) {
    if (text == "updated")
      kind = LauncherNotice::Kind::updated;
    else if (text == "restored")
      kind = LauncherNotice::Kind::restored;
    else
      return fail("unknown notice kind `" + std::string(text) + "`");
    return {};
  }
  // The string parameter goes unused: both words are literals, so the returned view outlives the
  // call.
  static std::string_view write(LauncherNotice::Kind kind, std::string&) {
    return kind == LauncherNotice::Kind::updated ? "updated" : "restored";
  }
};

constexpr json::FieldRule notice_fields[] = {
    json::field<&LauncherNotice::kind, NoticeKindText>("kind"),
    json::field<&LauncherNotice::version>("version"),
    json::field<&LauncherNotice::reason>("reason"),
};
constexpr json::RecordRule notice_rule =
    json::record<LauncherNotice>("a launcher notice", notice_fields);

// The journal.

constexpr json::FieldRule swap_file_fields[] = {
    json::field<&SwapFile::path>("path"),         json::field<&SwapFile::had_old>("had_old"),
    json::field<&SwapFile::has_new>("has_new"),   json::field<&SwapFile::executable>("executable"),
    json::field<&SwapFile::incoming>("incoming"), json::field<&SwapFile::aside>("aside"),
    json::field<&SwapFile::discard>("discard"),
};
constexpr json::RecordRule swap_file_rule = json::record<SwapFile>("a swap file", swap_file_fields);

// read keeps no words of its own but compares against what write gives. A new state therefore
// needs a case in write and a place in read's list; without the latter it would be written and
// then refused on reading.
struct SwapStateText {
  static std::string_view write(SwapState state, std::string&) {
    switch (state) {
      case SwapState::swapping:
        return "swapping";
      case SwapState::swapped:
        return "swapped";
      case SwapState::committed:
        return "committed";
      case SwapState::restored:
        return "restored";
    }
    // Reached only by a value outside the enum. It is written as the state that has the swap
    // undone.
    return "swapping";
  }
  static Status read(SwapState& state, std::string_view name) {
    std::string room;
    for (SwapState each :
         {SwapState::swapping, SwapState::swapped, SwapState::committed, SwapState::restored}) {
      // "committed" differs from the words for swapping and swapped and matches on the third turn.
      if (name == write(each, room)) {
        state = each;
        return {};
      }
    }
    return fail("unknown swap state `" + std::string(name) + "`");
  }
};

// Keys are written in table order, so moving a line here changes the bytes of the journal. `files`
// nests swap_file_rule for its elements.
constexpr json::FieldRule journal_fields[] = {
    json::field<&SwapJournal::state, SwapStateText>("state"),
    json::field<&SwapJournal::folder, PathAsText>("folder"),
    json::field<&SwapJournal::version>("version"),
    json::field<&SwapJournal::previous_version>("previous_version"),
    json::field<&SwapJournal::entry, PathAsText>("entry"),
    json::field<&SwapJournal::previous_executable, PathAsText>("previous_executable"),
    json::field<&SwapJournal::files>("files", swap_file_rule),
};
constexpr json::RecordRule journal_rule =
    json::record<SwapJournal>("a swap journal", journal_fields);

// The versions rolled back.

struct Versions {
  // The rules describe fields of a record, so the bare list is wrapped to become
  // {"versions":[...]}.
  std::vector<std::string> versions;
};

constexpr json::FieldRule versions_fields[] = {json::field<&Versions::versions>("versions")};
constexpr json::RecordRule versions_rule =
    json::record<Versions>("a list of versions", versions_fields);

}  // namespace

std::string format_hand_off(const HandOffRecord& record) {
  return json::write<hand_off_rule>(record);
}

Result<HandOffRecord> parse_hand_off(std::string_view text) {
  HandOffRecord record;
  // A failed read returns its error here, so a half-filled record never reaches the caller. A text
  // without process_id leaves it at its initial 0.
  VENDREL_TRY(json::read(text, hand_off_rule, record));
  return record;
}

std::string format_notice(const LauncherNotice& notice) { return json::write<notice_rule>(notice); }

Result<LauncherNotice> parse_notice(std::string_view text) {
  LauncherNotice notice;
  VENDREL_TRY(json::read(text, notice_rule, notice));
  return notice;
}

std::string format_journal(const SwapJournal& journal) {
  return json::write<journal_rule>(journal);
}

Result<SwapJournal> parse_journal(std::string_view text) {
  SwapJournal journal;
  VENDREL_TRY(json::read(text, journal_rule, journal));
  return journal;
}

std::string format_versions(const std::vector<std::string>& versions) {
  return json::write<versions_rule>(Versions{versions});
}

Result<std::vector<std::string>> parse_versions(std::string_view text) {
  Versions read;
  VENDREL_TRY(json::read(text, versions_rule, read));
  // Returning a member of a local does not move by itself; without std::move the list would be
  // copied.
  return std::move(read.versions);
}

Result<std::string> read_record(const std::filesystem::path& path) {
  return read_capped(path, max_record_bytes);
}

// The version must be followed directly by a newline. For "2.0.0", the text "2.0.0\n" matches,
// "2.0.0-rc.1\n" has '-' at index 5 and does not, and "2.0.0" cut off before its newline fails the
// size test. That test comes first, so the index is in range. A marker that cannot be read counts
// as not naming the version.
bool started_marker_names(const std::filesystem::path& marker, std::string_view version) {
  auto text = read_record(marker);
  return text && text->size() > version.size() && text->starts_with(version) &&
         (*text)[version.size()] == '\n';
}

}  // namespace vendrel
