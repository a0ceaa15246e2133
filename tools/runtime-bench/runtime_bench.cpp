// Runtime benchmark on the program's own commands: N slow commands (`quorin_workspace_request`:
// the installation id from the credential store, then the workspace call, which a loopback server
// holds until the end) run at once; meanwhile quick commands (`quorin_automation_status`, a task
// that answers from memory) are dispatched one after another as the page's calls are, and the time
// from dispatch to the answer on the main thread is printed with the worker-thread count; also a
// burst of 1000 quick commands at once; then workspace requests with 1 MB and 12 MB bodies, read
// from their message as the shell reads a page's call, and the main thread's share of each dispatch
// (wall and CPU time of dispatch_frontend_command). Prints which goals are met; checks no threshold.
// Usage: quorin-runtime-bench [slow commands, default 1000]
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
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

#include "auth/auth_state.hpp"
#include "auth/credentials.hpp"
#include "automation/automation_state.hpp"
#include "bench_core.hpp"
#include "lib/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "support/clock.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"
#include "workspaces/workspace_lease_state.hpp"

using namespace quorin;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::string_view kWorkspace = "ws-bench";

// Answers the workspace session request at once and holds every other request, silent, until
// released; then answers each with a small JSON value.
class HoldingServer {
 public:
  HoldingServer() {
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
  ~HoldingServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  std::size_t held() const { return held_.load(); }
  void release() { released_ = true; }

 private:
  struct Client {
    int fd;
    std::string head;
    bool held = false;
  };

  static void answer(int fd, std::string_view body) {
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
  static void answer_session(int fd) {
    answer(fd, R"({"accessToken":"bench-lease","expiresAtUtc":"2030-01-01T00:00:00Z",)"
               R"("access":{"membershipId":"m-bench","workspaceId":"ws-bench","userId":"u-bench"}})");
  }

  void run() {
    std::vector<Client> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (const auto& c : clients) fds.push_back({c.fd, static_cast<short>(c.held ? 0 : POLLIN), 0});
      ::poll(fds.data(), fds.size(), 10);
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients.push_back({fd, {}});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Client& c = clients[i - 1];
        char buffer[4096];
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        c.head.append(buffer, static_cast<std::size_t>(n));
        if (c.head.find("\r\n\r\n") == std::string::npos) continue;
        const std::string line = c.head.substr(0, c.head.find("\r\n"));
        if (line.find("/session ") != std::string::npos) {
          answer_session(c.fd);
          c.fd = -1;
        } else {
          c.held = true;
        }
      }
      std::size_t held = 0;
      for (auto& c : clients) {
        if (c.fd >= 0 && c.held && released_) {
          answer(c.fd, R"({"ok":true})");
          c.fd = -1;
        }
        if (c.fd >= 0 && c.held) ++held;
      }
      std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
      held_ = held;
    }
    for (auto& c : clients) ::close(c.fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> released_{false}, stop_{false};
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

// Just enough of an application for the commands, signed in with a workspace open.
std::shared_ptr<bench::StatesCore> make_core() {
  auto auth = std::make_shared<auth::DesktopAuthState>();
  auth::ActiveSession session;
  session.access_token = "bench-access";
  session.refresh_token = "bench-refresh";
  session.expires_at = support::monotonic_now() + std::chrono::hours(1);
  session.session = nlohmann::ordered_json::object();
  auth->session_slot->value.active = std::move(session);
  auto leases = std::make_shared<workspaces::WorkspaceLeaseState>();
  leases->active_workspace->value = std::string(kWorkspace);
  auto core = std::make_shared<bench::StatesCore>();
  core->manage(std::move(auth));
  core->manage(std::move(leases));
  core->manage(std::make_shared<automation::AutomationState>());
  return core;
}

// Dispatches one command as the shell does with a page's call; `answered` runs on the main thread.
void dispatch(const std::shared_ptr<bench::StatesCore>& core, std::string command, Json payload,
              std::function<void(bool ok)> answered) {
  shell::Invocation inv;
  inv.command = std::move(command);
  inv.payload = std::move(payload);
  inv.caller = {"main", "main", true};
  inv.app = shell::AppHandle(core);
  // As for the page: the answer is serialised where it is made and its text handed to the main thread.
  inv.responder = shell::Responder::with_text(
      [answered = std::move(answered)](std::string text) { answered(text.starts_with(R"({"ok":true)")); });
  if (!lib::dispatch_frontend_command(std::move(inv))) {
    std::fprintf(stderr, "command not in the table\n");
    std::exit(1);
  }
}

void quick(const std::shared_ptr<bench::StatesCore>& core, std::function<void(bool)> answered) {
  dispatch(core, "quorin_automation_status", Json::object(), std::move(answered));
}

// One quick command, the main loop run until its answer is there; milliseconds.
double quick_command(const std::shared_ptr<bench::StatesCore>& core) {
  const auto posted = Clock::now();
  bool answered = false;
  quick(core, [&answered](bool) { answered = true; });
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

// `count` quick commands at once; milliseconds until the last answer is on the main thread.
double burst(const std::shared_ptr<bench::StatesCore>& core, int count) {
  const auto posted = Clock::now();
  int answered = 0;
  for (int i = 0; i < count; ++i) quick(core, [&answered](bool) { ++answered; });
  while (answered < count) g_main_context_iteration(nullptr, TRUE);
  return std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct LargeDispatch {
  std::size_t message_bytes = 0;
  double parse_ms = 0, dispatch_ms = 0, dispatch_cpu_ms = 0;
  bool answered = false;
};

// One workspace request whose body is records of about `body_bytes` in all, as the page's call
// arrives: its message text read by the strict reader (the shell's part), then dispatched; the
// main thread's share of the dispatch is timed, then the loop runs until the answer is there.
LargeDispatch large_request(const std::shared_ptr<bench::StatesCore>& core, std::size_t body_bytes) {
  Json records = Json::array();
  const std::string text(80, 'x');
  for (std::size_t i = 0, size = 0; size < body_bytes; ++i, size += 100)
    records.push_back({{"id", "r-" + std::to_string(i)}, {"text", text}, {"n", i}});
  const Json args = {{"workspaceId", kWorkspace},
                     {"request", {{"method", "POST"}, {"path", "/api/workspaces/v1/ws-bench/items"}, {"body", {{"items", std::move(records)}}}}}};
  const std::string message = R"({"key":"k","command":"quorin_workspace_request","args":)" + args.dump() + "}";
  LargeDispatch figures;
  figures.message_bytes = message.size();
  auto parse_started = Clock::now();
  auto parsed = json::parse_strict(message);
  figures.parse_ms = std::chrono::duration<double, std::milli>(Clock::now() - parse_started).count();
  if (!parsed) {
    std::fprintf(stderr, "message: %s\n", parsed.error().c_str());
    std::exit(1);
  }
  shell::Invocation inv;
  inv.command = (*parsed)["command"].get<std::string>();
  inv.payload = std::move((*parsed)["args"]);
  inv.message_bytes = message.size();
  inv.caller = {"main", "main", true};
  inv.app = shell::AppHandle(core);
  bool answered = false;
  inv.responder = shell::Responder::with_text([&answered](std::string) { answered = true; });
  const double cpu = thread_cpu_ms();
  const auto started = Clock::now();
  (void)lib::dispatch_frontend_command(std::move(inv));
  figures.dispatch_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  figures.dispatch_cpu_ms = thread_cpu_ms() - cpu;
  const auto waiting = Clock::now();
  while (!answered && Clock::now() - waiting < std::chrono::seconds(60)) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  figures.answered = answered;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int slow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(slow) * 6 + 256);
  setrlimit(RLIMIT_NOFILE, &files);

  Runtime& runtime = Runtime::instance();
  // As at the program's start, and as after its first sign-in: the store is connected and holds
  // the installation id. Set up before this thread becomes the main thread, which never waits on
  // the system.
  if (auto id = runtime.run_blocking([] { platform::connect_credential_store(); return auth::ensure_installation_id(); });
      !id) {
    std::printf("credential store: %s (the slow commands fail at it)\n", id.error().c_str());
  }
  Runtime::bind_main_thread();
  // Held like the program's main loop holds it, so answers always arrive through the loop.
  g_main_context_acquire(nullptr);
  HoldingServer server;
  auto settings = support::build_platform_settings();
  settings.workspace_api_base = "http://127.0.0.1:" + std::to_string(server.port());
  support::set_platform_settings_for_tests(settings);
  auto core = make_core();

  std::size_t most_threads = 0;
  const auto threads = [&] {
    most_threads = std::max(most_threads, runtime.worker_stats().threads);
    return runtime.worker_stats().threads;
  };
  std::vector<double> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(quick_command(core));
  double worst = report("idle:", idle, threads());
  const double burst_ms = burst(core, 1000);
  std::printf("%-32s all answered after %.2f ms; worker threads %zu\n", "1000 quick commands at once:", burst_ms,
              threads());

  int finished = 0, succeeded = 0;
  const Json slow_call = {{"workspaceId", kWorkspace},
                          {"request", {{"method", "GET"}, {"path", "/api/workspaces/v1/ws-bench/slow"}, {"body", nullptr}}}};
  const auto started = Clock::now();
  for (int i = 0; i < slow; ++i)
    dispatch(core, "quorin_workspace_request", slow_call, [&](bool ok) {
      ++finished;
      succeeded += ok ? 1 : 0;
    });
  std::vector<double> ramp, held;
  std::size_t ramp_threads = 0, held_threads = 0;
  while (server.held() + static_cast<std::size_t>(finished) < static_cast<std::size_t>(slow) &&
         Clock::now() - started < std::chrono::seconds(60)) {
    ramp.push_back(quick_command(core));
    ramp_threads = std::max(ramp_threads, threads());
  }
  const double ramp_s = std::chrono::duration<double>(Clock::now() - started).count();
  for (int i = 0; i < 50; ++i) {
    held.push_back(quick_command(core));
    held_threads = std::max(held_threads, threads());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("%zu of %d slow commands (quorin_workspace_request) waiting on the network after %.2f s (%zu tasks set aside)\n",
              server.held(), slow, ramp_s, runtime.worker_stats().waiting);
  if (!ramp.empty()) worst = std::max(worst, report("while the slow commands start:", ramp, ramp_threads));
  worst = std::max(worst, report("while they all wait:", held, held_threads));

  server.release();
  const auto release = Clock::now();
  while (finished < slow && Clock::now() - release < std::chrono::seconds(60)) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("slow commands answered: %d of %d, %d with the server's value\n", finished, slow, succeeded);

  // Large bodies, five dispatches of each size: the median wall time (a busy machine preempts the
  // main thread now and then) and the largest CPU time the main thread spent in one.
  double worst_dispatch = 0;
  for (const std::size_t size : {std::size_t{1'000'000}, std::size_t{12'000'000}}) {
    std::vector<double> wall, parse;
    double cpu = 0;
    std::size_t message_bytes = 0;
    bool all_answered = true;
    for (int i = 0; i < 5; ++i) {
      const LargeDispatch one = large_request(core, size);
      all_answered = all_answered && one.answered;
      message_bytes = one.message_bytes;
      wall.push_back(one.dispatch_ms);
      parse.push_back(one.parse_ms);
      cpu = std::max(cpu, one.dispatch_cpu_ms);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(parse.begin(), parse.end());
    std::printf("%-32s message %zu bytes: main thread in dispatch p50 %.3f ms, max %.3f ms (CPU at most %.3f ms); "
                "the shell's reading of the message p50 %.1f ms; %s\n",
                size < 2'000'000 ? "workspace request, 1 MB body:" : "workspace request, 12 MB body:", message_bytes,
                wall[2], wall.back(), cpu, parse[2], all_answered ? "answered" : "not all answered");
    worst_dispatch = std::max({worst_dispatch, wall[2], cpu});
  }
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  std::printf("goals (%zu cores):\n", cores);
  std::printf("  a quick command under 50 ms in every phase (largest %.2f ms): %s\n", worst, worst < 50 ? "met" : "not met");
  std::printf("  worker threads bounded by the cores plus 16 (most %zu): %s\n", most_threads,
              most_threads <= cores + 16 ? "met" : "not met");
  std::printf("  1000 quick commands at once answered under 100 ms (%.2f ms): %s\n", burst_ms,
              burst_ms < 100 ? "met" : "not met");
  std::printf("  the main thread's share of a dispatch under 1 ms with 1 MB and 12 MB bodies (p50 and CPU, largest %.3f ms): %s\n",
              worst_dispatch, worst_dispatch < 1 ? "met" : "not met");
  std::fflush(stdout);
  std::_Exit(0);  // the held transfers and pool threads are not torn down
}
