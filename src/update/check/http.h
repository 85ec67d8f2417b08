// The updater's HTTP client: one GET at a time on libcurl, for the update check and the
// package download. Any HTTP status is an answer; only transport failures are errors, and
// their texts name the URL.
//
// Trust: the system CA store (libcurl's built-in bundle and directory, Debian's
// /etc/ssl/certs), plus `extra_ca_file` when set.
// Proxies: the proxy variables of the environment when one names a proxy, else the system's
// proxies for each address (GIO's resolver: GNOME's settings, PAC files); the proxies of a
// list are tried in turn while the proxy itself cannot be reached (see proxy.h).
// Redirects: followed by the client itself, at most `kMaxRedirects`, each hop with its own
// proxy choice; a redirect's body is not read. With `https_only` every address, the first
// and each redirect's, must be https: a server cannot turn a request into plain http.
// Stalls: a connection that does not open in time, a transfer that all but stops, or one
// that misses its deadline fails the request (see `Settings`).
// Codings: only chunked (and identity) transfer coding and no content coding are accepted;
// an answer with another one fails with one line, before its body is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/check/bytes.h"

namespace zembu::update::http {

// The User-Agent header of every request: the updater component and its version.
inline constexpr std::string_view kUserAgent = "zembu-updater/" ZEMBU_PROJECT_VERSION;

// Redirects followed per request: the 10th is followed, an 11th fails.
inline constexpr int kMaxRedirects = 10;

struct Settings {                         // per request; all default off
  bool https_only = false;                // an address that is not https fails the request
  bool accept_invalid_certs = false;      // the server certificate is not checked
  bool accept_invalid_hostnames = false;  // the certificate need not name the host
  std::string extra_ca_file;              // when set, trusted in addition to the system CA store
  // When set, the request is abandoned soon after it turns true (libcurl looks at least
  // once a second, also while connecting); the error then says it was cancelled.
  const std::atomic<bool>* cancelled = nullptr;
  // A server that stalls. The programs keep these limits; only tests shorten them. The
  // connection (TCP, the proxy's tunnel and TLS) must open within `connect_seconds`; a
  // transfer that receives less than `min_bytes_per_second` on average over any
  // `slow_seconds` gives up.
  long connect_seconds = 30;
  long min_bytes_per_second = 1024;
  long slow_seconds = 60;
  // The whole request, redirects included, ends within `total_seconds` (0: no deadline),
  // plus one second for each `total_bytes_per_second` bytes that the answer announces in its
  // Content-Length (0: nothing added): a server that sends just enough not to stall cannot
  // hold a request for hours. A request that misses it fails as a stall.
  long total_seconds = 0;
  std::uint64_t total_bytes_per_second = 0;
};

struct Response {
  long status = 0;
  std::string url;  // the final URL after redirects
  // "Content-Length" read as an unsigned decimal, leading '+' allowed; missing or
  // malformed: none. Never enforced.
  std::optional<std::uint64_t> content_length;
  Bytes body;
};

// Called for each received piece of the final response's body: its length and the
// announced total (none when not announced).
using ChunkFn = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

inline constexpr std::uint64_t kMaxBody = std::uint64_t{1} << 30;  // 1 GiB

// Where a request failed. The update check asks its next endpoint after a request that got
// no answer, but not after a client that could not be set up or a body that could not be
// read whole.
enum class Stage {
  Setup,    // the client: libcurl, the header list, the extra CA file
  Request,  // no answer: no connection, TLS, a refused address, too many redirects
  Body,     // the final answer's body: cut short or over the limit
};

struct Failure : Error {
  Stage stage = Stage::Request;
  long status = 0;       // the final answer's status, for a Body failure
  bool stalled = false;  // a stall limit ended it: a transport failure at any stage
};

// GETs `url` with "Accept: <accept>" and "User-Agent: <kUserAgent>". Any HTTP status is a
// Response; transport failures are errors: no connection, TLS, no usable proxy, too many
// redirects, a stall, a body read failure, and a body over `max_body` bytes (announced or
// received; the transfer stops at once). An exception thrown by `on_chunk` stops the transfer and
// is rethrown.
Result<Response, Failure> get(std::string_view url, std::string_view accept,
                              const Settings& settings, const ChunkFn& on_chunk = {},
                              std::uint64_t max_body = kMaxBody);

// A "Content-Length" value: an unsigned decimal, a leading '+' allowed, blanks around it
// ignored; none when malformed or too large.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of an HTTP status: 404 -> "Not Found"; unknown -> "".
std::string reason_phrase(long status);

}  // namespace zembu::update::http
