// Push event files: the push broker writes one JSON file per activated push notification into the
// push events folder; the program takes them out in name order and hands them to the web UI.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/strict_json.hpp"

namespace quorin::push {

inline constexpr std::string_view kNoDataFolderText =
    "XDG_DATA_HOME und HOME sind für das Benutzerkonto nicht gesetzt.";
inline constexpr std::size_t kEventsPerTake = 100;
// Far above any activation record; keeps one call's work on the main thread small.
inline constexpr std::size_t kMaxEventFileBytes = 1 << 20;
// Inside the events folder: files that can never be taken.
inline constexpr std::string_view kRejectedFolder = "rejected";

// The user's data folder joined with "Quorin", "Push" and "events".
std::expected<std::filesystem::path, std::string> push_events_folder();

// The extension (after the last dot, a leading dot alone does not count) is exactly "json".
bool is_event_file_name(std::string_view name);

// Takes up to kEventsPerTake regular "*.json" files of the folder in byte order of their names:
// each is read (without following links or blocking), parsed as one strict JSON value and deleted,
// then its value joins the answer. A missing folder (or a non-folder there) answers an empty array.
// The first failing file ends the call; when events were already taken they are answered,
// otherwise the failure's text is. A file that fails for its own sake (unreadable, not UTF-8, not
// one JSON value, too large) is moved into kRejectedFolder and never read again, so the files after
// it are taken by the next call; where it cannot be moved, the process remembers it and later calls
// pass it by. One that fails for want of descriptors or memory, or cannot be deleted, stays.
std::expected<json::OrderedJson, std::string> take_push_events(const std::filesystem::path& folder);

// Command `quorin_take_native_push_events`.
std::expected<json::OrderedJson, std::string> take_native_push_events();

// Removes event temporaries (".<name>.json.XXXXXX") that a writer killed before its rename left
// in the folder; see support::remove_stale_temporaries.
std::size_t remove_stale_event_temporaries(const std::filesystem::path& folder);

// The writer's side: makes the folder (0700) when missing and writes the event as one new file, under
// a temporary name first, synced and then renamed to "<time>-<random>.json" so that a reader sees
// it whole and later activations sort after earlier ones. Answers the file's path.
std::expected<std::filesystem::path, std::string> write_push_event(const std::filesystem::path& folder,
                                                                  const json::OrderedJson& event);

}  // namespace quorin::push
