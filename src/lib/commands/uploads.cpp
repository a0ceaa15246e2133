// Bindings of the uploads commands.
#include <chrono>
#include <mutex>

#include "dialog/dialog.hpp"
#include "lib/commands/command.hpp"
#include "uploads/uploads.hpp"

namespace quorin::lib {
namespace {

// Builds the upload request from pointers into the payload, which stays unchanged throughout. The
// first field that fails its conversion ends the reading, and the partly filled request is
// discarded.
std::expected<uploads::UploadFileRequest, std::string> read_upload_file_request(Call& call) {
  auto values = call.record_fields("request", "UploadFileRequest",
                                   {{"uploadToken", true}, {"url", true}, {"method", true}, {"headers", true}});
  if (!values) return std::unexpected(std::move(values).error());
  uploads::UploadFileRequest request;
  // The order must match the first three specs above: 0 is uploadToken, 1 is url, 2 is method.
  // Changing one list without the other would put values in the wrong members without an error.
  // Index 3, headers, is read separately because it is not a text.
  std::string* texts[] = {&request.upload_token, &request.url, &request.method};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = json::as_string(*(*values)[i]);
    if (!text) return std::unexpected(call.invalid_args("request", text.error()));
    *texts[i] = std::move(*text);
  }
  const auto& headers = *(*values)[3];
  // An empty object is accepted and adds no headers. One header value that fails the text
  // conversion rejects the whole request.
  if (!headers.is_object()) return std::unexpected(call.invalid_args("request", json::invalid_type(headers, "a map")));
  for (const auto& [name, value] : headers.items()) {
    auto text = json::as_string(value);
    if (!text) return std::unexpected(call.invalid_args("request", text.error()));
    request.headers[name] = std::move(*text);
  }
  return request;
}

// The shell's file dialog for a pick command's task (it waits for the user).
uploads::FileDialog shell_dialog(const shell::AppHandle& app) {
  // Holds its own copy of the application handle, so the dialog function stays usable after
  // shell_dialog has returned.
  return [app](const uploads::FileDialogRequest& request) {
    shell::plugins::OpenDialogOptions options;
    options.filters.push_back({request.filter_name, request.extensions});
    options.multiple = request.multiple;
    return shell::plugins::pick_files(app, options);
  };
}

void bind_pick(CommandList& list, std::string_view name, uploads::PickKind kind) {
  // The binding keeps the name as a view, so its characters must outlive the command list; the
  // callers pass string literals. The kind is captured by value because this function returns long
  // before the command runs.
  list.push_back({name, Runs::Task, [kind](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<uploads::PendingUploadState>(call));
    return module_answer(uploads::pick_files(kind, shell_dialog(call.app()), *state));
  }});
}

// Upload progress for a page's callback channel: "Started", "Progress" at most every 100 ms or
// 1 %, "Finished".
class ProgressChannel {
 public:
  explicit ProgressChannel(shell::ChannelSink sink) : sink_(std::move(sink)) {}

  uploads::UploadProgress callback() {
    // An empty callback tells the uploader that nobody listens. Otherwise the callback points at
    // this object, which must stay in place and alive until the upload ends.
    if (!sink_) return {};
    return [this](std::uint64_t sent, std::uint64_t total) { report(sent, total); };
  }
  void finished() {
    // Sent only after a "Started", so an upload that never reported progress sends neither event.
    if (sink_ && started_) sink_(nlohmann::json{{"event", "Finished"}});
  }

 private:
  void report(std::uint64_t sent, std::uint64_t total) {
    // The first report sends "Started" with the total and then goes on, so it can send a
    // "Progress" as well.
    if (!started_) {
      started_ = true;
      sink_(nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", total}}}});
    }
    const auto now = std::chrono::steady_clock::now();
    // A repeated count is dropped even when the interval has passed. The reported_ flag is needed
    // because last_sent_ starts at 0, and a first report of 0 bytes would otherwise look like a
    // repeat.
    if (reported_ && sent == last_sent_) return;
    // With a total of 5000 the step is 50 bytes: after a report at 100, a count of 149 waits for
    // the interval while 150 goes out at once. With a total of 40 the division gives 0, which is
    // raised to 1. A count below the last one wraps around in the unsigned subtraction and is
    // reported at once. The final count needs no step or interval.
    const bool due = sent == total || sent - last_sent_ >= std::max<std::uint64_t>(total / 100, 1) ||
                     now - last_at_ >= kInterval;
    if (!due) return;
    sink_(nlohmann::json{{"event", "Progress"}, {"data", {{"sentBytes", sent}, {"totalBytes", total}}}});
    // Updated only when an event went out, so skipped reports add up towards the next step.
    reported_ = true;
    last_sent_ = sent;
    last_at_ = now;
  }

  static constexpr auto kInterval = std::chrono::milliseconds(100);
  shell::ChannelSink sink_;
  bool started_ = false;
  bool reported_ = false;
  std::uint64_t last_sent_ = 0;
  std::chrono::steady_clock::time_point last_at_{};
};

}  // namespace

void bind_uploads_commands(CommandList& list) {
  list.push_back({"quorin_discard_upload_token", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(upload_token, call.text("uploadToken"));
    QUORIN_TAKE(state, managed_state<uploads::PendingUploadState>(call));
    auto removed = uploads::discard_upload_token(*state, upload_token);
    if (!removed) return std::unexpected(std::move(removed).error());
    return nlohmann::ordered_json(*removed);
  }});
  list.push_back({"quorin_duplicate_upload_token", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(upload_token, call.text("uploadToken"));
    QUORIN_TAKE(state, managed_state<uploads::PendingUploadState>(call));
    auto token = uploads::duplicate_upload_token(*state, upload_token);
    if (!token) return std::unexpected(std::move(token).error());
    return nlohmann::ordered_json(*token);
  }});
  bind_pick(list, "quorin_pick_document_file", uploads::PickKind::DocumentFile);
  bind_pick(list, "quorin_pick_document_files", uploads::PickKind::DocumentFiles);
  bind_pick(list, "quorin_pick_media_file", uploads::PickKind::MediaFile);
  bind_pick(list, "quorin_pick_media_files", uploads::PickKind::MediaFiles);
  bind_pick(list, "quorin_pick_messenger_image", uploads::PickKind::MessengerImage);
  list.push_back({"quorin_stage_clipboard_file", Runs::Task, [](Call& call) -> Answer {
    // The texts come back in the order of the specs, so the indexes below depend on it. The true
    // at the end of the binding leaves long texts in pieces, which is why dataBase64 goes through
    // take_long_text.
    QUORIN_TAKE(fields, call.take_text_fields("request", "StageClipboardFileRequest",
                                              {{"fileName", true}, {"contentType", true}, {"dataBase64", true}}));
    QUORIN_TAKE(state, managed_state<uploads::PendingUploadState>(call));
    auto record = uploads::stage_clipboard_file(
        {std::move(fields[0]), std::move(fields[1]), call.take_long_text(std::move(fields[2]))}, *state);
    if (!record) return std::unexpected(std::move(record).error());
    return uploads::to_json(*record);
  }, true});
  list.push_back({"quorin_upload_file", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(request, read_upload_file_request(call));
    QUORIN_TAKE(state, managed_state<uploads::PendingUploadState>(call));
    // Declared here so that it outlives upload_file, whose callback points at it. Without
    // onProgress the sink is empty and the upload runs without reports.
    ProgressChannel progress(call.channel("onProgress"));
    auto result = uploads::upload_file(request, *state, progress.callback());
    // Sent before the answer is returned, and only on success; after a failure the page learns the
    // outcome from the error text alone.
    if (result) progress.finished();
    return module_answer(std::move(result));
  }});
  list.push_back({"quorin_upload_memo_content", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(fields, call.take_text_fields("request", "MemoContentUploadRequest",
                                              {{"memoId", true}, {"fileName", true}, {"contentType", true}, {"dataBase64", true}}));
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    // Index 3 is the long text and the others are short ones; each is moved out once. The upload
    // needs the sign-in state rather than the pending uploads.
    return module_answer(uploads::upload_memo_content(
        {std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), call.take_long_text(std::move(fields[3]))},
        *state));
  }, true});
  list.push_back({"quorin_upload_messenger_image", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(fields, call.take_text_fields("request", "PendingMultipartUploadRequest", {{"uploadToken", true}}));
    QUORIN_TAKE(auth_state, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(upload_state, managed_state<uploads::PendingUploadState>(call));
    // The record has a single field, so index 0 is the upload token.
    return module_answer(uploads::upload_messenger_image(fields[0], *auth_state, *upload_state));
  }});
}

}  // namespace quorin::lib
