#include "downloads/destination.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zembu {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zembu-dest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  void touch(const std::string& file) const { std::ofstream(path_ / file) << "x"; }

 private:
  fs::path path_;
};

TEST(DownloadsFolder, FallsBackFromTheUserDirToHomeToTheCurrentDirectory) {
  struct Case {
    std::optional<fs::path> user, home, current, expected;
  };
  const Case cases[] = {
      {"/home/u/Telechargements", "/home/u", "/tmp", "/home/u/Telechargements"},
      {std::nullopt, "/home/u", "/tmp", "/home/u/Downloads"},
      {"", "/home/u", "/tmp", "/home/u/Downloads"},
      {std::nullopt, std::nullopt, "/tmp", "/tmp"},
      {std::nullopt, "", "/tmp", "/tmp"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(downloads_folder(c.user, c.home, c.current), c.expected);
}

TEST(FileName, KeepsASingleComponent) {
  struct Case {
    std::string suggested, expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/c.txt", "c.txt"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {"...", "..."},
      {"bad\xFFname", "bad\xFFname"},  // bytes are kept; only the display name replaces them
  };
  for (const auto& c : cases) EXPECT_EQ(file_name(c.suggested), c.expected) << c.suggested;
}

TEST(Numbered, SplitsAtTheFirstDot) {
  struct Case {
    std::string file, first, second;
  };
  const Case cases[] = {
      {"report.pdf", "report (1).pdf", "report (2).pdf"},
      {"archive.tar.gz", "archive (1).tar.gz", "archive (2).tar.gz"},
      {"notes.old.txt", "notes (1).old.txt", "notes (2).old.txt"},
      {"README", "README (1)", "README (2)"},
      {".profile", " (1).profile", " (2).profile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered(c.file, 1), c.first);
    EXPECT_EQ(numbered(c.file, 2), c.second);
  }
}

TEST(FreeName, SkipsEveryEntryOnDisk) {
  TempFolder folder;
  EXPECT_EQ(free_name(folder.path(), "report.pdf", on_disk), folder.path() / "report.pdf");

  folder.touch("report.pdf");
  folder.touch("report (1).pdf");
  fs::create_directory(folder.path() / "report (2).pdf");
  fs::create_symlink(folder.path() / "gone", folder.path() / "report (3).pdf");  // dangling
  EXPECT_EQ(free_name(folder.path(), "report.pdf", on_disk), folder.path() / "report (4).pdf");
}

TEST(FreeName, WithoutAFolderIsTheBareName) {
  EXPECT_EQ(free_name("", "report.pdf", [](const fs::path&) { return false; }),
            fs::path("report.pdf"));
}

TEST(Destinations, NeverHandsOutADestinationStillHeld) {
  TempFolder folder;
  Destinations destinations;
  const std::string url = "https://app.zembu.example/report.pdf";
  auto first = destinations.reserve(folder.path(), "report.pdf");
  destinations.start(url, first);
  auto second = destinations.reserve(folder.path(), "report.pdf");
  EXPECT_EQ(first, folder.path() / "report.pdf");
  EXPECT_EQ(second, folder.path() / "report (1).pdf");

  // Ended without a file (a failed download): the name is free again.
  destinations.end(url);
  EXPECT_EQ(destinations.reserve(folder.path(), "report.pdf"), first);
}

TEST(Destinations, ASavedFileKeepsItsNameTakenAfterItsDownloadEnds) {
  TempFolder folder;
  Destinations destinations;
  auto first = destinations.reserve(folder.path(), "report.pdf");
  destinations.start("u", first);
  folder.touch("report.pdf");
  destinations.end("u");
  EXPECT_EQ(destinations.reserve(folder.path(), "report.pdf"), folder.path() / "report (1).pdf");
}

TEST(Destinations, OverlappingDownloadsOfOneUrlHoldTheirNamesUntilTheLastEnds) {
  TempFolder folder;
  Destinations destinations;
  auto first = destinations.reserve(folder.path(), "a.txt");
  destinations.start("same", first);
  auto second = destinations.reserve(folder.path(), "a.txt");
  destinations.start("same", second);
  auto other = destinations.reserve(folder.path(), "a.txt");
  destinations.start("other", other);
  EXPECT_EQ(other, folder.path() / "a (2).txt");

  destinations.end("same");  // which of the two ended is unknown: both stay held
  EXPECT_EQ(destinations.reserve(folder.path(), "b.txt"), folder.path() / "b.txt");
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), folder.path() / "a (3).txt");

  destinations.end("same");
  destinations.end("unknown");  // never started: no effect
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), first);
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), second);
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), folder.path() / "a (4).txt");
}

TEST(Destinations, KeepsTheSuggestedNameInsideTheFolder) {
  TempFolder folder;
  Destinations destinations;
  EXPECT_EQ(destinations.reserve(folder.path(), "../../escape.sh"), folder.path() / "escape.sh");
  EXPECT_EQ(destinations.reserve(folder.path(), ".."), folder.path() / "download");
}

}  // namespace
}  // namespace zembu
