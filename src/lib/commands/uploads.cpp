// Bindings of the uploads commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_uploads_commands(CommandList& list) {
  list.push_back({"quorin_discard_upload_token", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(upload_token, call.text("uploadToken"));
    (void)upload_token;
    return not_available();
  }});
  list.push_back({"quorin_duplicate_upload_token", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(upload_token, call.text("uploadToken"));
    (void)upload_token;
    return not_available();
  }});
  list.push_back({"quorin_pick_document_file", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_pick_document_files", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_pick_media_file", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_pick_media_files", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_pick_messenger_image", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_stage_clipboard_file", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "StageClipboardFileRequest", {{"fileName", true}, {"contentType", true}, {"dataBase64", true}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_upload_file", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "UploadFileRequest", {{"uploadToken", true}, {"url", true}, {"method", true}, {"headers", true}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_upload_memo_content", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "MemoContentUploadRequest", {{"memoId", true}, {"fileName", true}, {"contentType", true}, {"dataBase64", true}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_upload_messenger_image", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "PendingMultipartUploadRequest", {{"uploadToken", true}}));
    (void)request;
    return not_available();
  }});
}

}  // namespace quorin::lib
