/*
 * Sets up and writes a bounded log of call samples for one test run. Set-up vets the directory,
 * validates its binding, creates the output file and writes a header line; only then is a Recorder
 * made to own the descriptor. read_sample turns JSON into a Sample, and Recorder::record checks
 * expiry, sequence and ranges under a mutex before appending it as a line. A state without a
 * Recorder means diagnostics are off, which is also how set-up reports failure.
 */
#include "call_diagnostics/call_diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <quorin/build_settings.hpp>

#include "support/files.hpp"

namespace quorin::call_diagnostics {
namespace fs = std::filesystem;
using json::Json;

namespace {

// Plain ranges do not depend on the locale and also work for negative char values, which
// std::isxdigit does not allow.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes the sequence length from the lead byte, then gathers six bits from each continuation byte.
// An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // The string ends inside a sequence, so the character is incomplete.
      if (i + k >= s.size()) return false;
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. For example C0 AF decodes to
    // 0x2F, which needs just one byte, and ED A0 80 decodes to the surrogate 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::expected<std::uint64_t, std::string> as_u64(const Json& value) { return json::as_unsigned(value); }

// Reads 64 bits first and then checks the range, so 4294967296 gives an error instead of wrapping
// to 0.
std::expected<std::uint32_t, std::string> as_u32(const Json& value) {
  auto v = json::as_unsigned(value);
  if (!v) return std::unexpected(v.error());
  if (*v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("invalid value: integer out of range for u32"));
  return static_cast<std::uint32_t>(*v);
}

// Reads one field into `out`, prefixing the error with the field name.
template <typename T, typename Reader>
bool take(const Json* value, std::string_view name, Reader reader, T& out, std::string& error) {
  // The pointer must not be null; callers pass entries of a record that read_record accepted. On
  // failure `out` keeps its old value.
  auto v = reader(*value);
  if (!v) {
    error = std::string(v.error()) + " for field `" + std::string(name) + "`";
    return false;
  }
  out = *v;
  return true;
}

Json binding_json(const Binding& b) {
  Json j = Json::object();
  j["caseId"] = b.case_id;
  j["executionId"] = b.execution_id;
  j["expiresAtMs"] = b.expires_at_ms;
  j["sourceCommit"] = b.source_commit;
  return j;
}

Json sample_json(const Sample& s) {
  Json j = Json::object();  // nlohmann's default object keeps keys in byte order
  j["audioReceivedBytes"] = s.audio_received_bytes;
  j["audioSentBytes"] = s.audio_sent_bytes;
  j["incomingUi"] = s.incoming_ui;
  j["liveTracks"] = s.live_tracks;
  j["mediaConnected"] = s.media_connected;
  j["offerHash"] = s.offer_hash;
  j["openPeers"] = s.open_peers;
  j["remoteHeight"] = s.remote_height;
  j["remoteWidth"] = s.remote_width;
  j["sequence"] = s.sequence;
  j["statsErrors"] = s.stats_errors;
  j["videoReceivedFrames"] = s.video_received_frames;
  j["videoSentFrames"] = s.video_sent_frames;
  return j;
}

// An empty hash is accepted, so a sample can be recorded without one. Otherwise it takes exactly
// 64 hex digits, in either case.
bool offer_hash_ok(std::string_view h) {
  if (h.empty()) return true;
  if (h.size() != 64) return false;
  for (char c : h)
    if (!is_hex(c)) return false;
  return true;
}

// The directory must be the user's own and not writable by anyone else: it lies in a shared folder.
bool owned_private_directory(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Mode 0755 passes, while 0775 fails on the group's write bit.
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Looks the file up relative to the open directory, and O_NOFOLLOW refuses a symbolic link in its
// place.
std::optional<std::string> read_binding_file(int dir_fd) {
  auto file = support::open_regular_file(std::string(binding_file_name), O_NOFOLLOW, dir_fd);
  // The size is tested before reading, so an oversized file is turned away without loading it.
  if (!file || file->size() > max_binding_bytes) return std::nullopt;
  auto text = file->read_all(max_binding_bytes);
  if (!text || text->size() > max_binding_bytes) return std::nullopt;  // unreadable, or grew while being read
  return std::move(*text);
}

}  // namespace

std::uint64_t now_unix_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time and make everything look expired.
  if (d.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  // Whole seconds and the rest are converted apart: 1700000000 s and 123456789 ns give
  // 1700000000000 + 123 = 1700000000123.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

// Checks structure and types only; the contents are left to validate_binding.
std::expected<Binding, std::string> parse_binding(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The order of names here sets the indices used below, so f[3] is expiresAtMs. Change both
  // together.
  auto fields = json::read_record(*parsed, "Binding",
                                  {{"executionId"}, {"caseId"}, {"sourceCommit"}, {"expiresAtMs"}},
                                  {.allow_array_form = true, .deny_unknown_fields = true});
  if (!fields) return std::unexpected(fields.error());
  Binding b;
  std::string error;
  const auto& f = *fields;
  if (!take(f[0], "executionId", json::as_string, b.execution_id, error) ||
      !take(f[1], "caseId", json::as_string, b.case_id, error) ||
      !take(f[2], "sourceCommit", json::as_string, b.source_commit, error) ||
      !take(f[3], "expiresAtMs", as_u64, b.expires_at_ms, error))
    return std::unexpected(error);
  return b;
}

// Limits each identifier's length and characters, then requires an expiry that is near but not yet
// reached.
bool validate_binding(const Binding& b, std::uint64_t now) {
  auto all = [](std::string_view s, auto pred) {
    for (char c : s)
      if (!pred(c)) return false;
    return true;
  };
  if (b.execution_id.empty() || b.execution_id.size() > 80 ||
      !all(b.execution_id, [](char c) { return is_alnum(c) || c == '-'; }))
    return false;
  if (b.case_id.empty() || b.case_id.size() > 120 ||
      !all(b.case_id, [](char c) { return is_alnum(c) || c == '-' || c == '.'; }))
    return false;
  // A full 40-digit hex commit id is required; abbreviated ones fail.
  if (b.source_commit.size() != 40 || !all(b.source_commit, is_hex)) return false;
  // The first comparison guards the unsigned subtraction, which would wrap for a past expiry. With
  // now = 1000000, an expiry of 1900000 is just accepted, while 1900001 and 1000000 are refused.
  return now < b.expires_at_ms && b.expires_at_ms - now <= max_binding_lifetime_ms;
}

// Checks types and integer widths. Limits such as 128 tracks are applied later, in
// Recorder::record.
std::expected<Sample, std::string> read_sample(const Json& value) {
  auto fields = json::read_record(value, "Sample",
                                  {{"sequence"}, {"offerHash"}, {"incomingUi"}, {"mediaConnected"}, {"liveTracks"},
                                   {"openPeers"}, {"statsErrors"}, {"audioSentBytes"}, {"audioReceivedBytes"},
                                   {"videoSentFrames"}, {"videoReceivedFrames"}, {"remoteWidth"}, {"remoteHeight"}},
                                  {.allow_array_form = true, .deny_unknown_fields = true});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  Sample s;
  std::string error;
  // The indices follow the name list above. Reading stops at the first bad field, so the error
  // names that one.
  if (!take(f[0], "sequence", as_u32, s.sequence, error) ||
      !take(f[1], "offerHash", json::as_string, s.offer_hash, error) ||
      !take(f[2], "incomingUi", json::as_bool, s.incoming_ui, error) ||
      !take(f[3], "mediaConnected", json::as_bool, s.media_connected, error) ||
      !take(f[4], "liveTracks", as_u32, s.live_tracks, error) ||
      !take(f[5], "openPeers", as_u32, s.open_peers, error) ||
      !take(f[6], "statsErrors", as_u32, s.stats_errors, error) ||
      !take(f[7], "audioSentBytes", as_u64, s.audio_sent_bytes, error) ||
      !take(f[8], "audioReceivedBytes", as_u64, s.audio_received_bytes, error) ||
      !take(f[9], "videoSentFrames", as_u64, s.video_sent_frames, error) ||
      !take(f[10], "videoReceivedFrames", as_u64, s.video_received_frames, error) ||
      !take(f[11], "remoteWidth", as_u32, s.remote_width, error) ||
      !take(f[12], "remoteHeight", as_u32, s.remote_height, error))
    return std::unexpected(error);
  return s;
}

// Takes ownership of fd, which the destructor closes; the caller must not close it afterwards.
Recorder::Recorder(int fd, std::uint64_t expires_at_ms, Clock clock)
    : fd_(fd), expires_at_ms_(expires_at_ms), clock_(std::move(clock)) {}

Recorder::~Recorder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> Recorder::record(const Sample& s) {
  // Held across the check, the write and the counter update, so concurrent callers cannot use the
  // same sequence number or mix the order of lines.
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(text_unavailable));
  try {
    const std::uint64_t now = clock_();
    // Sequence numbers start at 1 and have no gaps: after sample 1, another 1 or a 3 is refused
    // and 2 is still expected. A refused sample changes nothing, so a correct one can follow.
    if (now >= expires_at_ms_ || accepted_ >= max_samples || s.sequence != accepted_ + 1 || s.live_tracks > 128 ||
        s.open_peers > 128 || s.stats_errors > 1000 || s.remote_width > 16384 || s.remote_height > 16384 ||
        !offer_hash_ok(s.offer_hash))
      return std::unexpected(std::string(text_invalid));
    Json line = Json::object();
    line["observedAtMs"] = clock_();
    line["sample"] = sample_json(s);
    if (!support::write_all(fd_, json::dump(line) + "\n")) return std::unexpected(std::string(text_write_failed));
    // Advanced only after a successful write, so after a failed one the same sequence number is
    // still the next expected.
    accepted_ = s.sequence;
    return {};
  } catch (...) {
    // Permanent: after an exception, record() reports unavailable and enabled() returns false for
    // the rest of this object's life.
    poisoned_ = true;
    return std::unexpected(std::string(text_unavailable));
  }
}

// Looks at poisoning and expiry, not at the sample count: a recorder that has reached max_samples
// still reports true until it expires.
bool Recorder::enabled() {
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  return clock_() < expires_at_ms_;
}

// As sequences have no gaps, this is both the number of samples written and the last sequence
// number.
std::uint32_t Recorder::accepted() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// Goes from checks that change nothing to creating the output file, so a bad directory or binding
// leaves no file behind.
CallDiagnostics call_diagnostics_from_directory(const std::optional<std::string>& directory_value,
                                                const fs::path& temp_folder, Clock clock) {
  if (!directory_value) return {};
  try {
    std::error_code ec;
    const fs::path given(*directory_value);
    if (!fs::is_directory(given, ec)) return {};
    // Both paths are resolved before comparing, since the temporary folder may itself be reached
    // through a link, as /tmp is on macOS.
    const fs::path dir = fs::canonical(given, ec);
    if (ec) return {};
    const fs::path temp = fs::canonical(temp_folder, ec);
    if (ec) return {};
    // The directory must lie directly in the temporary folder; a deeper one is refused.
    if (!dir.has_parent_path() || dir.parent_path() != temp) return {};
    const std::string name = dir.filename().string();
    if (!valid_utf8(name) || name.size() < directory_prefix.size() || !name.starts_with(directory_prefix)) return {};
    if (!owned_private_directory(dir)) return {};

    // The binding is read and the output created through this one descriptor, so both use the same
    // directory even if its path is renamed in between.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return {};
    auto text = read_binding_file(dir_fd);
    std::optional<Binding> binding;
    if (text) {
      auto parsed = parse_binding(*text);
      // The clock is a parameter, so the expiry check follows the same time source that the
      // Recorder uses later.
      if (parsed && validate_binding(*parsed, clock())) binding = std::move(*parsed);
    }
    if (!binding) {
      ::close(dir_fd);
      return {};
    }
    // O_EXCL fails if the output already exists, so a directory serves one run and earlier results
    // are never overwritten. Mode 0600 keeps the file to its owner, and O_APPEND puts each write
    // at the end.
    int fd = ::openat(dir_fd, std::string(output_file_name).c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir_fd);
    if (fd < 0) return {};
    Json header = Json::object();
    header["binding"] = binding_json(*binding);
    header["build"] = std::string(build::version);
    header["observedAtMs"] = clock();
    header["schemaVersion"] = std::string(schema_version);
    // The header has to be the first line, before any sample. If it fails, no Recorder owns fd
    // yet, so it is closed here; the file remains, and another attempt in this directory stops at
    // O_EXCL.
    if (!support::write_all(fd, json::dump(header) + "\n")) {
      ::close(fd);
      return {};
    }
    CallDiagnostics state;
    // The Recorder owns fd from here on and stops accepting samples at the binding's expiry.
    state.recorder = std::make_shared<Recorder>(fd, binding->expires_at_ms, std::move(clock));
    return state;
  } catch (...) {
    return {};
  }
}

CallDiagnostics call_diagnostics_from_env() {
  const char* value = std::getenv(std::string(directory_variable).c_str());
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return {};
  // An unset variable becomes nullopt, which leaves diagnostics off; a set but empty one goes
  // through the directory checks.
  return call_diagnostics_from_directory(value ? std::optional<std::string>(value) : std::nullopt, temp,
                                         now_unix_ms);
}

void inject_call_diagnostics_script(std::string_view webview_label, bool finished,
                                    const std::function<void(std::string_view)>& evaluate) {
  // An empty `evaluate` is skipped, because calling an empty std::function throws.
  if (!finished || webview_label != "main" || !evaluate) return;
  evaluate(call_diagnostics_script());
}

bool desktop_call_diagnostics_enabled(const CallDiagnostics& state) {
  // The result can change from true to false during a run, as the Recorder expires or is poisoned.
  return state.recorder && state.recorder->enabled();
}

std::expected<void, std::string> record_call_diagnostics_sample(const CallDiagnostics& state, const Sample& sample) {
  // Has its own text, so a caller can tell diagnostics that never started from a sample the
  // Recorder refused.
  if (!state.recorder) return std::unexpected(std::string(text_disabled));
  return state.recorder->record(sample);
}

}  // namespace quorin::call_diagnostics
