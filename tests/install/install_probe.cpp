// zembu-install-probe: runs the installer in a process of its own, so that tests can run it
// as another user, under a fault-injection shim, or kill it half-way.
//   zembu-install-probe install BUNDLE PACKAGE TMP_DIR [HOME] [PKEXEC] [SWAP_HELPER] [SIGNATURE]
//     (the bundle of app.zembu.desktop 0.1.4, the package announced as 0.1.5, its base64
//     signature, and its file name that of PACKAGE)
//   With ZEMBU_PROBE_RELEASE set to a file, the step that the app runs on its main thread
//   writes "1" there once it has returned: a pkexec stand-in that waits for that file shows
//   that the main thread does not wait for the dialog.
//   zembu-install-probe leftovers AGE_SECONDS LOCATION...
// Prints "installed" or the failure text; exits 0 on success, 1 on failure, 2 on misuse.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/install.h"

namespace {

int install(int argc, char** argv) {
  if (argc < 5) return 2;
  std::ifstream in(argv[3], std::ios::binary);
  std::vector<unsigned char> package((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  zembu::update::InstallContext context;
  context.bundle = argv[2];
  context.identifier = "app.zembu.desktop";
  context.version = "0.1.4";
  context.update_version = "0.1.5";
  context.tmp_dir = argv[4];
  if (argc > 5 && argv[5][0] != '\0') context.home = argv[5];
  if (argc > 6) context.pkexec = argv[6];
  if (argc > 7) context.swap_helper = argv[7];
  if (argc > 8) context.signature = argv[8];
  context.package_name = std::filesystem::path(argv[3]).filename().string();
  context.on_main_thread = [](const std::function<zembu::Result<void>()>& job) {
    zembu::Result<void> done = job();
    if (const char* release = std::getenv("ZEMBU_PROBE_RELEASE")) std::ofstream(release) << "1";
    return done;
  };
  zembu::Result<void> done = zembu::update::install(context, package);
  std::puts(done ? "installed" : done.error().message.c_str());
  return done ? 0 : 1;
}

int leftovers(int argc, char** argv) {
  if (argc < 4) return 2;
  std::vector<std::filesystem::path> locations(argv + 3, argv + argc);
  zembu::update::remove_leftovers(locations, std::chrono::seconds(std::stoll(argv[2])),
                                  "app.zembu.desktop");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "install") return install(argc, argv);
  if (mode == "leftovers") return leftovers(argc, argv);
  return 2;
}
