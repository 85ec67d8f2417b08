// zembu-urltool: parses URLs from standard input and prints one JSON object per line.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "url/origin.h"
#include "url/percent.h"
#include "url/url.h"

namespace {

// Turns each input line into one self-contained JSON object, so a URL that fails to parse yields a
// failure record and the run goes on. The main loop hands a line to describe, which splits it at
// the first TAB, parses the base if there is one, then the URL against it. The output is built by
// appending to a single string, and nothing is kept between lines.
constexpr const char* kUsage =
    "Usage: zembu-urltool < lines\n"
    "\n"
    "Reads lines from standard input, each a URL, or a URL, a TAB and a base URL, and\n"
    "prints one compact JSON object per line:\n"
    "  {\"input\",\"href\",\"protocol\",\"username\",\"password\",\"host\",\"hostname\",\"port\",\n"
    "   \"pathname\",\"search\",\"hash\",\"origin\"}   (origin \"null\" when opaque)\n"
    "or {\"input\",\"failure\":true} when the URL does not parse.\n"
    "\n"
    "Lines end at LF only: a CR is part of the line. The first TAB of a line separates the\n"
    "URL from the base URL, so the URL itself holds no TAB (the parser removes TABs anyway);\n"
    "later TABs belong to the base URL. \"input\" repeats the URL; bytes that are not UTF-8\n"
    "are written as U+FFFD.\n";

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With a signed char, bytes from 0x80 up would be negative, pass the test below 0x20 and index
    // kHex out of range.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// The comma is unconditional, so the object must already hold a member; describe writes "input"
// first.
void append_field(std::string& out, const char* name, std::string_view value) {
  out.push_back(',');
  append_json_string(out, name);
  out.push_back(':');
  append_json_string(out, value);
}

std::string describe(std::string_view line) {
  const std::size_t tab = line.find('\t');
  // Without a TAB, tab is npos and substr takes the whole line.
  const std::string_view input = line.substr(0, tab);
  std::string out = "{\"input\":";
  append_json_string(out, zembu::utf8::lossy(input));

  std::optional<zembu::url::Url> base;
  // A TAB at the end of the line still counts as a base, an empty one. A base that does not parse
  // fails the whole line, even if the URL is absolute.
  if (tab != std::string_view::npos) {
    auto parsed = zembu::url::parse(line.substr(tab + 1));
    if (!parsed) return out + ",\"failure\":true}";
    base = std::move(parsed.value());
  }
  auto url = zembu::url::parse(input, base ? &*base : nullptr);
  if (!url) return out + ",\"failure\":true}";
  append_field(out, "href", url->href());
  append_field(out, "protocol", url->protocol());
  append_field(out, "username", url->username);
  append_field(out, "password", url->password);
  append_field(out, "host", url->host_text());
  append_field(out, "hostname", url->hostname());
  append_field(out, "port", url->port_text());
  append_field(out, "pathname", url->pathname());
  append_field(out, "search", url->search());
  append_field(out, "hash", url->hash());
  append_field(out, "origin", zembu::url::origin(*url).serialize());
  out.push_back('}');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fputs(kUsage, argc == 2 && std::string_view(argv[1]) == "--help" ? stdout : stderr);
    return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 2;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  // A last line without LF is still handled, and an empty line also gets its object.
  while (std::getline(std::cin, line)) {
    std::string out = describe(line);
    out.push_back('\n');
    std::cout << out;
  }
  return 0;
}
