// The installer against GNU tar: a 200 MiB package (random and compressible files, made
// with tar in a temporary folder), installed over a small bundle (extraction, checks, flush
// to disk, swap) beside `tar -xzf` of the same file into the same folder followed by `sync`,
// which is what it takes tar to have the files on the disk. Then the two ways of flushing
// the extracted tree (each file and folder, or the whole file system) on their own. Runs
// interleaved; prints the medians and the ratios. Run by hand: build/zembu-install-bench [runs]
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>

#include "base/unique_fd.h"
#include "update/install/bundle.h"
#include "update/install/flush.h"
#include "update/install/install.h"
#include "update/install/leftovers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

void complete_bundle(const fs::path& dir);

// About 200 MiB: half random (incompressible), half repetitive text; a few large files and
// many small ones.
void make_tree(const fs::path& dir) {
  std::string random(1 << 20, '\0');
  fs::create_directories(dir / "blobs");
  fs::create_directories(dir / "share");
  for (int f = 0; f < 10; ++f) {
    std::ofstream out(dir / "blobs" / ("random-" + std::to_string(f) + ".bin"), std::ios::binary);
    for (int i = 0; i < 10; ++i) {
      (void)getrandom(random.data(), random.size(), 0);
      out << random;
    }
  }
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) {
    text += "line " + std::to_string(i) + " of the Zembu resources, compressible text\n";
  }
  text.resize(1 << 20);
  for (int f = 0; f < 4; ++f) {
    std::ofstream out(dir / "share" / ("resources-" + std::to_string(f) + ".pak"),
                      std::ios::binary);
    for (int i = 0; i < 20; ++i) out << text;
  }
  for (int i = 0; i < 2000; ++i) {
    write_file(dir / "share" / "small" / std::to_string(i % 20) / (std::to_string(i) + ".txt"),
               text.substr(static_cast<std::size_t>(i) * 97 % 4096, 9000));
  }
  complete_bundle(dir);
}

// The program and the swap helper (copies of this benchmark, a program for this machine),
// and the bundle record listing everything.
void complete_bundle(const fs::path& dir) {
  fs::copy_file("/proc/self/exe", dir / "zembu", fs::copy_options::overwrite_existing);
  fs::copy_file("/proc/self/exe", dir / "zembu-swap", fs::copy_options::overwrite_existing);
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string path = entry.path().lexically_relative(dir).string();
    if (path != zembu::update::kBundleRecord) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "\"" : ", \"") + path + "\"";
  std::ofstream(dir / zembu::update::kBundleRecord)
      << R"({"identifier": "app.zembu.desktop", "version": "0.1.5", "paths": [)" << list << "]}";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string pattern = (fs::temp_directory_path() / "zembu-install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  make_tree(root / "source" / "Zembu");
  const fs::path package = root / "package.tgz";
  const std::string make =
      "tar -czf '" + package.string() + "' -C '" + (root / "source").string() + "' Zembu";
  if (std::system(make.c_str()) != 0) return 1;
  fs::remove_all(root / "source");
  std::ifstream in(package, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  std::printf("package: %.1f MiB compressed\n", bytes.size() / 1048576.0);

  zembu::update::InstallContext context;
  context.bundle = root / "apps" / "zembu";
  context.tmp_dir = root;
  context.identifier = "app.zembu.desktop";
  context.update_version = "0.1.5";
  std::vector<double> ours, tar, each, whole;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(root / "apps");
    fs::create_directories(context.bundle);
    complete_bundle(context.bundle);
    ::sync();
    Clock::time_point start = Clock::now();
    zembu::Result<void> done = zembu::update::install(context, bytes);
    ours.push_back(seconds_since(start));
    if (!done) {
      std::fprintf(stderr, "install failed: %s\n", done.error().message.c_str());
      return 1;
    }

    fs::remove_all(root / "apps");
    fs::create_directories(root / "apps");
    ::sync();
    const std::string untar =
        "tar -xzf '" + package.string() + "' -C '" + (root / "apps").string() + "'";
    start = Clock::now();
    if (std::system(untar.c_str()) != 0) return 1;
    ::sync();
    tar.push_back(seconds_since(start));

    // The flush alone, both ways, over a tree tar has just written (nothing else waiting).
    for (auto [way, times] : {std::pair{zembu::update::FlushWay::each_entry, &each},
                              std::pair{zembu::update::FlushWay::file_system, &whole}}) {
      fs::remove_all(root / "apps");
      fs::create_directories(root / "apps");
      ::sync();
      if (std::system(untar.c_str()) != 0) return 1;
      zembu::UniqueFd dir(::open((root / "apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      start = Clock::now();
      if (!zembu::update::flush_tree(dir.get(), way)) return 1;
      times->push_back(seconds_since(start));
    }
    std::printf(
        "run %d: install %.3f s, tar -xzf + sync %.3f s; flush each entry %.3f s, "
        "syncfs %.3f s\n",
        i + 1, ours.back(), tar.back(), each.back(), whole.back());
  }
  const double a = median(ours), b = median(tar);
  std::printf("median: install %.3f s, tar -xzf + sync %.3f s, ratio %.2fx (goal <= 1.10x)\n", a, b,
              a / b);
  std::printf("median flush of the extracted tree: each entry %.3f s, syncfs %.3f s\n",
              median(each), median(whole));
  zembu::update::remove_tree(root);
  return 0;
}
