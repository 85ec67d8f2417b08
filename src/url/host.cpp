/*
 * Turns the host text of a URL into a Host that is an IPv6 address, an opaque host, an IPv4
 * address or a domain. parse_host chooses the path: a leading '[' means IPv6 whatever the scheme,
 * other hosts of non-special URLs stay opaque, and the rest is percent-decoded and passed through
 * domain_to_ascii. The test for a trailing number has to come after those two steps, because an
 * address may be written with escapes. A failure in a helper is handed up as an Error, with no
 * partial host.
 */
#include "url/host.h"

#include <optional>

#include "base/utf8.h"
#include "url/errors.h"
#include "url/percent.h"

namespace zembu::url {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal. Values beyond 32 bits are
// clamped to 2^32, which every caller rejects.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The prefix is removed before the digits are read, so "0x" alone leaves nothing and counts as
  // 0. A single "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping at each step also keeps the next multiplication within 64 bits, however long the
    // part is.
    if (value > kCap) value = kCap;
  }
  return value;
}

// The last label (ignoring one trailing dot) is all digits or parses as an IPv4 number.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  // The digit test matters for labels like "09", which is not valid octal. It still sends the host
  // to parse_ipv4, which fails, instead of letting it pass as a domain.
  return digits || ipv4_number(last).has_value();
}

Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (kForbiddenHost.contains(static_cast<unsigned char>(c))) {
      return Error{errors::kHostCodePoint};
    }
  }
  Host host;  // empty input: the empty host
  if (input.empty()) return host;
  host.kind = HostKind::Opaque;
  append_encoded(host.text, input, kC0ControlSet);
  return host;
}

}  // namespace

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is dropped, but "." alone is kept and then fails as an empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses a fifth part before it could be written past the end of `numbers`.
    if (count == 4) return Error{errors::kIpv4};
    const auto number = ipv4_number(part);
    if (!number) return Error{errors::kIpv4};
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return Error{errors::kIpv4};
  }
  // The last part fills all bytes the earlier ones leave. With three parts it covers two bytes, so
  // the limit is 2^16; with one part it is 2^32, which also turns away the clamped value.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return Error{errors::kIpv4};
  std::uint64_t address = numbers[count - 1];
  // For "127.1" this adds 127 << 24 to 1, giving 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the piece that follows "::", unset while none has been seen. The "::" itself takes up
  // one piece, so it stands for at least one zero piece.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end as '\0', so the code can look ahead without a bounds check at each place.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return Error{errors::kIpv6};
    p += 2;
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return Error{errors::kIpv6};
    // The colon after a piece is consumed further down, so a colon found here is the second of a
    // "::". A second "::" is refused because the split of zeros between them would be ambiguous.
    if (at(p) == ':') {
      if (compress) return Error{errors::kIpv6};
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end(p) && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end(p)) {
      if (length == 0) return Error{errors::kIpv6};
      // The digits were taken as hex before the dot showed that this is an IPv4 tail, so the
      // position goes back to read them again as decimal.
      p -= length;
      // The tail fills two pieces, so it may start at piece 6 at the latest.
      if (piece > 6) return Error{errors::kIpv6};
      std::size_t numbers_seen = 0;
      while (!end(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Error{errors::kIpv6};
          }
        }
        if (end(p) || !is_digit(at(p))) return Error{errors::kIpv6};
        while (!end(p) && is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            // A digit arriving while the number is already 0 means a leading zero: "0" passes and
            // "01" fails.
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return Error{errors::kIpv6};
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return Error{errors::kIpv6};
          ++p;
        }
        // Two decimal numbers share one piece: 1 then 2 gives 1 * 0x100 + 2 = 0x0102. The index
        // therefore moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return Error{errors::kIpv6};
      break;
    } else if (at(p) == ':' && !end(p)) {
      ++p;
      // A single colon at the end promises a piece that never comes. "1::" passes, as its second
      // colon is still unread here.
      if (end(p)) return Error{errors::kIpv6};
    } else if (!end(p)) {
      return Error{errors::kIpv6};
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2",
    // `compress` is 2 and `piece` is 3, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return Error{errors::kIpv6};
  }
  return address;
}

Result<Host> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error{errors::kIpv6Unclosed};
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return pieces.error();
    Host host;
    host.kind = HostKind::Ipv6;
    host.ipv6 = *pieces;
    return host;
  }
  if (not_special) return parse_opaque_host(input);

  const bool needs_decoding = input.find('%') != std::string_view::npos;
  std::string decoded;
  std::string_view domain = input;
  if (needs_decoding) {
    decoded = percent_decode(input);
    // Escapes can decode to bytes that are not UTF-8, such as "%FF", so the text is checked again
    // before the domain step. `decoded` is declared outside this block because `domain` keeps a
    // view of it.
    if (!utf8::valid(decoded)) decoded = utf8::lossy(decoded);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return ascii.error();
  Host host;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return address.error();
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    return host;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(ascii.value());
  return host;
}

}  // namespace zembu::url
