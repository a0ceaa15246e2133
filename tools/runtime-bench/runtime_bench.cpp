// Runtime benchmark: N slow network commands (HTTP calls to a loopback server that never answers
// until the end) run as tasks at once; meanwhile quick commands are posted one after another, each
// answered on the main loop, and the time from posting to the answer on the main thread is printed
// with the worker-thread count; also a burst of 1000 quick commands at once. Prints which goals
// are met; checks no threshold.
// Usage: quorin-runtime-bench [slow commands, default 1000]
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts every connection and keeps it open, silent, until released.
class SilentServer {
 public:
  SilentServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4096) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentServer() {
    released_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  std::size_t held() const { return held_.load(); }
  void release() { released_ = true; }

 private:
  void run() {
    std::vector<int> fds;
    while (!released_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) fds.push_back(fd);
      held_ = fds.size();
    }
    for (int fd : fds) ::close(fd);
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> released_{false};
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

// Posts one quick command and runs the main loop until its answer arrives there; milliseconds.
double quick_command(quorin::Runtime& runtime) {
  const auto posted = Clock::now();
  bool answered = false;
  runtime.spawn([&answered] {
    std::string answer = R"({"ok":true,"value":true})";
    quorin::Runtime::post_main([&answered, answer] { answered = !answer.empty(); });
  });
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  return std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
}

// Prints the phase's figures with the largest worker-thread count seen in it; answers its maximum.
double report(const char* phase, std::vector<double> ms, std::size_t threads) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-32s quick command answered: p50 %6.2f ms, max %6.2f ms (%4zu samples); worker threads %zu\n", phase,
              ms[ms.size() / 2], ms.back(), ms.size(), threads);
  return ms.back();
}

// Posts `count` quick commands at once; milliseconds until the last answer is on the main thread.
double burst(quorin::Runtime& runtime, int count) {
  const auto posted = Clock::now();
  int answered = 0;
  for (int i = 0; i < count; ++i)
    runtime.spawn([&answered] {
      std::string answer = R"({"ok":true,"value":true})";
      quorin::Runtime::post_main([&answered, answer] { answered += answer.empty() ? 0 : 1; });
    });
  while (answered < count) g_main_context_iteration(nullptr, TRUE);
  return std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int slow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(slow) * 6 + 256);
  setrlimit(RLIMIT_NOFILE, &files);

  quorin::Runtime::bind_main_thread();
  // Held like the program's main loop holds it, so answers always arrive through the loop.
  g_main_context_acquire(nullptr);
  quorin::Runtime& runtime = quorin::Runtime::instance();
  SilentServer server;
  std::atomic<int> finished{0};

  std::size_t most_threads = 0;
  const auto threads = [&] {
    most_threads = std::max(most_threads, runtime.worker_stats().threads);
    return runtime.worker_stats().threads;
  };
  std::vector<double> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(quick_command(runtime));
  double worst = report("idle:", idle, threads());
  const double burst_ms = burst(runtime, 1000);
  std::printf("%-32s all answered after %.2f ms; worker threads %zu\n", "1000 quick commands at once:", burst_ms,
              threads());

  const auto started = Clock::now();
  for (int i = 0; i < slow; ++i)
    runtime.spawn([&finished, port = server.port()] {
      quorin::http::Request r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + "/slow";
      r.timeout = std::chrono::seconds(60);
      (void)quorin::http::perform(r);
      ++finished;
    });
  std::vector<double> ramp, held;
  std::size_t ramp_threads = 0, held_threads = 0;
  while (server.held() < static_cast<std::size_t>(slow) && Clock::now() - started < std::chrono::seconds(60)) {
    ramp.push_back(quick_command(runtime));
    ramp_threads = std::max(ramp_threads, threads());
  }
  const double ramp_s = std::chrono::duration<double>(Clock::now() - started).count();
  for (int i = 0; i < 50; ++i) {
    held.push_back(quick_command(runtime));
    held_threads = std::max(held_threads, threads());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("%d slow commands waiting on the network after %.2f s (%zu tasks set aside)\n", slow, ramp_s,
              runtime.worker_stats().waiting);
  if (!ramp.empty()) worst = std::max(worst, report("while the slow commands start:", ramp, ramp_threads));
  worst = std::max(worst, report("while they all wait:", held, held_threads));

  server.release();
  while (finished.load() < slow) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  std::printf("goals (%zu cores):\n", cores);
  std::printf("  a quick command under 50 ms in every phase (largest %.2f ms): %s\n", worst, worst < 50 ? "met" : "not met");
  std::printf("  worker threads bounded by the cores plus 16 (most %zu): %s\n", most_threads,
              most_threads <= cores + 16 ? "met" : "not met");
  std::printf("  1000 quick commands at once answered under 100 ms (%.2f ms): %s\n", burst_ms,
              burst_ms < 100 ? "met" : "not met");
  return 0;
}
