// The memory that reading a release manifest costs: manifests of many tiny members (the
// worst case for a JSON tree, a member per few bytes), up to the updater's limit of 1 MiB,
// read as the check reads them (read_json, then read_manifest), each in a child process of
// its own whose peak resident size is printed beside the manifest's size, and whether it was
// read or refused (past the reader's limit on values).
//
//   build/zembu-manifest-bench
//
// Run by hand.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "update/check/manifest.h"

namespace {

// A valid manifest of about `size` bytes: the release, then tiny members of its own.
std::string manifest_of(std::size_t size) {
  std::string text =
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s","url":"https://example.com/z.tar.gz"}})";
  for (std::size_t i = 0; text.size() + 16 < size; ++i) {
    text += ",\"" + std::to_string(i) + "\":[0,0]";
  }
  return text + "}";
}

struct Peak {
  long kib = -1;  // -1: the child did not end normally
  bool read = false;
};

// The peak resident size in KiB of a child that reads `text` (or only holds it), and whether
// it read it as a manifest.
Peak peak_of(const std::string& text, bool read) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (read) {
      auto json = zembu::update::read_json(text);
      if (!json) ::_exit(2);
      auto manifest = zembu::update::read_manifest(*json);
      ::_exit(manifest ? 0 : 3);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return {};
  return {usage.ru_maxrss, WEXITSTATUS(status) == 0};
}

}  // namespace

int main() {
  std::printf("%12s %14s %14s %10s  %s\n", "manifest", "peak (KiB)", "over base", "x size",
              "outcome");
  for (std::size_t size : {std::size_t{4} << 10, std::size_t{64} << 10, std::size_t{1} << 20}) {
    const std::string text = manifest_of(size);
    const Peak base = peak_of(text, false);
    const Peak peak = peak_of(text, true);
    if (base.kib < 0 || peak.kib < 0) {
      std::fprintf(stderr, "the reader of %zu bytes did not end normally\n", size);
      return 1;
    }
    const double over = static_cast<double>(peak.kib - base.kib) * 1024.0;
    std::printf("%12zu %14ld %14ld %10.1f  %s\n", text.size(), peak.kib, peak.kib - base.kib,
                over / static_cast<double>(text.size()), peak.read ? "read" : "refused");
  }
  return 0;
}
