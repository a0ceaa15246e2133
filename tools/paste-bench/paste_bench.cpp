// One paste of the largest media the staging command takes (25,000,000 bytes, as 33,333,336
// characters of base64), run through the command's binding as the page's call would be. Prints the
// peak resident memory above the start, before and during staging. Not a test: no threshold.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_core.hpp"
#include "lib/dispatcher.hpp"
#include "support/encoding.hpp"
#include "support/runtime.hpp"
#include "uploads/uploads.hpp"

using namespace quorin;

namespace {

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// Sets the peak to the present resident size, so that the next peak is that of what follows.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double mb(long kb) { return static_cast<double>(kb) * 1024.0 / 1e6; }

}  // namespace

int main() {
  Runtime::bind_main_thread();
  constexpr std::size_t kBytes = 25'000'000;
  const long start = status_kb("VmRSS");

  std::string text;
  {
    std::vector<std::uint8_t> media(kBytes);
    std::uint32_t x = 2463534242u;
    for (auto& b : media) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    text = support::base64_encode(media);
  }
  const std::size_t text_bytes = text.size();

  // Just enough of an application for the command: its one managed state.
  auto core = std::make_shared<bench::StatesCore>();
  core->manage(std::make_shared<uploads::PendingUploadState>());
  bool done = false, ok = false;
  std::string answer;
  shell::Invocation inv;
  inv.command = "quorin_stage_clipboard_file";
  inv.payload = nlohmann::json::object();
  inv.payload["request"] = {{"fileName", "paste.png"}, {"contentType", "image/png"}, {"dataBase64", std::move(text)}};
  inv.caller = {"main", "main", true};
  inv.app = shell::AppHandle(core);
  inv.responder = shell::Responder([&](bool answered_ok, nlohmann::ordered_json value) {
    done = true;
    ok = answered_ok;
    answer = value.dump();
  });
  const long holding = status_kb("VmRSS");

  const bool peak_reset = reset_peak();
  const auto* binding = lib::find_command(inv.command);
  if (binding == nullptr) {
    std::fprintf(stderr, "the staging command is not in the table\n");
    return 1;
  }
  const auto began = std::chrono::steady_clock::now();
  lib::run_binding(*binding, inv);
  for (int i = 0; i < 1000 && !done; ++i) g_main_context_iteration(nullptr, TRUE);
  const auto took = std::chrono::steady_clock::now() - began;
  const long peak = status_kb("VmHWM");
  if (!done || !ok) {
    std::fprintf(stderr, "staging failed: %s\n", answer.c_str());
    return 1;
  }

  std::printf("one paste: %zu bytes of media as %zu characters of base64\n", kBytes, text_bytes);
  std::printf("resident before the call (the page's arguments): %.1f MB above the start\n", mb(holding - start));
  if (peak_reset)
    std::printf("peak resident while staging: %.1f MB above the start\n", mb(peak - start));
  else
    std::printf("peak resident while staging: not measured (/proc/self/clear_refs refused)\n");
  std::printf("staging took %.0f ms\n", std::chrono::duration<double, std::milli>(took).count());
  return 0;
}
