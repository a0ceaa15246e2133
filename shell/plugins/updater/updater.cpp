/*
 * Finds, fetches and installs a newer program package, and offers these steps as JSON commands.
 * Updater::check asks the endpoints in order, reads the feed entry and compares versions; download
 * fetches the package into memory and verifies it; install writes it over the program's file.
 * Between commands, results wait in a table under numeric ids: command_check stores an Update,
 * command_download turns that into stored bytes, and command_install takes both ids. One mutex
 * guards the table and another serialises installations. Failures travel as error texts in
 * std::expected.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

#include <quorin/build_settings.hpp>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/strict_json.hpp"
#include "support/test_platform.hpp"
#include "updater/minisign.hpp"

namespace quorin::updater {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_package_bytes = 512u * 1024u * 1024u;
constexpr long download_time_limit_ms = 30L * 60L * 1000L;

std::string percent_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // Without the unsigned cast, a byte above 127 could be negative and index outside `hex`. The
    // byte 0xC3 becomes "%C3", and "a/b" becomes "a%2Fb", so a slash in a value adds no path
    // segment.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from`
  // can't loop forever.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Case-insensitive replacement of a percent-encoded placeholder ("%7B%7Btarget%7D%7D", any hex case).
void replace_encoded(std::string& s, std::string_view name, std::string_view to) {
  auto lower = [](std::string v) {
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
  };
  const std::string needle = lower("%7b%7b" + std::string(name) + "%7d%7d");
  // The search runs on a lower-case copy while the edits go to both strings. Making the same
  // replacement in each keeps their lengths equal, so a position found in `folded` is also right
  // in `s`.
  std::string folded = lower(s);
  for (std::size_t pos = 0; (pos = folded.find(needle, pos)) != std::string::npos;) {
    s.replace(pos, needle.size(), to);
    folded.replace(pos, needle.size(), to);
    pos += to.size();
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" is accepted but "01" and the empty string are not, as semantic versions forbid leading
  // zeros.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The digits are already checked, so what can still fail here is overflow: 18446744073709551616
  // doesn't fit in 64 bits and is refused.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// The empty string counts as numeric here, so callers need identifiers that have passed
// identifier_ok.
bool numeric(std::string_view id) {
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

// There are three outcomes: an empty optional for a missing or null argument, the number, or an
// error text for other types, negative values and fractions.
std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::uint64_t>();
  // The unsigned test comes first because a value above the int64 range, such as
  // 18446744073709551615, would read as negative through get<std::int64_t>.
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return std::unexpected("invalid args `" + std::string(key) + "`: expected a number");
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

std::expected<std::uint32_t, std::string> required_rid(const Json& args, const char* key) {
  auto v = optional_unsigned(args.is_object() ? args : Json::object(), key);
  if (!v) return std::unexpected(v.error());
  // The range check must come before the cast: 4294967296 would otherwise wrap to 0. Whether the
  // id exists is decided later by the table lookup.
  if (!*v || **v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("invalid args `" + std::string(key) + "`: expected a resource id");
  return static_cast<std::uint32_t>(**v);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  // The build part is cut off first because it may contain dashes: "1.0.0+a-b" has no pre-release.
  // It is checked but not stored, so it has no effect on precedence.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    core = core.substr(0, plus);
    std::size_t start = 0;
    for (;;) {
      auto dot = build.find('.', start);
      if (!identifier_ok(build.substr(start, dot == std::string_view::npos ? build.npos : dot - start)))
        return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  // Only the first dash separates, so "1.0.0-x-y" has the single pre-release identifier "x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(core.substr(start, i < 2 ? dot - start : core.npos), *parts[i])) return std::nullopt;
    start = dot + 1;
  }
  std::size_t p = 0;
  // `p` may equal the size after a trailing dot: for "rc." the last round sees an empty
  // identifier, which identifier_ok refuses.
  while (!pre.empty() && p <= pre.size()) {
    auto dot = pre.find('.', p);
    std::string_view id = pre.substr(p, dot == std::string_view::npos ? pre.npos : dot - p);
    if (!identifier_ok(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
    v.pre_release.emplace_back(id);
    if (dot == std::string_view::npos) break;
    p = dot + 1;
  }
  return v;
}

// Expects versions made by parse_version, since the shortcuts below rely on its checks of the
// identifiers.
int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal numbers a release ranks above its pre-releases, so 1.0.0 is newer than 1.0.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = numeric(x), yn = numeric(y);
    int c = 0;
    // Numeric identifiers have no leading zeros, so the longer one is larger: "10" beats "9",
    // which a plain text comparison would get wrong. This also works for numbers beyond 64 bits. A
    // numeric identifier ranks below one with letters.
    if (xn && yn) c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
    else if (xn != yn) c = xn ? -1 : 1;
    else c = x.compare(y);
    if (c) return c < 0 ? -1 : 1;
  }
  // When all shared identifiers are equal, the longer list wins: 1.0.0-rc is older than
  // 1.0.0-rc.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

bool is_offered(const Version& current, const Version& candidate, bool allow_downgrades) {
  const int c = compare_versions(candidate, current);
  // With downgrades allowed, an older version is offered as well, but one of equal precedence is
  // not: 1.0.0+b2 is never offered over 1.0.0+b1.
  return allow_downgrades ? c != 0 : c > 0;
}

Settings default_settings() {
  Settings s;
  s.endpoints = {support::platform_settings()->update_feed_base +
                 "/quorin-desktop/updates/{{target}}/{{arch}}/latest.json"};
  s.pubkey = std::string(build::updater_pubkey);
  s.current_version = std::string(build::version);
  std::error_code ec;
  // If the link can't be read, the error goes to `ec` and the path stays empty instead of an
  // exception being thrown.
  s.install_path = fs::read_symlink("/proc/self/exe", ec);
  return s;
}

std::string default_target() { return "linux"; }

std::string current_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  const std::string t = percent_encode(target);
  const std::string a = percent_encode(arch);
  replace_all(out, "{{target}}", t);
  replace_all(out, "{{arch}}", a);
  replace_encoded(out, "target", t);
  replace_encoded(out, "arch", a);
  return out;
}

std::expected<FeedEntry, std::string> read_feed_entry(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));
  const Json& o = *parsed;
  // A missing required member and one of the wrong type get different texts. Null counts as absent
  // only for optional members; for a required one it is reported as not a string. So with
  // `required` set, a successful result always holds a value, which the loop below relies on.
  auto text = [&](const char* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
    auto it = o.find(key);
    if (it == o.end() || (!required && it->is_null())) {
      if (required) return std::unexpected("the update feed lacks `" + std::string(key) + "`");
      return std::optional<std::string>();
    }
    if (!it->is_string()) return std::unexpected("the update feed's `" + std::string(key) + "` is not a string");
    return std::optional<std::string>(it->get<std::string>());
  };
  FeedEntry e;
  for (auto [key, out] : {std::pair{"version", &e.version}, {"url", &e.url}, {"signature", &e.signature}}) {
    auto v = text(key, true);
    if (!v) return std::unexpected(v.error());
    *out = **v;
  }
  auto date = text("pub_date", false);
  if (!date) return std::unexpected(date.error());
  auto notes = text("notes", false);
  if (!notes) return std::unexpected(notes.error());
  e.date = *date;
  e.notes = *notes;
  // Updater::check dereferences parse_version of this text without testing it, so an invalid
  // version has to be refused here.
  if (!parse_version(e.version)) return std::unexpected(std::string("the update feed announces an invalid version"));
  if (!e.url.starts_with("https://")) return std::unexpected(std::string("the update package address is not https"));
  e.raw = o;
  return e;
}

std::expected<void, std::string> verify_package(std::string_view package, const FeedEntry& entry,
                                                std::string_view pubkey) {
  auto key = parse_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto trusted = verify_signature(package, entry.signature, *key);
  if (!trusted) return std::unexpected(trusted.error());
  auto version = trusted_comment_version(*trusted);
  // The feed's version text is not itself covered by the signature, so it must equal the signed
  // one. A feed that announces 2.0.0 with a package whose signed comment says version:1.0.0 is
  // refused. The comparison is textual, so 2.0.0+b1 doesn't match 2.0.0 either.
  if (!version || *version != entry.version)
    return std::unexpected(std::string("the signed trusted comment does not name the announced version"));
  return {};
}

std::expected<void, std::string> install_package(std::string_view package, const fs::path& target_in) {
  std::error_code ec;
  // Symbolic links are resolved first, so that the replacement hits the program file itself and
  // leaves a link to it in place.
  fs::path target = fs::weakly_canonical(target_in, ec);
  if (ec || target.empty() || !target.has_parent_path())
    return std::unexpected(std::string("the program file to update could not be found"));
  const fs::path dir = target.parent_path();
  // The folder must be writable even if the file is, because the temporary file is created there.
  // Testing up front gives the user a text that says what to do instead.
  if (::access(dir.c_str(), W_OK) != 0 || (fs::exists(target, ec) && ::access(target.c_str(), W_OK) != 0))
    return std::unexpected("the program folder " + dir.string() +
                           " is not writable; install the update with the system's package tools");
  // 0755 applies only when there is no file to copy the mode from; otherwise the existing
  // permission bits are kept, and the mask drops the file type bits.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto replaced = support::replace_file_atomically(
      target, (dir / ("." + target.filename().string() + ".update-XXXXXX")).string(), package, mode);
  if (!replaced && replaced.error() == support::ReplaceError::create)
    return std::unexpected(std::string("could not create the update file in the program folder"));
  if (!replaced) return std::unexpected(std::string("could not replace the program file with the update"));
  return {};
}

namespace {

// A GET to the update feed host: https only, at most 5 redirects.
http::Request feed_request(const std::string& current_version) {
  http::Request r;
  r.headers = {{"Accept", "*/*"}};
  r.user_agent = "quorin-desktop/" + current_version;
  r.https_only = true;
  r.follow_redirects = true;
  r.max_redirects = 5;
  return r;
}

std::string failure_text(const http::Failure& f) {
  return f.too_large ? std::string("the answer is larger than allowed") : f.text;
}

}  // namespace

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

// The first endpoint with a usable answer decides. A failed request or a status outside 200 to 299
// moves on to the next endpoint, and only the last such error is reported. A malformed feed ends
// the check with an error, without trying the others.
std::expected<std::optional<Update>, std::string> Updater::check(const CheckOptions& options) {
  // A build without a verification key (a release build given none) installs nothing: say so.
  if (settings_.pubkey.empty()) return std::unexpected(std::string(updates_not_configured_text));
  // The key is parsed here only to find a bad configuration before any request is made;
  // verify_package parses it again after the download.
  if (auto key = parse_public_key(settings_.pubkey); !key) return std::unexpected(key.error());
  auto current = parse_version(settings_.current_version);
  if (!current) return std::unexpected(std::string("the installed version is not a valid version"));
  if (settings_.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoint configured"));
  std::string last_error = "the update feed could not be reached";
  for (const auto& endpoint : settings_.endpoints) {
    http::Request get = feed_request(settings_.current_version);
    get.url = fill_endpoint(endpoint, options.target.value_or(default_target()), current_arch());
    get.timeout = std::chrono::milliseconds(options.timeout_ms);
    get.max_response_bytes = 1024 * 1024;
    get.on_start = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status <= 299; };
    auto answer = http::perform_detailed(get);
    if (!answer) {
      last_error = "the update feed could not be fetched: " + failure_text(answer.error());
      continue;
    }
    // 204 means that the server has no update. It must be handled before the body is read, since
    // an empty body would fail as a feed.
    if (answer->status == 204) return std::optional<Update>();
    if (answer->status < 200 || answer->status > 299) {
      last_error = "the update feed answered HTTP " + std::to_string(answer->status);
      continue;
    }
    auto entry = read_feed_entry(answer->body);
    if (!entry) return std::unexpected(entry.error());
    // An entry that is not offered ends the check as "no update"; later endpoints are not asked
    // for a newer one.
    if (!is_offered(*current, *parse_version(entry->version), options.allow_downgrades)) return std::optional<Update>();
    return std::optional<Update>(Update{settings_.current_version, std::move(*entry), options.allow_downgrades});
  }
  return std::unexpected(last_error);
}

// The whole package is held in memory, up to max_package_bytes, and is returned only after
// verify_package accepts it. `on_event` may be empty, hence the test before each call.
std::expected<std::string, std::string> Updater::download(const Update& update, const EventSink& on_event) {
  http::Request get = feed_request(settings_.current_version);
  get.url = update.entry.url;
  get.timeout = std::chrono::milliseconds(download_time_limit_ms);
  get.max_response_bytes = max_package_bytes;
  std::string package;
  get.on_start = [&](long status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) return false;  // the body of a failed answer is not read
    if (on_event)
      on_event(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    return true;
  };
  get.on_body = [&](std::string_view chunk) {
    package.append(chunk);
    if (on_event) on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto answer = http::perform_detailed(get);
  if (!answer) return std::unexpected("the update could not be downloaded: " + failure_text(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected("the update download answered HTTP " + std::to_string(answer->status));
  // "Finished" reports the end of the transfer, not success: verification follows and can still
  // fail, so a listener must wait for the command's result.
  if (on_event) on_event(Json{{"event", "Finished"}});
  if (auto verified = verify_package(package, update.entry, settings_.pubkey); !verified)
    return std::unexpected(verified.error());
  return package;
}

// No verification happens here, so `package` must be bytes that download() returned. The separate
// mutex keeps the resource table usable while the file is being written.
std::expected<void, std::string> Updater::install(std::string_view package) {
  std::lock_guard lock(install_mutex_);
  return install_package(package, settings_.install_path);
}

std::uint32_t Updater::add(Resource r) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1, and closing a resource doesn't free its id for the next one.
  const std::uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(r));
  return rid;
}

std::optional<Updater::Resource> Updater::find(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return std::nullopt;
  // The answer is a copy that shares ownership, so a running download keeps its Update alive even
  // if the id is closed meanwhile.
  return it->second;
}

std::expected<Json, std::string> Updater::command_check(const Json& args_in) {
  const Json args = args_in.is_object() ? args_in : Json::object();
  CheckOptions options;
  if (auto it = args.find("target"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("invalid args `target`: expected a string"));
    options.target = it->get<std::string>();
  }
  if (auto it = args.find("allowDowngrades"); it != args.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(std::string("invalid args `allowDowngrades`: expected a boolean"));
    options.allow_downgrades = it->get<bool>();
  }
  auto timeout = optional_unsigned(args, "timeout");
  if (!timeout) return std::unexpected(timeout.error());
  // The cap of 600000 ms is applied before the cast, so a huge value can't overflow `long`:
  // 3600000 becomes 600000. Without the argument, the default of CheckOptions stays.
  if (*timeout) options.timeout_ms = static_cast<long>(std::min<std::uint64_t>(**timeout, 10u * 60u * 1000u));
  auto found = check(options);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json(nullptr);
  // The Update is stored whole because a later download needs its url, signature and version; the
  // caller gets the id and a JSON copy of the details.
  auto update = std::make_shared<Update>(std::move(**found));
  Json answer = {{"currentVersion", update->current_version},
                 {"version", update->entry.version},
                 {"date", update->entry.date ? Json(*update->entry.date) : Json(nullptr)},
                 {"body", update->entry.notes ? Json(*update->entry.notes) : Json(nullptr)},
                 {"rawJson", update->entry.raw}};
  answer["rid"] = add(update);
  return answer;
}

// An unknown id and an id of the other kind give the same text, so passing a bytes id where an
// update is expected fails as invalid.
template <typename T>
std::expected<std::shared_ptr<T>, std::string> Updater::resource_arg(const Json& args, const char* key) {
  auto rid = required_rid(args, key);
  if (!rid) return std::unexpected(rid.error());
  auto r = find(*rid);
  if (!r || !std::holds_alternative<std::shared_ptr<T>>(*r))
    return std::unexpected("resource id " + std::to_string(*rid) + " is invalid");
  return std::get<std::shared_ptr<T>>(*r);
}

std::expected<Json, std::string> Updater::command_download(const Json& args, const EventSink& on_event) {
  auto update = resource_arg<Update>(args, "rid");
  if (!update) return std::unexpected(update.error());
  auto bytes = download(**update, on_event);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes get an id of their own, and the Update stays in the table, since command_install
  // asks for both. Each remains until command_close_resource is called for it.
  return Json(add(std::make_shared<Bytes>(Bytes{std::move(*bytes)})));
}

std::expected<Json, std::string> Updater::command_install(const Json& args) {
  // Both ids are read before either resource is looked up, as before.
  auto update_rid = required_rid(args, "updateRid");
  if (!update_rid) return std::unexpected(update_rid.error());
  // With an unknown `updateRid` and no `bytesRid`, the caller is therefore told about the missing
  // argument, not about the unknown id.
  if (auto bytes_rid = required_rid(args, "bytesRid"); !bytes_rid) return std::unexpected(bytes_rid.error());
  if (auto update = resource_arg<Update>(args, "updateRid"); !update) return std::unexpected(update.error());
  auto bytes = resource_arg<Bytes>(args, "bytesRid");
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes were verified when they were downloaded; only verified packages get a resource id.
  if (auto done = install((*bytes)->data); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

// The package goes straight from download to install and never enters the table, so there is no
// bytes id to close afterwards.
std::expected<Json, std::string> Updater::command_download_and_install(const Json& args, const EventSink& on_event) {
  auto update = resource_arg<Update>(args, "rid");
  if (!update) return std::unexpected(update.error());
  auto bytes = download(**update, on_event);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto done = install(*bytes); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

std::expected<Json, std::string> Updater::command_close_resource(const Json& args) {
  auto rid = required_rid(args, "rid");
  if (!rid) return std::unexpected(rid.error());
  std::lock_guard lock(mutex_);
  // Either kind of resource can be closed here, so the kind is not checked. Closing an id twice
  // fails the second time.
  if (resources_.erase(*rid) == 0) return std::unexpected("resource id " + std::to_string(*rid) + " is invalid");
  return Json(nullptr);
}

}  // namespace quorin::updater
