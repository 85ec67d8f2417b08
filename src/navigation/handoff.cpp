// `browse` and `reveal`: hand an address or a file to the desktop, through the opener.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/format.h"
#include "config/settings.h"
#include "downloads/detail.h"
#include "navigation/handoff.h"
#include "navigation/texts.h"
#include "platform/opener.h"

namespace zembu {
namespace {

struct Free {
  void operator()(char* memory) const { std::free(memory); }
};

// Whether `what` may be handed off now; a refusal of the limit is reported with `line`.
bool admitted(const Handoffs& handoffs, std::string_view what, std::string_view line) {
  // Ask once for each hand-off, right before it: a `Go` has already spent a token and remembered
  // `what`, so a second call for the same value would answer `Repeated`. With a full bucket, eight
  // different values pass at once and a ninth is `Limited`.
  switch (handoffs.limit->admit(what)) {
    case HandoffLimit::Verdict::Go:
      return true;
    case HandoffLimit::Verdict::Limited:
      handoffs.lines->write(line, what, navigation::texts::kTooManyHandoffs);
      return false;
    // Dropped without a line, since the same value was handed off moments ago.
    case HandoffLimit::Verdict::Repeated:
      return false;
  }
  return false;
}

}  // namespace

void browse(const Handoffs& handoffs, const url::Url& url) {
  std::string href = url.href();
  if (!admitted(handoffs, href, navigation::texts::kCouldNotOpen)) return;
  // The callback shares ownership of `lines` and copies `href`, so it can still report a failure
  // after `handoffs` is gone.
  platform::run(std::string(settings::open_command()), {href},
                [href, lines = handoffs.lines](const Result<void>& outcome) {
                  if (!outcome) {
                    lines->write(navigation::texts::kCouldNotOpen, href, outcome.error().message);
                  }
                });
}

void reveal(const Handoffs& handoffs, const std::filesystem::path& path) {
  const std::unique_ptr<char, Free> canonical(realpath(path.c_str(), nullptr));
  if (!canonical) {
    const int error = errno;
    handoffs.lines->write(navigation::texts::kCouldNotShow, text(path.native()), os_error(error));
    return;
  }
  // Checked after `realpath`, so a missing file spends no token. The limit sees the path as given,
  // not the canonical one, so two spellings of one file count as two values.
  if (!admitted(handoffs, text(path.native()), navigation::texts::kCouldNotShow)) return;
  platform::show_file(std::string(settings::open_command()), canonical.get());
}

}  // namespace zembu
