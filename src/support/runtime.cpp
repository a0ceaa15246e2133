#include "support/runtime.hpp"

#include <glib.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <thread>

namespace quorin {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  Pools(std::size_t w, std::size_t b) : workers(w), blocking(b) {}
};

namespace {
std::atomic<std::thread::id> main_thread_id{};
}

Runtime::Runtime(std::size_t workers, std::size_t blocking) : pools_(std::make_unique<Pools>(workers, blocking)) {}
Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::instance() {
  static Runtime* runtime = new Runtime();  // lives until the process ends; never torn down at exit
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

void Runtime::spawn_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->workers.get_executor());
  timer->expires_after(std::max(delay, std::chrono::nanoseconds(0)));
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

void Runtime::post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool Runtime::on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }
void Runtime::bind_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

void Runtime::shutdown() {
  if (!pools_) return;
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace quorin
