// In-process fake HTTPS platform for tests.
//
//   quorin::fakes::FakePlatform platform;          // CA + certificate made now, server on 127.0.0.1
//   platform.on("POST", "/api/mobile/auth/refresh", {200, R"({"accessToken":"a",...})"});
//   platform.install();                            // the program's HTTP calls now reach this server
//   ... run the code under test ...
//   auto sent = platform.requests();               // every request, in arrival order
//
// One server answers for every platform host (api.quorin.test, messenger.quorin.test, ...): the
// program keeps its https://host addresses on port 443 and libcurl's connect-to mapping sends them
// here, trusting the test CA. Requests without a route are recorded and answered 404.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/test_ca.hpp"
#include "support/test_platform.hpp"

namespace httplib {
class SSLServer;
}

namespace quorin::fakes {

// One part of a multipart/form-data body as the server parsed it.
struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string host;    // Host header without the port
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, sorted by name
  std::string body;                // empty for a multipart body: see parts
  std::vector<RecordedPart> parts;  // a multipart body's parts, in order

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  std::size_t header_count(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // the answer waits this long (the server thread sleeps)
};

inline FakeResponse respond(int status, std::string body, std::string content_type = "application/json") {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

using Handler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeHttpsServer {
 public:
  explicit FakeHttpsServer(std::vector<std::string> dns_names);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  int port() const { return port_; }
  const TestCertificates& certificates() const { return certs_; }

  // Routes match the method exactly and the path (without query) exactly; later routes win.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, FakeResponse response);
  // A route for one host only.
  void on_host(std::string host, std::string method, std::string path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

 private:
  struct Route {
    std::string host;  // empty: any
    std::string method;
    std::string path;
    Handler handler;
  };
  void serve(const RecordedRequest& request, FakeResponse& out);

  TestCertificates certs_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

// The platform's hosts in tests.
inline constexpr const char* kMobileApiHost = "api.quorin.test";
inline constexpr const char* kMessengerApiHost = "messenger.quorin.test";
inline constexpr const char* kWebSignInHost = "signin.quorin.test";
inline constexpr const char* kWorkspaceApiHost = "workspaces.quorin.test";
inline constexpr const char* kDocumentsHost = "documents.quorin.test";
inline constexpr const char* kUpdateFeedHost = "updates.quorin.test";
inline constexpr const char* kStorageHost = "storage.quorin.test";
// Upload allow-list of the tests: the uploads host and one bucket host below the object store's domain.
inline constexpr const char* kUploadsHost = "uploads.quorin.test";
inline constexpr const char* kStorageServiceDomain = "objects.quorin.test";
inline constexpr const char* kBucketHost = "test-workspace-files.s3.eu-central-1.objects.quorin.test";

class FakePlatform : public FakeHttpsServer {
 public:
  FakePlatform();
  ~FakePlatform();

  // Bases "https://<host>", the CA file and connect-to entries for every host above.
  support::PlatformSettings settings() const;
  // Puts settings() in force for this process until the FakePlatform goes (then the build's).
  void install() const;
  // Writes settings() as a test platform file (for a program started by the test).
  void write_platform_file(const std::string& path) const;
};

}  // namespace quorin::fakes
