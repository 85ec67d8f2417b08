#include "base/format.h"

#include <cstdio>
#include <cstring>

namespace zembu {
namespace {

constexpr std::string_view kOsError = "{} (os error {})";

}  // namespace

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
      if (next != args.end()) out.append(*next++);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void report(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string line = fill(text, args);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string os_error(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return fill(kOsError, {text, std::to_string(error)});
}

}  // namespace zembu
