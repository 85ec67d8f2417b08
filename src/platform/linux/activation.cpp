// Startup ids through the launch context of the default display.
#include "platform/linux/activation.h"

#include <memory>

#include "platform/linux/toolkit.h"

namespace zembu::platform::linux_desktop {
namespace {

constexpr const char* kFolderType = "inode/directory";

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

}  // namespace

Activation Activation::begin_for(GAppInfo* info) {
  Activation activation;
  if (info == nullptr) return activation;
  activation.context_ = display_launch_context();
  if (!activation.context_) return activation;
  const OwnedText id(
      g_app_launch_context_get_startup_notify_id(activation.context_.get(), info, nullptr));
  if (id) activation.id_ = id.get();
  return activation;
}

Activation Activation::begin(const std::string& program) {
  // The description of the program that the startup sequence names; the command line is
  // only parsed, never run.
  const OwnedText quoted(g_shell_quote(program.c_str()));
  const auto info = Ref<GAppInfo>::take(
      g_app_info_create_from_commandline(quoted.get(), nullptr, G_APP_INFO_CREATE_NONE, nullptr));
  return begin_for(info.get());
}

Activation Activation::begin_file_manager(const std::string& fallback) {
  const auto info = Ref<GAppInfo>::take(g_app_info_get_default_for_type(kFolderType, FALSE));
  return info ? begin_for(info.get()) : begin(fallback);
}

void Activation::failed() const {
  if (context_ && !id_.empty()) g_app_launch_context_launch_failed(context_.get(), id_.c_str());
}

}  // namespace zembu::platform::linux_desktop
