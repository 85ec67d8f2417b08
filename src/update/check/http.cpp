#include "update/check/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/format.h"
#include "update/check/proxy.h"
#include "update/check/system_proxy.h"
#include "update/check/texts.h"
#include "url/url.h"

namespace zembu::update::http {
namespace {

constexpr char kProtocols[] = "http,https";
constexpr char kSecureProtocols[] = "https";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The scheme of an absolute URL, in lower case ("" when there is none).
std::string scheme_of(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  if (scheme.size() == url.size()) return {};
  for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return scheme;
}

// A redirect is followed for these statuses when the answer has a Location header.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{fill(texts::kCaFileUnreadable, {path, os_error(errno)})};
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Whether the header `name: value` leaves the body as sent: any header but a coding; a
// Transfer-Encoding of chunked or identity only; a Content-Encoding of identity only.
bool coding_asked_for(std::string_view name, std::string_view value) {
  const bool transfer = equals_ignoring_case(name, "Transfer-Encoding");
  if (!transfer && !equals_ignoring_case(name, "Content-Encoding")) return true;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view coding = trim(value.substr(0, comma));
    const bool plain = coding.empty() || equals_ignoring_case(coding, "identity") ||
                       (transfer && equals_ignoring_case(coding, "chunked"));
    if (!plain) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// One request's progress through its hops. The header part is reset at each status line:
// a redirect's answer, an interim 1xx answer or a proxy's CONNECT answer all come first.
struct Transfer {
  CURL* easy = nullptr;
  const ChunkFn* on_chunk = nullptr;
  std::uint64_t max_body = 0;
  const Settings* settings = nullptr;
  std::chrono::steady_clock::time_point start;
  bool past_deadline = false;

  long status = 0;
  std::string location;  // the answer's Location header, when it has one
  std::optional<std::uint64_t> content_length;
  bool headers_done = false;
  bool keep_body = false;  // the headers are done and this is not a redirect
  bool redirect = false;   // the headers of a redirect are done: the transfer stopped there
  Bytes body;

  std::optional<std::string> stopped;  // our own cause when a callback stopped the transfer
  std::exception_ptr exception;        // thrown by on_chunk or by the buffer

  void start_answer() {
    status = 0;
    location.clear();
    content_length.reset();
    headers_done = false;
    keep_body = false;
    redirect = false;
    body.clear();
  }
};

// Returns false to stop the transfer: at a redirect, whose body is never read (the next
// address is all it gives), and at a body announced over the limit.
bool headers_done(Transfer& t) {
  t.headers_done = true;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
  // An interim 1xx answer, or a proxy's answer to CONNECT (its code is not the response
  // code): the real answer follows.
  if (t.status < 200) return true;
  t.redirect = is_redirect_status(t.status) && !t.location.empty();
  if (t.redirect) return false;
  t.keep_body = true;
  if (!t.content_length) return true;
  if (*t.content_length > t.max_body) {
    t.stopped = fill(texts::kBodyAnnouncedOverLimit,
                     {std::to_string(*t.content_length), std::to_string(t.max_body)});
    return false;
  }
  t.body.reserve(static_cast<std::size_t>(*t.content_length));
  return true;
}

extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      t.start_answer();
    } else if (t.headers_done) {
      // trailers of a chunked body: not read
    } else if (trim(line).empty()) {
      if (!headers_done(t)) return 0;
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (equals_ignoring_case(name, "Content-Length")) {
        t.content_length = parse_content_length(value);
      } else if (!coding_asked_for(name, value)) {
        t.stopped = fill(texts::kUnrequestedCoding, {name, value});
        return 0;
      } else if (equals_ignoring_case(name, "Location") && t.location.empty()) {
        t.location = value;
      }
    }
  } catch (...) {
    t.exception = std::current_exception();
    return 0;
  }
  return length;
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t.keep_body) return length;  // not reached: a redirect stops at its headers
  if (length > t.max_body - std::min<std::uint64_t>(t.body.size(), t.max_body)) {
    t.stopped = fill(texts::kBodyOverLimit, {std::to_string(t.max_body)});
    return 0;
  }
  try {
    t.body.append(data, length);
    if (*t.on_chunk) (*t.on_chunk)(length, t.content_length);
  } catch (...) {
    t.exception = std::current_exception();
    return 0;
  }
  return length;
}

// How long the request may take: the fixed part, and the part that grows with the announced
// size of the answer.
long allowed_seconds(const Transfer& t) {
  const Settings& s = *t.settings;
  if (s.total_seconds <= 0) return 0;
  std::uint64_t extra = 0;
  if (s.total_bytes_per_second > 0 && t.content_length) {
    extra = *t.content_length / s.total_bytes_per_second;
  }
  constexpr std::uint64_t kMaxExtra = std::uint64_t{1} << 40;
  return s.total_seconds + static_cast<long>(std::min(extra, kMaxExtra));
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.settings->cancelled && *t.settings->cancelled) return 1;
  if (const long allowed = allowed_seconds(t); allowed > 0) {
    if (std::chrono::steady_clock::now() - t.start > std::chrono::seconds(allowed)) {
      t.past_deadline = true;
      t.stopped = fill(texts::kTookTooLong, {std::to_string(allowed)});
      return 1;
    }
  }
  return 0;
}

// The trust settings: the system store, plus `extra_ca_file` when given. CURLOPT_CAINFO
// would replace libcurl's built-in bundle, so the bundle and the extra file are joined in
// memory and passed as CURLOPT_CAINFO_BLOB; libcurl's CA directory (CURLOPT_CAPATH) stays
// as built, so the system store is kept whole. Nothing is written to disk.
Result<void> set_trust(CURL* easy, const Settings& settings) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, settings.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings.accept_invalid_hostnames ? 0L : 2L);
  if (settings.extra_ca_file.empty()) return {};

  std::string bundle;
  char* system_bundle = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle) {
    // A machine without the bundle still has the CA directory; the extra file is added.
    if (Result<std::string> system = read_file(system_bundle)) bundle = std::move(*system);
  }
  Result<std::string> extra = read_file(settings.extra_ca_file);
  if (!extra) return extra.error();
  bundle += '\n';
  bundle += *extra;
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  return {};
}

// The proxies to try for `url`, in order: none leaves the choice to libcurl's reading of
// the environment, "" is a direct connection.
Result<std::vector<std::optional<std::string>>> proxies_for(const std::string& url,
                                                            const std::atomic<bool>* cancelled) {
  if (environment_decides(process_env)) {
    return std::vector<std::optional<std::string>>{proxy_override(scheme_of(url), process_env)};
  }
  Result<std::vector<std::string>> system = system_proxies(url, cancelled);
  if (!system) return system.error();
  return std::vector<std::optional<std::string>>(system->begin(), system->end());
}

// The address a redirect from `from` leads to: its Location resolved against `from`, as a
// browser does.
Result<std::string> redirect_target(const std::string& from, const std::string& location) {
  Result<url::Url> base = url::parse(from);
  if (!base) return base.error();
  Result<url::Url> target = url::parse(location, &*base);
  if (!target) return Error{fill(texts::kBadRedirect, {location, target.error().message})};
  return target->href();
}

// Whether the connection of a request that a time limit ended never opened: no transfer
// had begun.
bool never_connected(CURL* easy) {
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer == 0;
}

// Whether a request failed because its proxy could not be reached (refused, unknown, or no
// connection in time): then the next proxy of the system's list is tried, as a PAC file's
// "PROXY a:3128; DIRECT" means.
bool proxy_unreachable(CURL* easy, CURLcode code, const std::optional<std::string>& proxy) {
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return true;
  if (!proxy || proxy->empty()) return false;
  return code == CURLE_COULDNT_CONNECT ||
         (code == CURLE_OPERATION_TIMEDOUT && never_connected(easy));
}

// The cause of a request that a stall limit ended: the connection did not open in time, or
// the transfer all but stopped.
std::string stall_cause(CURL* easy, const Settings& settings) {
  if (never_connected(easy)) {
    return fill(texts::kConnectTimedOut, {std::to_string(settings.connect_seconds)});
  }
  return fill(texts::kTooSlow, {std::to_string(settings.min_bytes_per_second),
                                std::to_string(settings.slow_seconds)});
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<Response, Failure> get(std::string_view url, std::string_view accept,
                              const Settings& settings, const ChunkFn& on_chunk,
                              std::uint64_t max_body) {
  init_curl_once();
  std::string current(url);
  auto failed = [&](Stage stage, std::string_view cause, long status = 0, bool stalled = false) {
    std::string_view text = stage == Stage::Body ? texts::kBodyReadFailed : texts::kRequestFailed;
    return Failure{{fill(text, {current, cause})}, stage, status, stalled};
  };

  Easy easy(curl_easy_init());
  if (!easy) return failed(Stage::Setup, curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = easy.get();

  std::string accept_header = "Accept: " + std::string(accept);
  HeaderList headers(curl_slist_append(nullptr, accept_header.c_str()));
  if (!headers) return failed(Stage::Setup, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  std::string user_agent(kUserAgent);
  char error_buffer[CURL_ERROR_SIZE];

  Transfer t;
  t.easy = h;
  t.on_chunk = &on_chunk;
  t.max_body = max_body;
  t.settings = &settings;
  t.start = std::chrono::steady_clock::now();

  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  const char* protocols = settings.https_only ? kSecureProtocols : kProtocols;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Redirects are followed here, hop by hop, so that each hop gets its own proxy choice.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.min_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.slow_seconds);
  // Codings are never decoded: an answer that uses one is refused (see on_header).
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_TRANSFER_ENCODING, 0L);
  if (settings.cancelled || settings.total_seconds > 0) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  if (Result<void> trust = set_trust(h, settings); !trust) {
    return failed(Stage::Setup, trust.error().message);
  }

  for (int redirects = 0;; ++redirects) {
    if (settings.https_only && scheme_of(current) != "https") {
      return failed(Stage::Request, texts::kNotHttps);
    }
    Result<std::vector<std::optional<std::string>>> proxies =
        proxies_for(current, settings.cancelled);
    if (!proxies) return failed(Stage::Request, proxies.error().message);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    CURLcode code = CURLE_OK;
    for (const std::optional<std::string>& proxy : *proxies) {
      // No proxy here leaves the choice to libcurl's own reading of the environment.
      curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
      error_buffer[0] = '\0';
      t.start_answer();
      t.stopped.reset();
      code = curl_easy_perform(h);
      if (t.exception) std::rethrow_exception(t.exception);
      if (!proxy_unreachable(h, code, proxy)) break;
    }
    bool in_body = t.headers_done && t.keep_body;
    if (code != CURLE_OK && !t.redirect) {
      bool stalled = code == CURLE_OPERATION_TIMEDOUT || t.past_deadline;
      std::string cause = t.stopped                 ? *t.stopped
                          : stalled                 ? stall_cause(h, settings)
                          : error_buffer[0] != '\0' ? std::string(error_buffer)
                                                    : std::string(curl_easy_strerror(code));
      if (in_body) return failed(Stage::Body, cause, t.status, stalled);
      return failed(Stage::Request, cause, 0, stalled);
    }

    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) current = effective;
    if (!t.redirect) return Response{t.status, current, t.content_length, std::move(t.body)};
    if (redirects == kMaxRedirects) {
      return failed(Stage::Request,
                    fill(texts::kTooManyRedirects, {std::to_string(kMaxRedirects)}));
    }
    Result<std::string> next = redirect_target(current, t.location);
    if (!next) return failed(Stage::Request, next.error().message);
    current = std::move(*next);
  }
}

std::string reason_phrase(long status) {
  struct Phrase {
    long status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.status == status) return std::string(p.text);
  }
  return {};
}

}  // namespace zembu::update::http
