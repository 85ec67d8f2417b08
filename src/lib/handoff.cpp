// `browse` and `reveal`: hand an address or a file to the desktop, through the opener.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/detail.h"
#include "base/format.h"
#include "lib/handlers.h"
#include "lib/settings.h"
#include "lib/texts.h"
#include "platform/opener.h"

namespace zembu {
namespace {

// `realpath` allocates its result with malloc, so the `unique_ptr` has to release it with `free`,
// not `delete`.
struct Free {
  void operator()(char* memory) const { std::free(memory); }
};

}  // namespace

void browse(const url::Url& url) {
  std::string href = url.href();
  // The callback keeps its own copy of `href`, so the failure line doesn't depend on this
  // function's local still being there.
  platform::run(std::string(settings::open_command()), {href}, [href](const Result<void>& outcome) {
    if (!outcome) report(texts::kCouldNotOpen, {href, outcome.error().message});
  });
}

void reveal(const std::filesystem::path& path) {
  const std::unique_ptr<char, Free> canonical(realpath(path.c_str(), nullptr));
  if (!canonical) {
    // `errno` is saved at once, because the calls that build the line below could overwrite it.
    const int error = errno;
    report(texts::kCouldNotShow, {text(path.native()), os_error(error)});
    return;
  }
  platform::show_file(std::string(settings::open_command()), canonical.get());
}

}  // namespace zembu
