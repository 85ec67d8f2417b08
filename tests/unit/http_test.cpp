// The updater's HTTP client against real servers on 127.0.0.1: the harness's
// tests/harness/update_servers.py (plain, two HTTPS servers and a forward proxy) with
// throw-away certificates from certs.py.
#include "update/check/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/format.h"
#include "update/check/proxy.h"
#include "update/check/texts.h"
#include "update/check/updater.h"

extern char** environ;

namespace zembu::update::http {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kHarness = fs::path(ZEMBU_SOURCE_DIR) / "tests/harness";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                           "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int run(const std::vector<std::string>& args) {
  pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port that nothing listens on (bound, then released).
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A loopback port whose listener never accepts and whose queue is full: a connection to it
// never opens (the kernel drops the new connection's SYN).
class FullListener {
 public:
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);  // takes the one place in the queue
    connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~FullListener() {
    close(filler_);
    close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Runs `request` with a cancellation flag that a watchdog sets after `limit`: a request that
// should end by itself fails as cancelled instead of hanging the suite.
template <typename Request>
auto with_watchdog(std::chrono::seconds limit, Request request) {
  std::atomic<bool> cancelled = false;
  std::promise<void> finished;
  std::thread watchdog([&cancelled, limit, done = finished.get_future()] {
    if (done.wait_for(limit) == std::future_status::timeout) cancelled = true;
  });
  auto result = request(&cancelled);
  finished.set_value();
  watchdog.join();
  return result;
}

constexpr const char* kManifest =
    R"({"version": "0.1.5", "platforms": {"linux-x86_64": )"
    R"({"url": "http://127.0.0.1:9/zembu.tar.gz", "signature": "s"}}})";

std::string header(const json& request, std::string_view name) {
  for (const json& pair : request["headers"]) {
    std::string key = pair[0];
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return pair[1];
    }
  }
  return {};
}

json route_table(const fs::path& certs) {
  json plain = {
      {"/ok", {{"body", "hello"}}},
      {"/html",
       {{"body", "<!doctype html><title>x</title>"}, {"headers", {{"Content-Type", "text/html"}}}}},
      {"/empty", {{"status", 204}}},
      {"/error", {{"status", 500}, {"body", "broken"}}},
      {"/plus", {{"body", "hello"}, {"content_length", "+5"}}},
      {"/malformed", {{"body", "hello"}, {"content_length", "5x"}}},
      {"/chunked", {{"body_size", 10000}, {"framing", "chunked"}}},
      {"/close", {{"body_size", 3000}, {"framing", "close"}}},
      {"/cut", {{"body_size", 5000}, {"cut_after", 100}}},
      {"/r10", {{"redirect_chain", {{"hops", 10}, {"to", "{plain}/ok"}}}}},
      {"/r11", {{"redirect_chain", {{"hops", 11}, {"to", "{plain}/ok"}}}}},
      {"/to-secure", {{"redirect_chain", {{"hops", 1}, {"to", "{secure}/ok"}}}}},
      {"/to-ftp", {{"redirect_chain", {{"hops", 1}, {"to", "ftp://127.0.0.1/x"}}}}},
      {"/relative", {{"status", 301}, {"headers", {{"Location", "../ok?from=relative"}}}}},
      {"/endless-redirect",
       {{"status", 302},
        {"headers", {{"Location", "{plain}/ok"}}},
        {"endless", true},
        {"content_length", nullptr}}},
      // Servers that stall: no answer at all, an answer that trickles, and one slow but
      // steady enough.
      {"/silent", {{"delay", 60}, {"body", "late"}}},
      {"/drip", {{"body_size", 100000}, {"drip", {{"bytes", 1}, {"every", 0.5}}}}},
      {"/slow-but-steady", {{"body_size", 20480}, {"drip", {{"bytes", 4096}, {"every", 0.5}}}}},
      // Steady enough never to stall, but long: 20 KB at 4 KB a second.
      {"/long", {{"body_size", 20000}, {"drip", {{"bytes", 2000}, {"every", 0.5}}}}},
      // Codings the client never asked for, and the plain ones.
      {"/te-gzip", {{"body", "x"}, {"headers", {{"Transfer-Encoding", "gzip"}}}}},
      {"/te-gzip-chunked", {{"body", "x"}, {"headers", {{"Transfer-Encoding", "gzip, chunked"}}}}},
      {"/ce-gzip", {{"body", "x"}, {"headers", {{"Content-Encoding", "gzip"}}}}},
      {"/ce-br", {{"body", "x"}, {"headers", {{"content-encoding", "br"}}}}},
      {"/ce-identity", {{"body", "plain"}, {"headers", {{"Content-Encoding", "identity"}}}}},
      {"/manifest", {{"body", kManifest}}},
      {"/drip-manifest", {{"body", kManifest}, {"drip", {{"bytes", 1}, {"every", 0.5}}}}},
  };
  // Bodies around a limit of 1000 bytes, announced or not.
  for (int size : {1000, 1001}) {
    for (std::string framing : {"length", "chunked", "close"}) {
      plain["/size/" + framing + "/" + std::to_string(size)] = {{"body_size", size},
                                                                {"framing", framing}};
    }
  }
  for (std::string name : {"direct", "upper", "lower", "all", "no-upper", "no-lower", "cgi"}) {
    plain["/via/" + name] = {{"body", name}};
  }
  auto tls = [&](std::string stem) {
    return json{{"cert", (certs / (stem + ".pem")).string()},
                {"key", (certs / (stem + ".key")).string()}};
  };
  json secure_routes = {{"/ok", {{"body", "secure"}}},
                        {"/to-plain", {{"redirect_chain", {{"hops", 1}, {"to", "{plain}/ok"}}}}}};
  return {{"servers",
           {{"plain", {{"routes", plain}}},
            {"secure", {{"tls", tls("server")}, {"routes", secure_routes}}},
            {"untrusted", {{"tls", tls("untrusted")}, {"routes", secure_routes}}},
            {"wrongname", {{"tls", tls("wrongname")}, {"routes", secure_routes}}},
            {"proxy", {{"proxy", true}}}}}};
}

// One server process for the suite: every route above on the servers "plain", "secure"
// (test CA), "untrusted" (untrusted CA), "wrongname" (test CA, another host name) and the
// forward proxy "proxy".
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zembu-http-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(run({kPython, (kHarness / "certs.py").string(), (dir_ / "certs").string()}), 0);
    std::ofstream(dir_ / "config.json") << route_table(dir_ / "certs").dump();
    fs::path port_file = dir_ / "ports.json";
    server_ = spawn({kPython, (kHarness / "update_servers.py").string(), "--config",
                     (dir_ / "config.json").string(), "--port-file", port_file.string(), "--log",
                     (dir_ / "requests.jsonl").string()});
    ASSERT_GT(server_, 0);
    for (int i = 0; i < 300 && !fs::exists(port_file); ++i) {
      ASSERT_EQ(waitpid(server_, nullptr, WNOHANG), 0) << "the test server exited";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(port_file)) << "the test server did not start";
    ports_ = json::parse(read_text(port_file));
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  void SetUp() override { clear_proxy_env(); }
  void TearDown() override { clear_proxy_env(); }

  static void clear_proxy_env() {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  static std::string base(const std::string& server) {
    std::string scheme = server == "plain" || server == "proxy" ? "http" : "https";
    return scheme + "://127.0.0.1:" + std::to_string(ports_[server].get<int>());
  }
  static std::string url(const std::string& path) { return base("plain") + path; }
  static std::string ca() { return (dir_ / "certs/ca.pem").string(); }

  // Every request a server recorded for `target`, in order.
  static std::vector<json> seen(const std::string& server, const std::string& target) {
    std::vector<json> found;
    std::istringstream lines(read_text(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      json entry = json::parse(line);
      if (entry["server"] == server && entry["target"] == target) found.push_back(entry);
    }
    return found;
  }

  static inline fs::path dir_;
  static inline pid_t server_ = -1;
  static inline json ports_;
};

// ---- Requests and answers ----

TEST_F(HttpTest, SendsTheAcceptHeaderAskedForAndTheUpdaterUserAgent) {
  EXPECT_EQ(kUserAgent, "zembu-updater/0.1.4");
  for (std::string accept : {"application/json", "application/octet-stream"}) {
    std::string path = "/ok";
    Result<Response, Failure> r = get(url(path), accept, {});
    ASSERT_TRUE(r) << r.error().message;
    json request = seen("plain", path).back();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(header(request, "Accept"), accept);
    EXPECT_EQ(header(request, "User-Agent"), kUserAgent);
  }
}

TEST_F(HttpTest, EveryStatusIsAnAnswer) {
  struct Case {
    std::string path;
    long status;
    std::string body;
    std::string reason;
  };
  const Case cases[] = {
      {"/ok", 200, "hello", "OK"},
      {"/html", 200, "<!doctype html><title>x</title>", "OK"},
      {"/empty", 204, "", "No Content"},
      {"/missing", 404, "not found\n", "Not Found"},
      {"/error", 500, "broken", "Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<Response, Failure> r = get(url(c.path), "application/json", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.view(), c.body);
    EXPECT_EQ(r->url, url(c.path));
    EXPECT_EQ(reason_phrase(r->status), c.reason);
  }
}

TEST(ReasonPhrase, KnownAndUnknownStatuses) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(301), "Moved Permanently");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(0), "");
}

TEST_F(HttpTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  Result<Response, Failure> ten = get(url("/r10"), "application/json", {});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body.view(), "hello");
  EXPECT_EQ(ten->url, url("/ok"));

  Result<Response, Failure> eleven = get(url("/r11"), "application/json", {});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message,
            fill(texts::kRequestFailed, {url("/r11/10"), fill(texts::kTooManyRedirects, {"10"})}));
  EXPECT_EQ(seen("plain", "/r11/10").size(), 1u);
  EXPECT_TRUE(seen("plain", "/ok").size() >= 1u);  // from the ten-hop chain
}

TEST_F(HttpTest, FollowsRedirectsBetweenHttpAndHttpsButNotToOtherProtocols) {
  Settings trusted{.extra_ca_file = ca()};
  Result<Response, Failure> up = get(url("/to-secure"), "application/json", trusted);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(up->body.view(), "secure");
  EXPECT_EQ(up->url, base("secure") + "/ok");

  Result<Response, Failure> down = get(base("secure") + "/to-plain", "application/json", trusted);
  ASSERT_TRUE(down) << down.error().message;
  EXPECT_EQ(down->body.view(), "hello");
  EXPECT_EQ(down->url, url("/ok"));

  Result<Response, Failure> ftp = get(url("/to-ftp"), "application/json", {});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message.rfind(fill(texts::kRequestFailed, {"ftp://127.0.0.1/x", ""}), 0),
            0u)
      << ftp.error().message;
}

TEST_F(HttpTest, HttpsOnlyRefusesPlainHttpAddressesAndRedirects) {
  Settings secure_only{.https_only = true, .extra_ca_file = ca()};
  Result<Response, Failure> https = get(base("secure") + "/ok", "application/json", secure_only);
  ASSERT_TRUE(https) << https.error().message;
  EXPECT_EQ(https->body.view(), "secure");

  struct Case {
    std::string name;
    std::string address;
    std::string refused;  // the address named in the failure
  };
  const Case kCases[] = {
      {"plain address", url("/ok"), url("/ok")},
      {"redirect from https to http", base("secure") + "/to-plain", url("/ok")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = seen("plain", "/ok").size();
    Result<Response, Failure> r = get(c.address, "application/json", secure_only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fill(texts::kRequestFailed, {c.refused, texts::kNotHttps}));
    EXPECT_EQ(r.error().stage, Stage::Request);
    EXPECT_EQ(seen("plain", "/ok").size(), asked);  // nothing went out in the clear
  }
}

// ---- The body, its announced length and the chunk callback ----

TEST_F(HttpTest, ReportsEachPieceWithTheAnnouncedTotal) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> announced;
    std::size_t size;
  };
  const Case cases[] = {
      {"/ok", 5, 5},
      {"/plus", 5, 5},                  // "+5"
      {"/malformed", std::nullopt, 5},  // "5x": no total, the body is read all the same
      {"/chunked", std::nullopt, 10000},
      {"/close", std::nullopt, 3000},
      {"/empty", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::size_t received = 0;
    int calls = 0;
    ChunkFn on_chunk = [&](std::size_t piece, std::optional<std::uint64_t> total) {
      ++calls;
      received += piece;
      EXPECT_EQ(total, c.announced);
    };
    Result<Response, Failure> r = get(url(c.path), "application/octet-stream", {}, on_chunk);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->content_length, c.announced);
    EXPECT_EQ(r->body.size(), c.size);
    EXPECT_EQ(received, c.size);
    if (c.size > 0) {
      EXPECT_GE(calls, 1);
    }
  }
}

TEST(ContentLength, ReadAsAnUnsignedDecimal) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+5", 5},
      {" 7\t", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"5,5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_content_length(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST_F(HttpTest, BodiesOverTheLimitFailAtOnce) {
  constexpr std::uint64_t kLimit = 1000;
  for (std::string framing : {"length", "chunked", "close"}) {
    SCOPED_TRACE(framing);
    std::string at = url("/size/" + framing + "/1000");
    Result<Response, Failure> fits = get(at, "application/octet-stream", {}, {}, kLimit);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->body.size(), kLimit);

    std::string over = url("/size/" + framing + "/1001");
    std::size_t received = 0;
    ChunkFn count = [&](std::size_t piece, std::optional<std::uint64_t>) { received += piece; };
    Result<Response, Failure> r = get(over, "application/octet-stream", {}, count, kLimit);
    ASSERT_FALSE(r);
    std::string cause = framing == "length" ? fill(texts::kBodyAnnouncedOverLimit, {"1001", "1000"})
                                            : fill(texts::kBodyOverLimit, {"1000"});
    EXPECT_EQ(r.error().message, fill(texts::kBodyReadFailed, {over, cause}));
    EXPECT_EQ(r.error().stage, Stage::Body);
    EXPECT_EQ(r.error().status, 200);
    EXPECT_LE(received, kLimit);
    if (framing == "length") {
      EXPECT_EQ(received, 0u);  // refused before any piece
    }
  }
}

TEST_F(HttpTest, ABodyCutShortFails) {
  Result<Response, Failure> r = get(url("/cut"), "application/octet-stream", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind(fill(texts::kBodyReadFailed, {url("/cut"), ""}), 0), 0u)
      << r.error().message;
  EXPECT_EQ(r.error().stage, Stage::Body);
  EXPECT_EQ(r.error().status, 200);
}

TEST_F(HttpTest, AnExceptionFromTheChunkCallbackStopsTheTransferAndReachesTheCaller) {
  ChunkFn fail = [](std::size_t, std::optional<std::uint64_t>) {
    throw std::runtime_error("stop");
  };
  EXPECT_THROW((void)get(url("/chunked"), "application/octet-stream", {}, fail),
               std::runtime_error);
}

TEST_F(HttpTest, NoConnectionFailsWithATextNamingTheUrl) {
  std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  Result<Response, Failure> r = get(target, "application/json", {});
  ASSERT_FALSE(r);
  std::string prefix = fill(texts::kRequestFailed, {target, ""});
  EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
  EXPECT_GT(r.error().message.size(), prefix.size());  // and the cause
  EXPECT_EQ(r.error().stage, Stage::Request);
}

// ---- Redirect bodies and servers that stall ----

TEST_F(HttpTest, ARedirectIsFollowedWithoutReadingItsBody) {
  // An endless body behind a 302: the next address is asked at once, and the limit of
  // 1000 bytes counts the final answer only.
  Result<Response, Failure> r = with_watchdog(std::chrono::seconds(20), [&](const auto* stop) {
    Settings settings;
    settings.cancelled = stop;
    return get(url("/endless-redirect"), "application/json", settings, {}, 1000);
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.view(), "hello");
  EXPECT_EQ(r->url, url("/ok"));
}

TEST_F(HttpTest, ARelativeRedirectIsResolvedAgainstItsAddress) {
  Result<Response, Failure> r = get(url("/relative"), "application/json", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body.view(), "hello");
  EXPECT_EQ(r->url, url("/ok?from=relative"));
}

// The programs keep 30 s to connect and 1024 bytes a second over 60 s; these tests shorten
// the limits to a second or two.
Settings quick_limits() {
  Settings settings;
  settings.connect_seconds = 1;
  settings.slow_seconds = 2;
  return settings;
}

TEST_F(HttpTest, AServerThatStallsFailsWithOneLine) {
  FullListener full;
  const std::string connect = fill(texts::kConnectTimedOut, {"1"});
  const std::string slow = fill(texts::kTooSlow, {"1024", "2"});
  struct Case {
    std::string name;
    std::string target;
    Stage stage;
    std::string cause;
  };
  const Case cases[] = {
      {"the connection never opens", full.url("/latest.json"), Stage::Request, connect},
      {"no answer comes", url("/silent"), Stage::Request, slow},
      {"the body trickles", url("/drip"), Stage::Body, slow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = quick_limits();
    Result<Response, Failure> r = with_watchdog(std::chrono::seconds(30), [&](const auto* stop) {
      settings.cancelled = stop;
      return get(c.target, "application/json", settings);
    });
    ASSERT_FALSE(r);
    std::string_view text = c.stage == Stage::Body ? texts::kBodyReadFailed : texts::kRequestFailed;
    EXPECT_EQ(r.error().message, fill(text, {c.target, c.cause}));
    EXPECT_EQ(r.error().stage, c.stage);
    EXPECT_TRUE(r.error().stalled);
  }
}

TEST_F(HttpTest, ASlowButSteadyTransferIsNotCut) {
  // 8 KiB a second, eight times the limit, for two and a half seconds.
  Result<Response, Failure> r = get(url("/slow-but-steady"), "application/json", quick_limits());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body.size(), 20480u);
}

TEST_F(HttpTest, TheCheckAsksTheNextEndpointAfterAStall) {
  FullListener full;
  const std::string manifest = url("/drip-manifest");
  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    std::string error;  // empty: the update is found
  };
  const Case cases[] = {
      {"no connection, then a manifest", {full.url("/latest.json"), url("/manifest")}, ""},
      {"a trickling manifest, then a manifest", {manifest, url("/manifest")}, ""},
      {"only a trickling manifest",
       {manifest},
       fill(texts::kBodyReadFailed, {manifest, fill(texts::kTooSlow, {"1024", "2"})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterConfig config;
    config.pubkey = "k";
    config.dangerous_insecure_transport_protocol = true;
    for (const std::string& endpoint : c.endpoints)
      config.endpoints.push_back(*url::parse(endpoint));
    Result<Updater> updater = obtain(std::move(config), "0.1.4", "/opt/zembu/zembu");
    ASSERT_TRUE(updater) << updater.error().message;
    Settings limits = quick_limits();
    updater->settings.connect_seconds = limits.connect_seconds;
    updater->settings.slow_seconds = limits.slow_seconds;
    Result<std::optional<Update>> found = update::check(*updater);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error().message;
      ASSERT_TRUE(*found);
      EXPECT_EQ((*found)->version, "0.1.5");
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, c.error);
    }
  }
}

// ---- TLS ----

TEST_F(HttpTest, HttpsTrustsTheSystemStorePlusTheExtraCaOnly) {
  struct Case {
    std::string name;
    std::string server;
    std::string host;
    std::string extra_ca;
    bool invalid_certs;
    bool invalid_hostnames;
    bool ok;
  };
  const std::string untrusted_ca = (dir_ / "certs/untrusted-ca.pem").string();
  const Case cases[] = {
      {"test CA added", "secure", "127.0.0.1", ca(), false, false, true},
      {"by host name", "secure", "localhost", ca(), false, false, true},
      {"test CA not added", "secure", "127.0.0.1", "", false, false, false},
      {"another CA added", "secure", "127.0.0.1", untrusted_ca, false, false, false},
      {"untrusted CA", "untrusted", "127.0.0.1", ca(), false, false, false},
      {"untrusted CA, invalid certs accepted", "untrusted", "127.0.0.1", "", true, false, true},
      {"wrong name", "wrongname", "127.0.0.1", ca(), false, false, false},
      // The host name is checked on its own: accepting invalid certificates keeps it.
      {"wrong name, invalid certs accepted", "wrongname", "127.0.0.1", ca(), true, false, false},
      {"wrong name, invalid host names accepted", "wrongname", "127.0.0.1", ca(), false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target =
        "https://" + c.host + ":" + std::to_string(ports_[c.server].get<int>()) + "/ok";
    Settings settings;
    settings.accept_invalid_certs = c.invalid_certs;
    settings.accept_invalid_hostnames = c.invalid_hostnames;
    settings.extra_ca_file = c.extra_ca;
    Result<Response, Failure> r = get(target, "application/json", settings);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body.view(), "secure");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message.rfind(fill(texts::kRequestFailed, {target, ""}), 0), 0u)
          << r.error().message;
    }
  }
}

TEST_F(HttpTest, AnUnreadableExtraCaFileFails) {
  std::string missing = (dir_ / "no-such-ca.pem").string();
  Result<Response, Failure> r =
      get(base("secure") + "/ok", "application/json", {.extra_ca_file = missing});
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message,
      fill(texts::kRequestFailed,
           {base("secure") + "/ok",
            fill(texts::kCaFileUnreadable, {missing, "No such file or directory (os error 2)"})}));
  EXPECT_EQ(r.error().stage, Stage::Setup);
}

// ---- Proxies from the environment ----

TEST_F(HttpTest, ProxiesFromTheEnvironmentInEitherCase) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;  // "{proxy}" is the proxy's URL
    bool through_proxy;
  };
  const Case cases[] = {
      {"direct", {}, false},
      {"upper", {{"HTTP_PROXY", "{proxy}"}}, true},
      {"lower", {{"http_proxy", "{proxy}"}}, true},
      {"all", {{"ALL_PROXY", "{proxy}"}}, true},
      {"no-upper", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no-lower", {{"http_proxy", "{proxy}"}, {"no_proxy", "127.0.0.1"}}, false},
      {"cgi", {{"HTTP_PROXY", "{proxy}"}, {"REQUEST_METHOD", "GET"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_proxy_env();
    for (const auto& [name, value] : c.env) {
      setenv(name.c_str(), value == "{proxy}" ? base("proxy").c_str() : value.c_str(), 1);
    }
    std::string path = "/via/" + c.name;
    Result<Response, Failure> r = get(url(path), "application/json", {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.view(), c.name);
    std::vector<json> relayed = seen("proxy", url(path));
    EXPECT_EQ(relayed.size(), c.through_proxy ? 1u : 0u);
    if (c.through_proxy) {
      EXPECT_EQ(header(relayed[0], "User-Agent"), kUserAgent);
    }
    EXPECT_EQ(seen("plain", path).size(), 1u);
  }
}

TEST_F(HttpTest, TheUpperCaseHttpProxyIsNotUsedForTheHttpsHopOfARedirect) {
  // The test proxy refuses CONNECT: the https hop only works when it goes direct.
  setenv("HTTP_PROXY", base("proxy").c_str(), 1);
  Result<Response, Failure> r = get(url("/to-secure"), "application/json", {.extra_ca_file = ca()});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body.view(), "secure");
  EXPECT_EQ(seen("proxy", url("/to-secure")).size(), 1u);
}

TEST_F(HttpTest, HttpsGoesThroughTheHttpsProxyFromTheEnvironment) {
  // The test proxy records the CONNECT and refuses it: the request fails as a request.
  for (std::string name : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(name);
    clear_proxy_env();
    setenv(name.c_str(), base("proxy").c_str(), 1);
    std::string target = base("secure") + "/ok";
    std::size_t before =
        seen("proxy", "127.0.0.1:" + std::to_string(ports_["secure"].get<int>())).size();
    Result<Response, Failure> r = get(target, "application/json", {.extra_ca_file = ca()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(fill(texts::kRequestFailed, {target, ""}), 0), 0u)
        << r.error().message;
    EXPECT_EQ(seen("proxy", "127.0.0.1:" + std::to_string(ports_["secure"].get<int>())).size(),
              before + 1);
  }
}

TEST(SystemProxy, TheEnvironmentDecidesWhenAVariableNamesAProxyOrUnderCgi) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Env env;
    bool decides;
  };
  const std::string p = "http://proxy.example:3128";
  const Case cases[] = {
      {{}, false},
      {{{"no_proxy", "*"}}, false},  // names no proxy
      {{{"http_proxy", ""}, {"HTTPS_PROXY", ""}}, false},
      {{{"http_proxy", p}}, true},
      {{{"HTTP_PROXY", p}}, true},
      {{{"https_proxy", p}}, true},
      {{{"HTTPS_PROXY", p}}, true},
      {{{"all_proxy", p}}, true},
      {{{"ALL_PROXY", p}}, true},
      {{{"REQUEST_METHOD", "GET"}}, true},  // CGI: HTTP_PROXY may be a request's header
  };
  for (const Case& c : cases) {
    EnvFn env = [&](std::string_view name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.env) {
        if (key == name) return value;
      }
      return std::nullopt;
    };
    EXPECT_EQ(environment_decides(env), c.decides) << (c.env.empty() ? "" : c.env[0].first);
  }
}

TEST(SystemProxy, TheResolversAnswersAsLibcurlProxies) {
  struct Case {
    std::string_view answer;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://user:secret@proxy.example:8080", "http://user:secret@proxy.example:8080"},
      {"https://proxy.example:443", "https://proxy.example:443"},
      // GIO's SOCKS 5 sends the host name to the proxy: libcurl's socks5h
      {"socks5://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks4a://127.0.0.1:1080", "socks4a://127.0.0.1:1080"},
      {"socks4://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
      {"ftp://proxy.example:21", std::nullopt},
      {"socks5://", std::nullopt},
      {"direct", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(curl_proxy(c.answer), c.proxy) << c.answer;
}

TEST(ProxyOverride, PassesTheUpperCaseHttpProxyWhereLibcurlWouldMissIt) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view scheme;
    Env env;
    std::optional<std::string> proxy;
  };
  const std::string p = "http://proxy.example:3128";
  const Case cases[] = {
      {"http", {}, std::nullopt},
      {"http", {{"HTTP_PROXY", p}}, p},
      {"http", {{"HTTP_PROXY", ""}}, std::nullopt},
      {"http", {{"HTTP_PROXY", p}, {"http_proxy", "http://lower:1"}}, std::nullopt},
      {"http", {{"HTTP_PROXY", p}, {"http_proxy", ""}}, std::nullopt},  // explicitly none
      {"http", {{"HTTP_PROXY", p}, {"ALL_PROXY", "http://all:1"}}, p},
      {"http", {{"HTTP_PROXY", p}, {"NO_PROXY", "*"}}, p},  // libcurl applies NO_PROXY
      {"http", {{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}}, std::nullopt},
      {"https", {{"HTTP_PROXY", p}}, std::nullopt},
      {"https", {{"HTTPS_PROXY", p}}, std::nullopt},
      {"ftp", {{"HTTP_PROXY", p}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EnvFn env = [&](std::string_view name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.env) {
        if (key == name) return value;
      }
      return std::nullopt;
    };
    EXPECT_EQ(proxy_override(c.scheme, env), c.proxy) << c.scheme << " " << c.env.size();
  }
}

// ---- The whole transfer's deadline and the codings ----

TEST_F(HttpTest, AWholeTransferEndsByItsDeadlineWhichGrowsWithTheAnnouncedSize) {
  // /long never stalls (4 KB a second) but takes 5 seconds.
  struct Case {
    const char* name;
    long total_seconds;
    std::uint64_t bytes_per_second;
    bool ends_in_time;
  };
  const Case cases[] = {
      {"a fixed deadline of 2 s", 2, 0, false},
      // 2 s and one more for each 2000 announced bytes: 12 s.
      {"a deadline that grows with the 20000 announced bytes", 2, 2000, true},
      {"no deadline", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = quick_limits();
    settings.total_seconds = c.total_seconds;
    settings.total_bytes_per_second = c.bytes_per_second;
    const auto start = std::chrono::steady_clock::now();
    Result<Response, Failure> r = with_watchdog(std::chrono::seconds(30), [&](const auto* stop) {
      settings.cancelled = stop;
      return get(url("/long"), "application/json", settings);
    });
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.ends_in_time) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body.size(), 20000u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fill(texts::kBodyReadFailed, {url("/long"), fill(texts::kTookTooLong, {"2"})}));
    EXPECT_TRUE(r.error().stalled);  // the next endpoint is asked
    EXPECT_LT(took, std::chrono::seconds(4));
  }
}

TEST_F(HttpTest, OnlyTheCodingsAskedForAreAccepted) {
  struct Case {
    const char* path;
    std::string refused;  // empty: read as sent
  };
  const Case cases[] = {
      {"/te-gzip", "Transfer-Encoding: gzip"},
      {"/te-gzip-chunked", "Transfer-Encoding: gzip, chunked"},
      {"/ce-gzip", "Content-Encoding: gzip"},
      {"/ce-br", "content-encoding: br"},
      {"/ce-identity", ""},
      {"/chunked", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<Response, Failure> r = get(url(c.path), "application/json", {});
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    const std::size_t colon = c.refused.find(": ");
    EXPECT_EQ(r.error().message,
              fill(texts::kRequestFailed,
                   {url(c.path), fill(texts::kUnrequestedCoding,
                                      {c.refused.substr(0, colon), c.refused.substr(colon + 2)})}));
  }
}

}  // namespace
}  // namespace zembu::update::http
