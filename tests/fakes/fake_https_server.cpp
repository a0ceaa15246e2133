/*
 * Runs an HTTPS server on loopback that records each request and answers it from routes the test
 * registers. One shared callback turns the library's request into a RecordedRequest, has serve()
 * log it and choose a route, and copies the result back. Routes and the log are shared between
 * server threads and the test, so a mutex guards them. FakePlatform adds a fixed set of host names
 * and settings that lead clients to this server, and puts the build's settings back when
 * destroyed.
 */
#include "fakes/fake_https_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/strict_json.hpp"

namespace quorin::fakes {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char cast matters because tolower is undefined for negative values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One list feeds both the certificate names and the connect-to entries, so a host added here gets
// both.
const std::vector<std::string>& platform_hosts() {
  static const std::vector<std::string> hosts = {kMobileApiHost, kMessengerApiHost, kWebSignInHost, kWorkspaceApiHost,
                                                 kDocumentsHost, kUpdateFeedHost,   kStorageHost,
                                                 kUploadsHost,   kBucketHost};
  return hosts;
}

}  // namespace

// Stored names are already lower case, so only the argument is converted. For a repeated header
// the first in sorted order is returned: values "2" and "1" give "1".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

// Shows repeats that header() hides, as it returns just one value.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  const std::string key = lower(name);
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; }));
}

FakeHttpsServer::FakeHttpsServer(std::vector<std::string> dns_names) : certs_(make_test_certificates(dns_names)) {
  server_ = std::make_unique<httplib::SSLServer>(certs_.server_cert.get(), certs_.server_key.get());
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    std::string host = req.get_header_value("Host");
    // Routes compare the bare host, so "a.test:8443" becomes "a.test". A host with a bracket is
    // left whole, because an IPv6 literal contains colons of its own.
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
      host.resize(colon);
    }
    rec.host = host;
    rec.path = req.path;
    rec.target = req.target.empty() ? req.path : req.target;
    for (const auto& [k, v] : req.headers) {
      // The library adds these entries itself; the client did not send them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(lower(k), v);
    }
    // Sorting by name, then value, gives tests an order that does not depend on how the headers
    // were sent.
    std::sort(rec.headers.begin(), rec.headers.end());
    rec.body = req.body;
    for (const auto& [name, part] : req.files) rec.parts.push_back({part.name, part.filename, part.content_type, part.content});
    FakeResponse out;
    serve(rec, out);
    // The request is already recorded and the lock released, so a test can see it in requests()
    // while the answer is still delayed.
    if (out.delay.count() > 0) std::this_thread::sleep_for(out.delay);
    // The answer goes out as the test wrote it: no automatic byte-range handling of a Range header.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k, v);
    // A content type with an empty body is still passed on; only when both are empty is no content
    // set.
    if (!out.body.empty() || !out.content_type.empty()) res.set_content(out.body, out.content_type);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  server_->Options(".*", handle);
  // Binding happens before the thread starts, so port() is valid once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the accept loop for about a second at most (500 steps of 2 ms).
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHttpsServer::~FakeHttpsServer() {
  // Stopping makes the listen call return, which lets the join finish; the certificate directory
  // goes last, with an error code so that a failed removal does not throw from the destructor.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  std::error_code ec;
  std::filesystem::remove_all(certs_.directory, ec);
}

void FakeHttpsServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // The empty host makes the route match requests for any host.
  routes_.push_back(Route{"", std::move(method), std::move(path), std::move(handler)});
}

void FakeHttpsServer::on(std::string method, std::string path, FakeResponse response) {
  // The lambda keeps its own copy of the response and hands out a fresh copy for each match.
  on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void FakeHttpsServer::on_host(std::string host, std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(host), std::move(method), std::move(path), std::move(handler)});
}

void FakeHttpsServer::serve(const RecordedRequest& request, FakeResponse& out) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Searched newest first, so a test can override an earlier route by registering it again. A
    // later route without a host also wins over an earlier one for a specific host.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == request.method && it->path == request.path && (it->host.empty() || it->host == request.host)) {
        // Copied so that it can run after the lock is released: a handler may then call on() or
        // requests() without deadlock, and routes added meanwhile cannot invalidate it.
        handler = it->handler;
        break;
      }
    }
  }
  if (handler) {
    out = handler(request);
  } else {
    // Unmatched requests get this 404 but are recorded all the same.
    out = respond(404, R"({"detail":"no fake route"})");
  }
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Compares method and path exactly and ignores the host, so equal paths on different hosts are
// counted together.
std::size_t FakeHttpsServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
    return r.method == method && r.path == path;
  }));
}

// Registered routes stay in place; only the log is emptied.
void FakeHttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

FakePlatform::FakePlatform() : FakeHttpsServer(platform_hosts()) {}

// Runs before the base destructor, so the settings stop pointing at this server before it shuts
// down. The reset happens whether or not install() was called.
FakePlatform::~FakePlatform() { support::set_platform_settings_for_tests(support::build_platform_settings()); }

support::PlatformSettings FakePlatform::settings() const {
  support::PlatformSettings s;
  const auto base = [](const char* host) { return std::string("https://") + host; };
  s.mobile_api_base = base(kMobileApiHost);
  s.messenger_api_base = base(kMessengerApiHost);
  s.web_sign_in_base = base(kWebSignInHost);
  s.workspace_api_base = base(kWorkspaceApiHost);
  s.documents_base = base(kDocumentsHost);
  s.update_feed_base = base(kUpdateFeedHost);
  s.storage_hosts = {kStorageHost};
  s.uploads_host = kUploadsHost;
  s.storage_service_domain = kStorageServiceDomain;
  s.storage_buckets = {"test-channel-media", "test-document-vault", "test-workspace-files"};
  s.workspace_storage_host = kStorageHost;
  s.ca_file = certificates().ca_file;
  for (const auto& host : platform_hosts()) s.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(port()));
  return s;
}

void FakePlatform::install() const { support::set_platform_settings_for_tests(settings()); }

void FakePlatform::write_platform_file(const std::string& path) const {
  // Taken from the same settings() that install() uses, so the file holds this server's current
  // port and CA path and is of use only while the server lives.
  const auto s = settings();
  json::OrderedJson j;
  j["mobileApiBase"] = s.mobile_api_base;
  j["messengerApiBase"] = s.messenger_api_base;
  j["webSignInBase"] = s.web_sign_in_base;
  j["workspaceApiBase"] = s.workspace_api_base;
  j["documentsBase"] = s.documents_base;
  j["updateFeedBase"] = s.update_feed_base;
  j["storageHosts"] = s.storage_hosts;
  j["uploadsHost"] = s.uploads_host;
  j["storageServiceDomain"] = s.storage_service_domain;
  j["storageBuckets"] = s.storage_buckets;
  j["workspaceStorageHost"] = s.workspace_storage_host;
  j["caFile"] = s.ca_file;
  j["connectTo"] = s.connect_to;
  // The temporary stream is closed at the end of the statement, so the content is flushed before
  // the method returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << json::dump(j);
}

}  // namespace quorin::fakes
