#include "shell/window.h"

#include <string>
#include <utility>

#include "base/format.h"
#include "handlers/downloads.h"
#include "handlers/navigation.h"
#include "navigation/policy.h"
#include "platform/window.h"
#include "url/origin.h"

namespace zembu {
namespace {

constexpr const char* kLabel = "main";
constexpr const char* kTitle = "Zembu";
constexpr int kWidth = 1280;
constexpr int kHeight = 820;
constexpr int kMinWidth = 360;
constexpr int kMinHeight = 560;

// What the main window's handlers share, fixed when the window is built: the web origin,
// the download registry (reveal URLs name its saved files) and the page's hand-offs.
struct HandlerContext {
  url::Origin web_origin;
  std::shared_ptr<download::Downloads> downloads;
  Handoffs handoffs;
};

// Turns the web view's addresses into URLs for the handlers. An address longer than its
// limit is refused, with a line, before it is parsed.
platform::WindowHooks hooks(HandlerContext state) {
  platform::WindowHooks h;
  h.new_window = [handoffs = state.handoffs](std::string_view uri) {
    if (auto why = policy::too_long(uri)) return address_refused(handoffs, uri, *why);
    Result<url::Url> url = url::parse(uri);
    if (url) new_window_handler(handoffs, *url);
  };
  h.document_dropped = [handoffs = state.handoffs](std::string_view uri) {
    document_refused(handoffs, uri);
  };
  // An address the parser rejects is left to the web view.
  h.navigation = [state = std::move(state)](std::string_view uri) {
    if (auto why = policy::too_long(uri)) {
      address_refused(state.handoffs, uri, *why);
      return false;
    }
    Result<url::Url> url = url::parse(uri);
    return !url || navigation_handler(state.web_origin, *state.downloads, state.handoffs, *url);
  };
  return h;
}

// The URL of a download; none when the address is too long (with a line) or does not
// parse.
std::optional<url::Url> download_url(Lines& lines, std::string_view uri) {
  if (auto why = policy::too_long(uri)) {
    download_refused(lines, uri, *why);
    return std::nullopt;
  }
  Result<url::Url> url = url::parse(uri);
  if (!url) return std::nullopt;
  return std::move(*url);
}

void add_download_hooks(platform::WindowHooks& h,
                        const std::shared_ptr<download::Downloads>& downloads,
                        const std::shared_ptr<Lines>& lines,
                        const std::shared_ptr<RestartGate>& restart) {
  auto held = std::make_shared<download::Destinations>();
  h.destination = [held](std::string_view suggested) {
    return download_destination(*held, suggested);
  };
  // A download whose address does not parse is cancelled, and so never reported as ended.
  h.download_requested = [downloads, held, lines, restart](
                             platform::Page page, std::string_view uri,
                             const std::filesystem::path& destination) {
    std::optional<url::Url> url = download_url(*lines, uri);
    if (!url || !download_requested(*downloads, *held, std::move(page), *url, destination)) {
      return false;
    }
    restart->started();
    return true;
  };
  // A download that was refused never gets here (WebKit reports no end for it).
  h.download_finished = [downloads, held, restart](platform::Page page, std::string_view uri,
                                                   std::optional<std::filesystem::path> path,
                                                   bool success) {
    if (policy::too_long(uri)) return;
    Result<url::Url> url = url::parse(uri);
    if (url) {
      download_finished(*downloads, *held, std::move(page), *url, std::move(path), success);
      restart->ended();
    }
  };
}

}  // namespace

Result<void> build_main_window(const url::Url& web_origin_url,
                               std::shared_ptr<download::Downloads> downloads, Handoffs handoffs,
                               std::shared_ptr<RestartGate> restart) {
  platform::WindowSpec spec;
  spec.label = kLabel;
  spec.title = kTitle;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.min_width = kMinWidth;
  spec.min_height = kMinHeight;
  spec.url = web_origin_url.href();
  const url::Origin web_origin = url::origin(web_origin_url);
  spec.origin = web_origin.serialize();
  std::shared_ptr<Lines> lines = handoffs.lines;
  spec.hooks = hooks(HandlerContext{web_origin, downloads, std::move(handoffs)});
  add_download_hooks(spec.hooks, downloads, lines, restart);
  // A path refused to the page comes from the page's own clipboard or another app: it may
  // hold line breaks and terminal escapes.
  spec.hooks.refused = [lines](std::string_view text, std::string_view value,
                               std::string_view why) {
    lines->write(text, one_line(value), one_line(why));
  };
  return platform::open_window(std::move(spec));
}

}  // namespace zembu
