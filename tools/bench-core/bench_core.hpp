// An application core for the benchmarks that run commands outside the program: no windows, no
// events, no plugins; the managed states it is given, by type.
#pragma once

#include <any>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>

#include "shell/app.hpp"

namespace quorin::bench {

class StatesCore final : public shell::AppCore {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    // The key is T, but the stored value is a std::shared_ptr<T>, so a reader has to any_cast to
    // the pointer type. Managing the same T again replaces the earlier state.
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // There is no context to return a reference to, so a command that asks for one ends the
  // benchmark.
  const config::ApplicationContext& context() const override { std::abort(); }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}
  // Ends the process at once, without running destructors or atexit handlers.
  [[noreturn]] void exit(int code) override { std::_Exit(code); }
  [[noreturn]] void restart() override { std::abort(); }
  const std::vector<std::string>& args() const override { return args_; }
  // An unknown type gives an empty any, not an error.
  std::any state(std::type_index type) const override {
    auto it = states_.find(type);
    return it == states_.end() ? std::any{} : it->second;
  }
  shell::Plugin* plugin(std::string_view) const override { return nullptr; }
  void send_channel(std::string_view, std::uint64_t, std::uint64_t, const nlohmann::json&) override {}
  void on_restart(std::function<void()>) override {}
  // Reports success, yet the plugin is destroyed with the parameter and plugin() still returns
  // null.
  std::expected<void, std::string> add_plugin(std::unique_ptr<shell::Plugin>) override { return {}; }

 private:
  std::vector<std::string> args_;
  std::map<std::type_index, std::any> states_;
};

}  // namespace quorin::bench
