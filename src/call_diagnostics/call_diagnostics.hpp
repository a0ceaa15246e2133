// Call diagnostics for automated call tests: a binding file ties the run to a test execution, and
// the page script's samples are checked and appended to "native-media.jsonl".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "call_diagnostics/call_diagnostics_state.hpp"
#include "support/strict_json.hpp"

namespace quorin::call_diagnostics {

inline constexpr std::string_view directory_variable = "QUORIN_DESKTOP_CALL_DIAGNOSTICS_DIRECTORY";
inline constexpr std::string_view directory_prefix = "QuorinDesktopCall-";
inline constexpr std::string_view binding_file_name = "binding.json";
inline constexpr std::string_view output_file_name = "native-media.jsonl";
inline constexpr std::string_view schema_version = "quorin-desktop-call-diagnostics/v1";
inline constexpr std::uint64_t max_binding_bytes = 4096;
inline constexpr std::uint64_t max_binding_lifetime_ms = 900000;
inline constexpr std::uint32_t max_samples = 450;

inline constexpr std::string_view text_unavailable = "Diagnostics unavailable";
inline constexpr std::string_view text_disabled = "Diagnostics disabled";
inline constexpr std::string_view text_invalid = "Invalid or expired diagnostics sample";
inline constexpr std::string_view text_write_failed = "Cannot record diagnostics";

struct Binding {
  std::string execution_id;
  std::string case_id;
  std::string source_commit;
  std::uint64_t expires_at_ms = 0;
};

struct Sample {
  std::uint32_t sequence = 0;
  std::string offer_hash;
  bool incoming_ui = false;
  bool media_connected = false;
  std::uint32_t live_tracks = 0;
  std::uint32_t open_peers = 0;
  std::uint32_t stats_errors = 0;
  std::uint64_t audio_sent_bytes = 0;
  std::uint64_t audio_received_bytes = 0;
  std::uint64_t video_sent_frames = 0;
  std::uint64_t video_received_frames = 0;
  std::uint32_t remote_width = 0;
  std::uint32_t remote_height = 0;
};

using Clock = std::function<std::uint64_t()>;

// Wall clock in Unix milliseconds; 0 before the epoch.
std::uint64_t now_unix_ms();

// Reads the binding file's text: one object of exactly the four keys (or the array form).
std::expected<Binding, std::string> parse_binding(std::string_view text);
bool validate_binding(const Binding& binding, std::uint64_t now);

// Reads the command argument `value` as a Sample; errors are reader texts without the input.
std::expected<Sample, std::string> read_sample(const json::Json& value);

class Recorder {
 public:
  Recorder(int fd, std::uint64_t expires_at_ms, Clock clock);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::expected<void, std::string> record(const Sample& sample);
  bool enabled();
  std::uint32_t accepted();

 private:
  std::mutex mutex_;
  int fd_;
  std::uint64_t expires_at_ms_;
  std::uint32_t accepted_ = 0;
  bool poisoned_ = false;  // an earlier holder failed abnormally
  Clock clock_;
};

// Builds the state from the environment once at start-up; every failure leaves diagnostics off.
CallDiagnostics call_diagnostics_from_env();
// The same from a given directory value and temporary folder (tests inject both and the clock).
CallDiagnostics call_diagnostics_from_directory(const std::optional<std::string>& directory_value,
                                                const std::filesystem::path& temp_folder, Clock clock);

// Command bodies.
bool desktop_call_diagnostics_enabled(const CallDiagnostics& state);
std::expected<void, std::string> record_call_diagnostics_sample(const CallDiagnostics& state, const Sample& sample);

// The page script injected after every finished load of the main webview.
std::string_view call_diagnostics_script();

// The page-load step: on a finished load of the webview "main", hands the script to `evaluate`
// (whose result is ignored). The script itself asks whether diagnostics are on.
void inject_call_diagnostics_script(std::string_view webview_label, bool finished,
                                    const std::function<void(std::string_view)>& evaluate);

}  // namespace quorin::call_diagnostics
