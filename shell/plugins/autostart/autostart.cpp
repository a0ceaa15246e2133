/*
 * Turns start at login on and off by writing or deleting one .desktop file in the user's autostart
 * directory, and reads that file to tell the state. All three operations derive the same path from
 * the identifier, so a change made to the entry by another program counts too. The plugin checks
 * the command name first, then does the file work on the blocking pool and answers from there.
 */
#include "autostart/autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin::shell::plugins {
namespace fs = std::filesystem;

fs::path autostart_entry_path(std::string_view identifier) {
  return fs::path(g_get_user_config_dir()) / "autostart" / (std::string(identifier) + ".desktop");
}

std::string desktop_exec_quote(std::string_view arg) {
  // An empty argument counts as not plain: it has to be written as "" or it would vanish from the
  // command line.
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(g_ascii_isalnum(c) || std::strchr("-_./=:+,@%", c))) plain = false;
  if (plain) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // In a desktop entry's string value a backslash itself is escaped once more.
  std::string escaped;
  // For example a$b is first quoted as "a\$b" and then stored as "a\\$b"; one backslash in the
  // argument ends up as four.
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string Autostart::entry_text() const {
  std::string exec = desktop_exec_quote(exe_);
  for (const auto& a : args_) exec += " " + desktop_exec_quote(a);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> Autostart::enable() const {
  fs::path path = autostart_entry_path(identifier_);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("could not create " + path.parent_path().string() + ": " + ec.message());
  fs::path tmp = path;
  // The temporary file sits beside the target so that rename stays within one directory and
  // replaces the old entry in one step.
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL fails on an existing name, which is why a leftover from an interrupted run is unlinked
  // first.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("could not write " + path.string() + ": " + std::strerror(errno));
  std::string text = entry_text();
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data is synced before the rename, so the final name is not given to text that failed to
  // reach the disk.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("could not write " + path.string());
  }
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  fs::path path = autostart_entry_path(identifier_);
  // An entry that is already absent counts as disabled, so a second call succeeds too.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("could not remove " + path.string() + ": " + std::strerror(errno));
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  fs::path path = autostart_entry_path(identifier_);
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  bool result = false;
  // A missing file is not an error: the result stays false. Other load failures are reported.
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &error)) {
    const char* group = "Desktop Entry";
    auto flag = [&](const char* key, bool fallback) {
      GError* e = nullptr;
      gboolean v = g_key_file_get_boolean(kf, group, key, &e);
      // A missing or unreadable key gives the fallback, so an entry with neither key counts as
      // enabled.
      if (e) {
        g_error_free(e);
        return fallback;
      }
      return v != FALSE;
    };
    result = g_key_file_has_group(kf, group) && !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  } else if (error && !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    std::string message = error->message;
    g_error_free(error);
    g_key_file_free(kf);
    return std::unexpected(message);
  }
  if (error) g_error_free(error);
  g_key_file_free(kf);
  return result;
}

void AutostartPlugin::invoke(PluginCall call) {
  const auto& r = call.invocation.responder;
  Autostart a = autostart_;
  std::string command = call.command;
  if (command != "enable" && command != "disable" && command != "is_enabled") {
    unknown_command(call);
    return;
  }
  // Captures copies, because the task may run after invoke() has returned and call is gone.
  AppHandle::spawn_blocking([a, command, r] {
    if (command == "is_enabled") {
      auto v = a.is_enabled();
      v ? r.resolve(*v) : r.reject(v.error());
      return;
    }
    auto v = command == "enable" ? a.enable() : a.disable();
    v ? r.resolve(nullptr) : r.reject(v.error());
  });
}

}  // namespace quorin::shell::plugins
