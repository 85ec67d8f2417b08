// `browse` and `reveal`: hand an address or a file to the desktop, through the opener.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "handoff/handoff.h"
#include "handoff/texts.h"
#include "platform/opener.h"

namespace zembu {
namespace {

struct Free {
  void operator()(char* memory) const { std::free(memory); }
};

// Whether `what` may be handed off now; a refusal of the limit is reported with `line`.
bool admitted(const Handoffs& handoffs, std::string_view what, std::string_view line) {
  switch (handoffs.limit->admit(what)) {
    case HandoffLimit::Verdict::Go:
      return true;
    case HandoffLimit::Verdict::Limited:
      handoffs.lines->write(line, what, handoff::texts::kTooManyHandoffs);
      return false;
    case HandoffLimit::Verdict::Repeated:
      return false;
  }
  return false;
}

}  // namespace

void browse(const Handoffs& handoffs, const url::Url& url) {
  std::string href = url.href();
  if (!admitted(handoffs, href, handoff::texts::kCouldNotOpen)) return;
  platform::run(handoffs.open_command, {href},
                [href, lines = handoffs.lines](const Result<void>& outcome) {
                  if (!outcome) {
                    lines->write(handoff::texts::kCouldNotOpen, href, outcome.error().message);
                  }
                });
}

void reveal(const Handoffs& handoffs, const std::filesystem::path& path) {
  const std::unique_ptr<char, Free> canonical(realpath(path.c_str(), nullptr));
  if (!canonical) {
    const int error = errno;
    handoffs.lines->write(handoff::texts::kCouldNotShow, utf8::lossy(path.native()),
                          os_error(error));
    return;
  }
  if (!admitted(handoffs, utf8::lossy(path.native()), handoff::texts::kCouldNotShow)) return;
  platform::show_file(handoffs.open_command, canonical.get());
}

}  // namespace zembu
