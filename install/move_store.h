// Moving the installed game to another library folder: the whole store folder (builds, the
// chunk cache, files the game wrote beside its own) goes from one library folder to another.
//
// A record in the data folder, written before anything moves, names both folders and whether
// the new place is whole yet; it is the move's one point of decision. Until it says "moved" the
// old store is untouched and the new one is removed by settle_store_move(); once it does, the
// new store is whole on disk and the old one is removed. A kill at any instant therefore leaves
// one whole store that the record and the settings lead back to, never none.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "transfer/job_progress.h"

namespace vendrel {

inline constexpr std::string_view store_move_file_name = "store-move.json";

// Moves the store of `from_library` to `to_library`, under the store lock, through `record`
// (the data folder's store-move.json). On one volume the folder is renamed in one step;
// otherwise every file is copied (files the builds share stay shared), flushed, the record
// turns to "moved", and the old store goes. Progress runs in phase `moving` over the bytes
// copied; a stop before the record turns ends with "Stopped" and leaves the old store alone.
//
// Refused before anything is written: a path that is not absolute; a target that is the game
// folder or lies inside it (ErrorKind::inside_folder); a target that is a link
// (ErrorKind::linked_path), not a folder, or a folder that holds anything (ErrorKind::not_empty);
// a store without an installed game or holding a link; a volume without room for the copy
// (ErrorKind::no_room, with both figures).
[[nodiscard]] Status move_store(const std::filesystem::path& record,
                                const std::filesystem::path& from_library,
                                const std::filesystem::path& to_library, JobProgress& progress);

// What a move that was cut short left, settled: `library` is the folder the settings name.
// Returns the library folder that now holds the game: `library` itself, or the move's target
// when the move got as far as its record's "moved" (the caller then makes the settings name
// it). The half that is not kept is removed. The record goes once the settings name the folder
// it led to, or when it has nothing more to say.
[[nodiscard]] Result<std::filesystem::path> settle_store_move(const std::filesystem::path& record,
                                                              const std::filesystem::path& library);

}  // namespace vendrel
