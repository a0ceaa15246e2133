// A fake HTTPS host on 127.0.0.1 with a throw-away certificate; requests are recorded.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "distribution/https_get.hpp"

namespace quorin::testing {

struct RecordedRequest {
  std::string path;
  std::string user_agent;
  std::string accept;
};

// Starts a TLS server in the constructor and routes the distribution code to it until the
// destructor undoes this. The transport is set through a free function and cleared with nullopt,
// not tied to an object, so use one HttpsFake at a time.
class HttpsFake {
 public:
  explicit HttpsFake(std::string host = "updates.quorin.app") : host_(std::move(host)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "https-fake-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so tmpl holds the real folder name
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
                            host_ + " -addext subjectAltName=DNS:" + host_ + " -keyout " + (dir_ / "key.pem").string() +
                            " -out " + (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    // The logger runs on the server's threads, hence the lock here and in requests().
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept")});
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), so it needs its own thread; the loop below waits
    // until the server is running.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    distribution::set_test_transport(distribution::TestTransport{
        (dir_ / "cert.pem").string(), {host_ + ":443:127.0.0.1:" + std::to_string(port_)}});
  }
  ~HttpsFake() {
    distribution::set_test_transport(std::nullopt);
    // stop() makes the listening thread return; without it the join would not end.
    server_->stop();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }

  httplib::SSLServer& server() { return *server_; }
  std::string url(const std::string& path) const { return "https://" + host_ + path; }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string host_;
  std::filesystem::path dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quorin::testing
