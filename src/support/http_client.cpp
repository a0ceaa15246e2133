/*
 * Runs HTTP requests through libcurl: a call sets up its own easy handle, and one thread drives
 * all handles through one multi handle. perform_detailed checks the request, builds headers and
 * body, hands the handle to TransferLoop and waits; meanwhile callbacks on the loop thread fill
 * the call's Transfer. A body source that may wait is read by ReadAhead on the blocking pool, and
 * the transfer pauses while its buffer is empty. A callback that stops a transfer leaves the
 * reason in Transfer, which perform_detailed reads before libcurl's result code, since the code
 * alone does not tell these cases apart.
 */
#include "support/http_client.hpp"

#include <atomic>

#include <curl/curl.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <quorin/build_settings.hpp>

#include "support/encoding.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/test_platform.hpp"

namespace quorin::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_tchar(unsigned char c) {
  static constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
  return (c < 0x80 && std::isalnum(c) != 0) || symbols.find(static_cast<char>(c)) != std::string_view::npos;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The segments of a streamed body, read in order.
struct SegmentedBody {
  std::vector<std::string> owned;  // part headers and delimiters
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> shared;
  // Views into the strings of owned and the bytes of shared, so neither may change once these are
  // set. index and offset name the next byte to read, and nothing sets them back: a body is good
  // for one pass.
  std::vector<std::string_view> segments;
  std::size_t index = 0;
  std::size_t offset = 0;

  std::uint64_t length() const {
    std::uint64_t n = 0;
    for (auto s : segments) n += s.size();
    return n;
  }
  // Fills the buffer across segment borders. With segments of 5 and 3 bytes and a buffer of 6, the
  // first call copies 5 and 1 and leaves index 1, offset 1; the second returns 2 and the third 0.
  // An empty segment takes 0 bytes and is stepped over.
  std::size_t read(std::span<char> buffer) {
    std::size_t n = 0;
    while (n < buffer.size() && index < segments.size()) {
      const auto seg = segments[index];
      const std::size_t take = std::min(buffer.size() - n, seg.size() - offset);
      std::copy_n(seg.data() + offset, take, buffer.data() + n);
      n += take;
      offset += take;
      if (offset == seg.size()) {
        ++index;
        offset = 0;
      }
    }
    return n;
  }
};

// A quoted-string of a part header: backslash and quote escaped, control characters dropped.
std::string quoted_parameter(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The multipart body and its Content-Type, or the reason it cannot be built.
std::expected<std::pair<std::shared_ptr<SegmentedBody>, std::string>, std::string> build_multipart(
    const std::vector<MultipartPart>& parts) {
  // Used for a part without bytes. It is static because the segments keep a view of it after this
  // function returns.
  static const std::vector<std::uint8_t> empty;
  for (const auto& part : parts) {
    if (!valid_media_type(part.content_type)) return std::unexpected(std::string("The part's content type is not a media type."));
  }
  std::string boundary;
  // The boundary must not occur in the bytes of a part, or the receiver would cut the part there.
  // A clash draws a new token and checks all parts again.
  for (bool clash = true; clash;) {
    boundary = "quorin-" + support::generate_random_token(24);
    clash = false;
    for (const auto& part : parts) {
      if (part.bytes && as_text(*part.bytes).find(boundary) != std::string_view::npos) clash = true;
    }
  }
  auto body = std::make_shared<SegmentedBody>();
  body->owned.reserve(parts.size() + 1);
  for (const auto& part : parts) {
    // The line break before a delimiter belongs to the delimiter and not to the part's bytes; the
    // first delimiter needs none. An empty owned marks the first part.
    std::string head = (body->owned.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Disposition: form-data; name=" +
                       quoted_parameter(part.name) + "; filename=" + quoted_parameter(part.file_name) +
                       "\r\nContent-Type: " + part.content_type + "\r\n\r\n";
    body->owned.push_back(std::move(head));
    body->shared.push_back(part.bytes);
  }
  body->owned.push_back((parts.empty() ? "--" : "\r\n--") + boundary + "--\r\n");
  // Views are taken after the last push into owned: growing the vector could move its strings, and
  // a short string's text moves with it.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    body->segments.push_back(body->owned[i]);
    body->segments.push_back(as_text(body->shared[i] ? *body->shared[i] : empty));
  }
  body->segments.push_back(body->owned.back());
  return std::pair{body, "multipart/form-data; boundary=" + boundary};
}

// Wakes the transfer thread out of its wait (defined with the loop below).
void wake_transfer_loop();

// The text of a failure thrown inside a callback or a read.
std::string thrown_text() {
  // Rethrows the exception being handled to learn its type, so this may be called only while one
  // is being handled; elsewhere the bare throw would end the process.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory during the transfer.";
  } catch (...) {
    return "The transfer stopped on an internal error.";
  }
}

constexpr std::string_view kEndedEarly = "The request body ended before its declared length.";

// A body source that may wait, read on the blocking pool into a bounded buffer ahead of libcurl.
// The transfer thread takes from the buffer; when it is empty the transfer pauses, and the reader
// asks the loop to resume it once there is more (or an end or an error to report). One reader runs
// at a time; it stops when the buffer is full and is started again as the transfer drains it.
class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  static constexpr std::size_t kCapacity = 256 * 1024;
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit ReadAhead(BodySource source) : source_(std::move(source)), ring_(kCapacity), piece_(kPiece) {}

  // Result of take(): bytes, a pause (nothing yet), or the end (error() tells a failure).
  static constexpr std::size_t kPause = static_cast<std::size_t>(-1);

  // Starts the first read before the transfer begins; false when the pool took no task.
  bool start() {
    std::lock_guard lock(mutex_);
    return launch_locked();
  }

  // Transfer thread: up to `want` bytes into `out`.
  std::size_t take(char* out, std::size_t want) {
    std::lock_guard lock(mutex_);
    // Bytes held go out before an error is told. They may wrap round the ring's end: with head_ at
    // 240 KiB, 40 KiB held and 64 KiB wanted, 16 KiB come from the end and 24 KiB from the start,
    // and head_ becomes 24 KiB.
    if (size_ > 0) {
      const std::size_t n = std::min(want, size_);
      const std::size_t first = std::min(n, kCapacity - head_);
      std::copy_n(ring_.data() + head_, first, out);
      std::copy_n(ring_.data(), n - first, out + first);
      head_ = (head_ + n) % kCapacity;
      size_ -= n;
      // Starts the reader again once a whole piece fits, or the rest of the body if that is less,
      // so that a few freed bytes do not cost a pool task.
      if (!running_ && !finished_locked() && room_locked() >= std::min<std::uint64_t>(kPiece, remaining_locked()))
        launch_locked();
      return n;
    }
    // The buffer is empty from here on. After an error, or with nothing left to read, 0 ends the
    // body, and read_body asks error() for the reason.
    if (error_ || remaining_locked() == 0) return 0;
    if (!running_) launch_locked();
    if (error_) return 0;
    // Set under the mutex that the reader takes to add bytes: either the bytes were there when
    // this call looked, or the reader sees paused_ and wakes the loop.
    paused_ = true;
    return kPause;
  }

  // Set once the reader has failed; the transfer then ends with it.
  std::optional<std::string> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Transfer thread: whether the loop was asked to resume the paused transfer (clears the ask).
  bool take_resume() { return resume_.exchange(false); }

  // The transfer is over: the reader stops at its next step.
  void close() {
    // Does not wait for a read under way. run() holds a shared_ptr to this object, so that read
    // may end after the call has returned, and what the source's read function uses must last
    // until then.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::uint64_t remaining_locked() const { return source_.length - read_; }
  std::size_t room_locked() const { return kCapacity - size_; }
  bool finished_locked() const { return closed_ || error_.has_value() || remaining_locked() == 0; }

  // Needs mutex_ held. True also when a reader is running already or none is needed; false leaves
  // the reason in error_. running_ is set before the spawn, so no second reader can start beside
  // the first.
  bool launch_locked() {
    if (running_ || finished_locked()) return true;
    running_ = true;
    try {
      Runtime::instance().spawn_blocking([self = shared_from_this()] { self->run(); });
      return true;
    } catch (...) {
      running_ = false;
      error_ = thrown_text();
      return false;
    }
  }

  // Blocking pool: reads until the buffer is full, the source ends or fails, or the call is over.
  void run() {
    for (;;) {
      std::size_t want = 0;
      {
        std::lock_guard lock(mutex_);
        // Stopping is decided and running_ cleared under one lock. If take() makes room right
        // after, it finds running_ false and starts a new reader, so the transfer is not left
        // waiting for one that has gone.
        if (finished_locked() || room_locked() < std::min<std::uint64_t>(kPiece, remaining_locked())) {
          running_ = false;
          return;
        }
        want = static_cast<std::size_t>(std::min<std::uint64_t>({room_locked(), kPiece, remaining_locked()}));
      }
      // The read happens without the mutex, since the source may wait and take() on the transfer
      // thread must not.
      std::expected<std::size_t, std::string> got = std::size_t{0};
      try {
        got = source_.read ? source_.read(std::span<char>(piece_.data(), want)) : std::size_t{0};
      } catch (...) {
        got = std::unexpected(thrown_text());
      }
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        if (!got) {
          error_ = std::move(got).error();
        } else if (*got == 0 || *got > want) {
          // The source still owed bytes, so 0 is an early end. A count above want claims bytes
          // that piece_ does not hold and is refused the same way.
          error_ = std::string(kEndedEarly);
        } else {
          // The free space may wrap too: with head_ at 200 KiB and 40 KiB held, tail is 240 KiB,
          // and a piece of 64 KiB puts 16 KiB at the end and 48 KiB at the start.
          const std::size_t tail = (head_ + size_) % kCapacity;
          const std::size_t first = std::min(*got, kCapacity - tail);
          std::copy_n(piece_.data(), first, ring_.data() + tail);
          std::copy_n(piece_.data() + first, *got - first, ring_.data());
          size_ += *got;
          read_ += *got;
        }
        // An error wakes the transfer just as bytes do: libcurl then calls on_read again, which
        // finds the error. resume_ is set before the wake-up, so the round that follows sees it.
        if (paused_ && !closed_) {
          paused_ = false;
          wake = true;
          resume_ = true;
        }
        if (error_) running_ = false;
      }
      if (wake) wake_transfer_loop();
      if (!got || *got == 0) return;
    }
  }

  const BodySource source_;
  std::mutex mutex_;
  std::vector<char> ring_;
  std::vector<char> piece_;  // only the running reader uses it
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t read_ = 0;
  bool running_ = false;
  bool paused_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::atomic<bool> resume_{false};
};

// What one call shares with its callbacks. They write it on the loop thread while the caller waits
// in TransferLoop::perform, and the caller reads it after that returns, so it needs no lock.
struct Transfer {
  const Request* request = nullptr;
  const BodySource* upload = nullptr;
  std::shared_ptr<ReadAhead> ahead;  // for a source that may wait
  std::uint64_t uploaded = 0;
  std::optional<std::string> upload_error;
  std::optional<std::string> callback_error;  // a callback threw
  CURL* handle = nullptr;
  Response response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  bool answer_started = false;
  bool body_started = false;
  bool body_skipped = false;
};

// Returning 0 instead of n makes libcurl end the transfer with a write error, so each refusal here
// first sets a flag that tells perform_detailed the true reason.
std::size_t write_body(Transfer* t, char* data, std::size_t n) {
  if (!t->body_started) {
    t->body_started = true;
    if (t->request->on_head) {
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response.status);
      if (!t->request->on_head(t->response)) {
        t->body_skipped = true;
        return 0;
      }
    }
    if (t->request->on_start) {
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      // libcurl reports -1 for a length it does not know, as with a chunked answer; on_start then
      // gets nullopt.
      curl_off_t length = -1;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!t->request->on_start(status, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                    : std::nullopt)) {
        t->body_skipped = true;
        return 0;
      }
    }
  }
  // Counted before delivery, so the piece that passes the limit is not handed on. With a limit of
  // 10, pieces of 8 and 2 go through; with 8 and 4 the count reaches 12 and the second piece is
  // dropped.
  t->received += n;
  if (t->received > t->request->max_response_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // An exception must not pass through libcurl's C code, so it is turned into text here and 0 ends
  // the transfer. on_read and on_header do the same.
  try {
    return write_body(t, data, size * count);
  } catch (...) {
    t->callback_error = thrown_text();
    return 0;
  }
}

// Fills libcurl's upload buffer from ReadAhead when the source may wait, or straight from the
// source when it is in memory. The declared length rules: no more than that is asked for, and a
// source that ends before it aborts the upload.
std::size_t read_body(Transfer* t, char* buffer, std::size_t capacity) {
  const std::uint64_t remaining = t->upload->length - t->uploaded;
  if (remaining == 0) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, remaining));
  std::expected<std::size_t, std::string> got = std::size_t{0};
  if (t->ahead) {
    const std::size_t n = t->ahead->take(buffer, want);
    // Pausing leaves the loop thread free for the other transfers, and uploaded stays as it is
    // until bytes come.
    if (n == ReadAhead::kPause) return CURL_READFUNC_PAUSE;
    if (n == 0) {
      if (auto error = t->ahead->error()) got = std::unexpected(std::move(*error));
    } else {
      got = n;
    }
  } else if (t->upload->read) {
    got = t->upload->read(std::span<char>(buffer, want));
  }
  if (!got) {
    t->upload_error = std::move(got).error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > want) {
    t->upload_error = std::string(kEndedEarly);
    return CURL_READFUNC_ABORT;
  }
  t->uploaded += *got;
  if (t->request->on_upload_progress && !t->request->on_upload_progress(t->uploaded, t->upload->length)) {
    t->upload_error = "The upload was cancelled.";
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return read_body(t, buffer, size * count);
  } catch (...) {
    t->callback_error = thrown_text();
    return CURL_READFUNC_ABORT;
  }
}

std::size_t read_header(Transfer* t, char* data, std::size_t n) {
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim answer): keep only the last one's headers.
    t->response.headers.clear();
    t->answer_started = true;
    return n;
  }
  auto colon = line.find(':');
  // The empty line that ends the headers has no colon and is passed by. A line "Server:  x " is
  // kept as the name "Server" and the value "x".
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value), false});
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return read_header(t, data, size * count);
  } catch (...) {
    t->callback_error = thrown_text();
    return 0;
  }
}

std::expected<void, std::string> check_url(const std::string& url, bool allow_http) {
  for (char c : url) {
    // A NUL would end the text early at c_str(), so what is checked below would not be the whole
    // string given.
    if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(std::string("The URL contains a line break."));
  }
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("Out of memory"));
  // Flags of 0 give libcurl no leave to guess a scheme, so an address without one fails here.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string s(scheme);
  curl_free(scheme);
  if (s == "https" || (allow_http && s == "http")) return {};
  return std::unexpected(std::string("Only https addresses are allowed."));
}

}  // namespace

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Walks the text once with i: type, slash, subtype, then parameters. In "text/plain;
// charset=utf-8" the first two tokens end at 4 and 10, the semicolon at 10 leads to the name at
// 12, the equals sign is at 19 and the value ends at 25, the length, which the next round accepts.
bool valid_media_type(std::string_view text) {
  std::size_t i = 0;
  const auto token = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
    return i > start;
  };
  const auto ows = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  if (!token() || i >= text.size() || text[i] != '/') return false;
  ++i;
  if (!token()) return false;
  for (;;) {
    ows();
    if (i == text.size()) return true;
    if (text[i] != ';') return false;
    ++i;
    ows();
    // Empty parameters pass: "text/plain;" and "text/plain;;" are both accepted.
    if (i == text.size() || text[i] == ';') continue;
    if (!token() || i >= text.size() || text[i] != '=') return false;
    ++i;
    if (i < text.size() && text[i] == '"') {
      // Runs to the closing quote. A backslash takes the next byte along, so an escaped quote does
      // not close the string; a text that ends first is refused.
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') break;
        if (c == '\\') {
          if (++i >= text.size()) return false;
          const auto e = static_cast<unsigned char>(text[i]);
          if ((e < 0x20 && e != '\t') || e == 0x7F) return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
          return false;
        }
      }
      ++i;
    } else if (!token()) {
      return false;
    }
  }
}

// Gives the first match in order of arrival, as a view into this Response, so it must not outlive
// the headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string Response::charset() const {
  auto ct = header("Content-Type");
  if (!ct) return {};
  std::string lower(*ct);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For text/html; Charset="ISO-8859-1" the lower-cased text has charset= at 11, the value starts
  // at 19, and without its quotes the result is iso-8859-1. An unquoted value ends at a semicolon,
  // space or tab.
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return {};
  std::string value = lower.substr(pos + 8);
  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    auto end = value.find('"');
    if (end != std::string::npos) value.resize(end);
  } else {
    auto end = value.find_first_of("; \t");
    if (end != std::string::npos) value.resize(end);
  }
  return value;
}

std::string Response::text() const { return support::decode_text_lossy(body, charset()); }

std::expected<Response, std::string> perform(const Request& request) {
  auto r = perform_detailed(request);
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

namespace {
// The cancel flag of the current task (or thread), set by CancelScope.
const std::atomic<bool>* current_cancel_flag() { return static_cast<const std::atomic<bool>*>(Runtime::task_local(0)); }

// One thread drives every transfer through libcurl's multi interface; a call hands its easy handle
// over and waits (a task is set aside meanwhile, so waiting on the network holds no thread). Made
// with the first call. Nothing on this thread waits for anything but the sockets: bodies that may
// wait are read ahead elsewhere (ReadAhead), and the loop itself never allocates, so a failure can
// only end one call.
class TransferLoop {
 public:
  static TransferLoop& instance() {
    static auto* loop = new TransferLoop();  // lives until the process ends
    return *loop;
  }

  // Throws only before the handle was handed over (out of memory).
  CURLcode perform(CURL* handle, ReadAhead* ahead) {
    CURLcode result = CURLE_OK;
    auto job = std::make_unique<Job>();
    job->handle = handle;
    job->ahead = ahead;
    job->result = &result;
    Runtime::await([this, &job](std::function<void()> done) {
      // From here the loop owns the job and deletes it once the caller is woken. The wake-up comes
      // after the push, so the round it starts finds the job.
      Job* j = job.release();
      j->done = std::move(done);
      {
        std::lock_guard lock(mutex_);
        j->next = incoming_;
        incoming_ = j;
      }
      curl_multi_wakeup(multi_);
    });
    return result;
  }

  void wake() { curl_multi_wakeup(multi_); }

 private:
  // Linked in at most one list at a time: incoming, active (in the multi handle) or unwoken.
  struct Job {
    CURL* handle = nullptr;
    ReadAhead* ahead = nullptr;
    CURLcode* result = nullptr;
    std::function<void()> done;
    Job* prev = nullptr;
    Job* next = nullptr;
  };

  // The members are set before this body runs, so the new thread finds multi_ and empty lists. It
  // can be detached because instance() keeps the loop for the life of the process.
  TransferLoop() : multi_(curl_multi_init()) {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "quorin-http");
      run();
    }).detach();
  }

  // The caller is woken last: job->result and the ReadAhead belong to it and may be gone once done
  // has run. The reader is closed first, so it stops filling a buffer that no one reads.
  void finish(Job* job, CURLcode result) {
    if (job->ahead != nullptr) job->ahead->close();
    *job->result = result;
    wake_caller(job);
  }

  // A wake-up that fails (out of memory) is tried again on the next rounds.
  void wake_caller(Job* job) {
    try {
      job->done();
    } catch (...) {
      job->next = unwoken_;
      unwoken_ = job;
      return;
    }
    delete job;
  }

  void link_active(Job* job) {
    job->prev = nullptr;
    job->next = active_;
    if (active_ != nullptr) active_->prev = job;
    active_ = job;
  }
  void unlink_active(Job* job) {
    if (job->prev != nullptr) job->prev->next = job->next;
    else active_ = job->next;
    if (job->next != nullptr) job->next->prev = job->prev;
    job->prev = job->next = nullptr;
  }

  void run() {
    for (;;) {
      // Taken off whole before the walk, since a wake-up that fails again puts its job back on
      // unwoken_. next is read first because wake_caller deletes or relinks the job.
      Job* retry = unwoken_;
      unwoken_ = nullptr;
      while (retry != nullptr) {
        Job* next = retry->next;
        wake_caller(retry);
        retry = next;
      }
      Job* added = nullptr;
      {
        std::lock_guard lock(mutex_);
        added = incoming_;
        incoming_ = nullptr;
      }
      // In the order of arrival.
      Job* ordered = nullptr;
      // incoming_ is a stack: calls A, B, C stand there as C, B, A, and moving each to the front
      // of a new list gives A, B, C again.
      while (added != nullptr) {
        Job* next = added->next;
        added->next = ordered;
        ordered = added;
        added = next;
      }
      while (ordered != nullptr) {
        Job* job = ordered;
        ordered = ordered->next;
        // Lets the completion message below lead from the handle back to its job.
        curl_easy_setopt(job->handle, CURLOPT_PRIVATE, job);
        if (curl_multi_add_handle(multi_, job->handle) != CURLM_OK) {
          finish(job, CURLE_FAILED_INIT);
          continue;
        }
        link_active(job);
      }
      // An easy handle must not be used by two threads at once, so the reader only sets a flag and
      // the pause is lifted here, on the loop's own thread. This comes before curl_multi_perform,
      // so new bytes can go out in the same round.
      for (Job* job = active_; job != nullptr; job = job->next) {
        if (job->ahead != nullptr && job->ahead->take_resume()) curl_easy_pause(job->handle, CURLPAUSE_CONT);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Copied out first: msg is no longer valid once the handle is removed.
        CURL* handle = msg->easy_handle;
        const CURLcode result = msg->data.result;
        Job* job = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &job);
        curl_multi_remove_handle(multi_, handle);
        if (job == nullptr) continue;
        // Unlinked before finish, which may delete the job or use its next for unwoken_.
        unlink_active(job);
        finish(job, result);
      }
      // At least once a second, so cancel flags are looked at while transfers wait; soon while a
      // wake-up is still owed.
      curl_multi_poll(multi_, nullptr, 0, unwoken_ != nullptr ? 10 : 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  Job* incoming_ = nullptr;  // under mutex_
  Job* active_ = nullptr;    // the loop thread's own
  Job* unwoken_ = nullptr;   // the loop thread's own
};

int on_progress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void wake_transfer_loop() { TransferLoop::instance().wake(); }
}  // namespace

// Only the address is kept, so the flag must outlive this scope and the transfers started in it.
// Scopes nest: while an inner one lives, new transfers look at its flag alone, and its end puts
// the outer one back.
CancelScope::CancelScope(const std::atomic<bool>& cancelled) : previous_(current_cancel_flag()) {
  Runtime::task_local(0) = &cancelled;
}
CancelScope::~CancelScope() { Runtime::task_local(0) = previous_; }

std::expected<Response, Failure> perform_detailed(const Request& request) {
  global_init();
  const std::atomic<bool>* current_cancel = current_cancel_flag();
  if (current_cancel != nullptr && current_cancel->load()) {
    return std::unexpected(Failure{"The transfer was cancelled.", false, false});
  }
  const auto refuse = [](std::string text) { return std::unexpected(Failure{std::move(text), false, false}); };
  if (request.method.empty()) return refuse(std::string("The HTTP method is empty."));
  for (char c : request.method) {
    if (!is_tchar(static_cast<unsigned char>(c))) return refuse(std::string("The HTTP method is not valid."));
  }
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return refuse(std::string("A header name is not valid."));
    if (!valid_header_value(h.value)) return refuse(std::string("A header value contains a line break."));
    // libcurl works out both from the length it is given; a second value from the caller could
    // disagree with the body sent.
    if (iequals(h.name, "Content-Length") || iequals(h.name, "Transfer-Encoding"))
      return refuse("The client sets " + h.name + " itself.");
  }
  const int bodies = (request.body ? 1 : 0) + (request.body_stream ? 1 : 0) + (request.multipart.empty() ? 0 : 1);
  if (bodies > 1) return refuse(std::string("A request has one body."));
  // The streamed body of this call: the caller's, or the multipart parts'.
  std::optional<BodySource> stream = request.body_stream;
  std::string content_type = request.content_type;
  if (!request.multipart.empty()) {
    auto built = build_multipart(request.multipart);
    if (!built) return refuse(built.error());
    auto body = built->first;
    // The lambda shares ownership of the body, so the body lives as long as the source does. The
    // last field marks it as in memory, so the loop thread reads it directly, without a ReadAhead.
    stream = BodySource{body->length(),
                        [body](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                          return body->read(buffer);
                        },
                        true};
    content_type = std::move(built->second);
  }
  const bool has_body = request.body || stream;
  if (!request.multipart.empty() && !request.content_type.empty())
    return refuse(std::string("A multipart body has its own content type."));
  if (!valid_header_value(request.user_agent) || !valid_header_value(request.content_type)) {
    return refuse(std::string("A header value contains a line break."));
  }
  const bool testing = build::testing_build;
  // Plain http passes only in a testing build, and even there https_only rules it out. The same
  // choice limits redirects below.
  const bool allow_http = testing && !request.https_only;
  if (auto ok = check_url(request.url, allow_http); !ok) return refuse(ok.error());

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return refuse(std::string("The HTTP client could not be created."));
  CURL* h = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  // A failed append returns null and leaves the list as it was, so raw keeps the old list and
  // headers still frees it.
  auto append = [&raw](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next != nullptr) raw = next;
    return next != nullptr;
  };
  bool has_accept = false;
  bool ok = true;
  for (const auto& hd : request.headers) {
    if (iequals(hd.name, "Accept")) has_accept = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    ok = ok && append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // A name with a colon and nothing after it removes the header libcurl would add by itself, here
  // its default Accept. The bare Content-Type and Expect lines below work alike; without the last,
  // libcurl might hold a body back to wait for a 100 answer.
  if (!has_accept) ok = ok && append("Accept:");
  if (has_body && !content_type.empty()) {
    ok = ok && append("Content-Type: " + content_type);
  } else {
    ok = ok && append("Content-Type:");
  }
  ok = ok && append("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  if (!ok) return refuse(std::string("Out of memory"));

  Transfer transfer;
  transfer.request = &request;
  transfer.handle = h;
  transfer.upload = stream ? &*stream : nullptr;
  if (stream && !stream->in_memory) transfer.ahead = std::make_shared<ReadAhead>(*stream);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allow_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allow_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  // Covers the whole transfer, connecting and upload included; to libcurl 0 means no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Without this option set, libcurl neither asks for compression nor undoes it, so
  // max_response_bytes counts the content as the server sent it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Every call has its own connection, closed after it, as with a handle of its own.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

  if (stream) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream->length));
    } else {
      // PUT is the method an upload has by itself. Another one, PATCH say, keeps the upload's way
      // of reading and changes only the word in the request line.
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(stream->length));
      if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      // libcurl reads the body in place, so request.body must stay as it is until the transfer
      // ends. The size is given, so a zero byte does not end the body.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // POSTFIELDS alone makes a POST, so a PATCH with a body needs its own name put back; without a
    // body this names methods such as DELETE.
    if (request.method != "POST" || !request.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Declared outside the block below so that both last through the transfer: libcurl keeps the
  // pointer to the connect-to list and does not copy it.
  std::shared_ptr<const support::PlatformSettings> platform;
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
#ifdef QUORIN_TESTING
  {
    platform = support::platform_settings();
    if (!platform->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, platform->ca_file.c_str());
    curl_slist* list = nullptr;
    for (const auto& entry : platform->connect_to) {
      curl_slist* next = curl_slist_append(list, entry.c_str());
      if (next == nullptr) {
        curl_slist_free_all(list);
        return refuse(std::string("Out of memory"));
      }
      list = next;
    }
    connect_to.reset(list);
    if (list != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, list);
  }
#endif

  // The flag was fetched on the caller's side, because on_progress runs on the loop thread, where
  // the task's own slot is out of reach. NOPROGRESS must be 0, or libcurl does not call
  // on_progress.
  if (current_cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(current_cancel));
  }

  CURLcode rc = CURLE_OK;
  try {
    if (transfer.ahead && !transfer.ahead->start()) return refuse(transfer.ahead->error().value_or(""));
    rc = TransferLoop::instance().perform(h, transfer.ahead.get());
  } catch (...) {
    // The loop did not get the handle, so its finish() will not close the reader.
    if (transfer.ahead) transfer.ahead->close();
    return refuse(thrown_text());
  }
  // These come before the result code, which for a stopped callback says no more than that reading
  // or writing failed.
  if (transfer.callback_error) return std::unexpected(Failure{std::move(*transfer.callback_error), false, false});
  if (transfer.upload_error) return std::unexpected(Failure{std::move(*transfer.upload_error), false, false});
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (has_body) {
    // A 2xx answer to a body that did not go out whole is a failure (a server may answer before it
    // has read it). Any other final status is the server's answer (an authentication front end
    // refusing the request after its headers) and takes its normal road. With a followed redirect
    // the count is the last request's.
    const std::uint64_t length = stream ? stream->length : request.body->size();
    curl_off_t sent = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
    std::uint64_t went_out = sent > 0 ? static_cast<std::uint64_t>(sent) : 0;
    // uploaded counts what read_body handed over. The smaller number is taken, so neither count
    // alone can make a short body look whole.
    if (stream) went_out = std::min(went_out, transfer.uploaded);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    const bool answered_otherwise = status >= 300;
    // With 1000 bytes declared and 400 gone out, a 200 is reported as a failure naming both
    // numbers, while a 403 goes on below as a normal answer. If the transfer failed with no status
    // at all, libcurl's own error is reported instead.
    if (redirects == 0 && went_out < length && !answered_otherwise &&
        (rc == CURLE_OK || transfer.body_skipped || status > 0)) {
      std::string text = "The request body was not sent whole: " + std::to_string(went_out) + " of " +
                         std::to_string(length) + " bytes went out";
      text += status > 0 ? " before the server answered with status " + std::to_string(status) + "." : ".";
      return std::unexpected(Failure{std::move(text), false, false});
    }
  }
  if (transfer.too_large) return std::unexpected(Failure{"The answer is too large.", true, true});
  // Skipping the body makes rc a write error although the caller asked for it, so this is answered
  // before rc is looked at.
  if (transfer.body_skipped) {
    transfer.response.status = status;
    return std::move(transfer.response);
  }
  if (rc != CURLE_OK) {
    if (transfer.sink_stopped) return std::unexpected(Failure{"The transfer was stopped.", true, false});
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // answer_started tells the caller whether a status line had come before the transfer failed.
    return std::unexpected(Failure{support::utf8_lossy(text), transfer.answer_started, false});
  }
  transfer.response.status = status;
  if (!transfer.body_started && request.on_start) request.on_start(status, 0);
  return std::move(transfer.response);
}

}  // namespace quorin::http
