/*
 * Asks GLib for the user's folders and copies each answer into a path; a null or empty download or
 * home folder becomes nullopt.
 */
#include "platform/folders.h"

#include <glib.h>

namespace zembu::platform {

std::optional<std::filesystem::path> user_download_dir() {
  // Null when the user's XDG directories name no download folder.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

std::filesystem::path temporary_dir() {
  return std::filesystem::path(g_get_tmp_dir());
}

std::optional<std::filesystem::path> home_dir() {
  const char* dir = g_get_home_dir();
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace zembu::platform
