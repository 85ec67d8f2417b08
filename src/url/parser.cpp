// The basic URL parser: a state machine over the input bytes. Every byte outside ASCII is
// percent-encoded or handed to the host parser as it is, so working on UTF-8 bytes gives
// the same result as working on code points.
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "url/errors.h"
#include "url/host.h"
#include "url/percent.h"
#include "url/url.h"

namespace zembu::url {
namespace {

constexpr int kEof = -1;

// Bytes that end a run in the authority and host states (anything else is copied as is).
constexpr ByteSet kAuthorityRunEnd = ByteSet::of("@/\\?#");
constexpr ByteSet kHostRunEnd = ByteSet::of(":[]/\\?#");

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// A drive letter counts only as a whole segment: "C|" and "C:/x" match, but "C:x" does not,
// because the third byte must end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != lower_text[i]) return false;
  }
  return true;
}
bool single_dot(std::string_view s) {
  return s == "." || equals_lower(s, "%2e");
}
// The parser does not decode the path, so each mix of "." and "%2e" is tested here: ".%2E" also
// moves up one segment.
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
         equals_lower(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Ors all bytes together, eight at a time where possible, and tests the high bits once at the end.
// Empty text counts as ASCII.
bool all_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080u) == 0;
}

// The input without leading and trailing C0 controls and spaces, without any tab or
// newline, and with ill-formed UTF-8 replaced by U+FFFD; copies only when it must.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  if (input.empty()) return input;
  const bool has_tab_or_newline = std::memchr(input.data(), '\t', input.size()) != nullptr ||
                                  std::memchr(input.data(), '\n', input.size()) != nullptr ||
                                  std::memchr(input.data(), '\r', input.size()) != nullptr;
  const bool ascii = all_ascii(input);
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) storage.push_back(c);
    }
    input = storage;
  }
  // Checked after the removal, because dropping a tab can join the bytes of one character: C3 09
  // A9 becomes the valid C3 A9.
  if (!ascii && !utf8::valid(input)) {
    storage = utf8::lossy(input);
    input = storage;
  }
  return input;
}

// One Parser parses one input. The current state fills url_ directly or gathers text in buffer_
// until a delimiter shows that the part is complete. The first failure ends the parse, and the
// half-filled url_ is dropped. Both input and *base are referenced, not copied, so they must
// outlive run().
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  Result<Url> run();

 private:
  // The cast matters: as a signed char, byte 0xFF would be -1 and read as kEof. An index past the
  // end is allowed, so callers can look ahead with p_ + 1.
  int at(std::size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  // A backslash counts as a slash only for special schemes, so the answer depends on set_scheme()
  // having run.
  bool slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool end_of_authority(int c) const { return c == kEof || slash(c) || c == '?' || c == '#'; }
  // The scheme is written only here, which keeps special_ in step with it.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = url_.special();
  }
  void step_back() { --p_; }  // wraps at 0; the loop's increment brings it back

  // Appends the run of bytes from the pointer up to the first byte in `end` (or the end of
  // the input) to out and leaves the pointer on the run's last byte; false when the byte at
  // the pointer is itself in `end`.
  bool take_run(std::string& out, const ByteSet& end) {
    std::size_t stop = p_;
    while (stop < input_.size() && !end.contains(static_cast<unsigned char>(input_[stop]))) {
      ++stop;
    }
    if (stop == p_) return false;
    out.append(input_.data() + p_, stop - p_);
    p_ = stop - 1;
    return true;
  }

  Result<void> scheme_state(int c);
  Result<void> authority_state(int c);
  Result<void> host_state(int c);
  Result<void> port_state(int c);
  Result<void> file_host_state(int c);
  void path_state(int c);

  std::string_view input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  State state_ = State::SchemeStart;
  std::size_t p_ = 0;
  // Scratch text shared by the states. A state empties it before handing over, except where the
  // next one continues the text: SchemeStart passes on the first letter, and file_host_state() a
  // drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Kept across '@' signs: in "u:p@q@h" the text after the first '@' still belongs to the
  // password, giving "p%40q".
  bool password_token_seen_ = false;
};

bool scheme_byte(int c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// Takes the rest of the scheme in one go, lower-cased, then picks the next state at the ':'. Any
// other byte after the run, or the end of the input, means there was no scheme: "a/b" is read
// again from its start as a relative reference.
Result<void> Parser::scheme_state(int c) {
  if (scheme_byte(c)) {
    std::size_t end = p_;
    for (; scheme_byte(at(end)); ++end) buffer_.push_back(lower(at(end)));
    p_ = end - 1;
    return {};
  }
  if (c != ':') {
    buffer_.clear();
    state_ = State::NoScheme;
    p_ = static_cast<std::size_t>(-1);  // start over from the first byte
    return {};
  }
  set_scheme(std::move(buffer_));
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::File;
  } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
    state_ = State::SpecialRelativeOrAuthority;
  } else if (special_) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (at(p_ + 1) == '/') {
    state_ = State::PathOrAuthority;
    ++p_;
  } else {
    url_.opaque_path = true;
    // The OpaquePath state appends to path[0], so the segment must exist even when the text is
    // empty.
    url_.path.emplace_back();
    state_ = State::OpaquePath;
  }
  return {};
}

Result<void> Parser::authority_state(int c) {
  if (c == '@') {
    // The '@' that ended the previous part turns out to be data: "a@b@h" gives the user name
    // "a%40b". kUserinfoSet does not hold '%', so the inserted escape is not encoded again.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      // Only the first ':' separates; later ones are encoded, so "u:p:q@h" gives the password
      // "p%3Aq".
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password : url_.username,
                     static_cast<unsigned char>(b), kUserinfoSet);
    }
    buffer_.clear();
  } else if (end_of_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return Error{errors::kCredentialsWithoutHost};
    p_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::Host;
  } else if (!take_run(buffer_, kAuthorityRunEnd)) {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

Result<void> Parser::host_state(int c) {
  // Inside brackets ':' belongs to the address: in "[::1]:81" only the third colon ends the host.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Error{errors::kMissingHost};
    auto host = parse_host(buffer_, !special_);
    if (!host) return host.error();
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = State::Port;
  } else if (end_of_authority(c)) {
    step_back();
    // An empty host is refused here for special schemes only; before a ':' it is refused for every
    // scheme.
    if (special_ && buffer_.empty()) return Error{errors::kMissingHost};
    auto host = parse_host(buffer_, !special_);
    if (!host) return host.error();
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = State::PathStart;
  } else if (!take_run(buffer_, kHostRunEnd)) {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

Result<void> Parser::port_state(int c) {
  if (is_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return {};
  }
  if (!end_of_authority(c)) return Error{errors::kInvalidPort};
  if (!buffer_.empty()) {
    std::uint32_t port = 0;
    for (char d : buffer_) {
      port = port * 10 + static_cast<std::uint32_t>(d - '0');
      // Tested after each digit, so port never exceeds 655359 and cannot overflow, however many
      // digits follow. Leading zeros add nothing: "00080" is 80.
      if (port > 65535) return Error{errors::kPortOutOfRange};
    }
    if (default_port(url_.scheme) == port) {
      url_.port.reset();
    } else {
      url_.port = static_cast<std::uint16_t>(port);
    }
    buffer_.clear();
  }
  state_ = State::PathStart;
  step_back();
  return {};
}

Result<void> Parser::file_host_state(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_.push_back(static_cast<char>(c));
    return {};
  }
  step_back();
  if (windows_drive_letter(buffer_)) {
    state_ = State::Path;  // the buffer becomes the first path segment
  } else if (buffer_.empty()) {
    url_.host = Host{};
    state_ = State::PathStart;
  } else {
    auto host = parse_host(buffer_, false);
    if (!host) return host.error();
    if (host->kind == HostKind::Domain && host->text == "localhost") host.value() = Host{};
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = State::PathStart;
  }
  return {};
}

void Parser::path_state(int c) {
  if (c != kEof && !slash(c) && c != '?' && c != '#') {
    if (take_run(buffer_, kPathRunEnd)) return;
    // In "a\b" under a non-special scheme the run stops at the backslash, which kPathSet does not
    // hold, so it is copied unchanged.
    append_encoded(buffer_, static_cast<unsigned char>(c), kPathSet);
    return;
  }
  if (double_dot(buffer_)) {
    shorten_path(url_);
    // A dot segment at the end leaves an empty last segment, which gives the trailing slash:
    // "/a/b/.." becomes {"a", ""}, written "/a/". Before a slash nothing is added, since another
    // segment follows: "/a/../c" is {"c"}.
    if (!slash(c)) url_.path.emplace_back();
  } else if (single_dot(buffer_)) {
    if (!slash(c)) url_.path.emplace_back();
  } else {
    // Only the first segment of a file path is treated as a drive letter. "C|" is stored as "C:",
    // the form shorten_path() looks for.
    if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (c == '?') {
    url_.query.emplace();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }
}

// Each pass gives the byte at the pointer to the current state, which uses it up or steps back so
// that the next state gets it again. kEof is passed on the same way, so that the last part can be
// finished. Call this once: it uses up the parser's fields and moves url_ out.
Result<Url> Parser::run() {
  for (;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer_.push_back(lower(c));
          state_ = State::Scheme;
        } else {
          // Empty input gets here too. With a base whose path is not opaque, it ends as a copy of
          // the base without its fragment.
          state_ = State::NoScheme;
          step_back();
        }
        break;

      case State::Scheme:
        if (auto r = scheme_state(c); !r) return r.error();
        break;

      case State::NoScheme:
        if (base_ == nullptr || (base_->opaque_path && c != '#')) return Error{errors::kNoBase};
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.opaque_path = true;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else {
          state_ = base_->scheme == "file" ? State::File : State::Relative;
          step_back();
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          step_back();
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          step_back();
        }
        break;

      case State::Relative:
        // Must come before slash(), which reads special_.
        set_scheme(base_->scheme);
        if (slash(c)) {
          state_ = State::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          } else if (c != kEof) {
            // Any other byte starts a new last segment: "c" against "/a/b?q" drops the query and
            // "b", then path_state() adds "c", for "/a/c".
            url_.query.reset();
            shorten_path(url_);
            state_ = State::Path;
            step_back();
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          // Only the authority comes from the base. url_.path is still empty, so "/x" replaces the
          // whole path.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::Path;
          step_back();
        }
        break;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          // The "//" is optional here, so "http:h/" has the host "h".
          step_back();
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          step_back();
        }
        break;

      case State::Authority:
        if (auto r = authority_state(c); !r) return r.error();
        break;

      case State::Host:
        if (auto r = host_state(c); !r) return r.error();
        break;

      case State::Port:
        if (auto r = port_state(c); !r) return r.error();
        break;

      case State::File:
        set_scheme("file");
        url_.host = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A drive letter replaces the base's whole path; otherwise only the last segment goes.
            // c is not kEof, so p_ is in range for substr().
            if (!starts_with_windows_drive_letter(input_.substr(p_))) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::Path;
            step_back();
          }
        } else {
          state_ = State::Path;
          step_back();
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(input_.substr(p_)) && !base_->path.empty() &&
                normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::Path;
          step_back();
        }
        break;

      case State::FileHost:
        if (auto r = file_host_state(c); !r) return r.error();
        break;

      case State::PathStart:
        if (special_) {
          state_ = State::Path;
          if (c != '/' && c != '\\') step_back();
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') step_back();
        }
        break;

      case State::Path:
        path_state(c);
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is escaped so that it survives.
          const int next = at(p_ + 1);
          url_.path[0].append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof && !take_run(url_.path[0], kOpaquePathRunEnd)) {
          append_encoded(url_.path[0], static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof &&
                   !take_run(*url_.query, special_ ? kSpecialQueryRunEnd : kQueryRunEnd)) {
          append_encoded(*url_.query, static_cast<unsigned char>(c),
                         special_ ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::Fragment:
        // No byte ends a fragment, so the encode set also serves as the run end, and a further '#'
        // is copied. Each transition to this state creates the fragment first, so the dereference
        // holds.
        if (c != kEof && !take_run(*url_.fragment, kFragmentSet)) {
          append_encoded(*url_.fragment, static_cast<unsigned char>(c), kFragmentSet);
        }
        break;
    }
    // Done once a state leaves the pointer on the end; one that stepped back runs again.
    if (p_ == input_.size()) break;
  }
  return std::move(url_);
}

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
  // Must outlive the Parser, whose input may be a view of it.
  std::string storage;
  return Parser(clean_input(input, storage), base).run();
}

}  // namespace zembu::url
