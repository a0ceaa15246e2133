// Single instance: the first start owns a lock and a private socket; a second start hands its
// argument list and working directory to the first and ends with exit code 0.
//
// The socket lives in $XDG_RUNTIME_DIR/<identifier>/ (or /tmp/<identifier>-<uid>/), a folder of mode
// 0700 owned by the user; the first instance also checks the peer's user id (SO_PEERCRED).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// Encodes and decodes the one-line handover message (JSON).
std::string encode_second_start(const SecondStart& start);
std::expected<SecondStart, std::string> decode_second_start(std::string_view line);

// The private folder of the instance socket, made (0700) when missing; refused when it is not a
// directory of this user closed to others.
std::expected<std::filesystem::path, std::string> instance_directory(std::string_view identifier);

class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;
  SingleInstancePlugin(std::string identifier, Callback callback);
  ~SingleInstancePlugin() override;

  std::string name() const override { return "single-instance"; }
  std::expected<void, std::string> setup(AppHandle& app) override;
  void invoke(PluginCall call) override { unknown_command(call); }

  // Closes the socket and releases the lock (before a restart starts the new process).
  void release();

 private:
  struct Peer;
  void accept_pending();
  bool read_peer(Peer* peer);
  void drop_peer(Peer* peer, bool from_io = false);
  std::string identifier_;
  Callback callback_;
  AppHandle app_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_id_ = 0;
  std::vector<Peer*> peers_;  // oldest first
};

}  // namespace quorin::shell::plugins
