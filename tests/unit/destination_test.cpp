/*
 * Checks how a download gets its place on disk: the folder, a clean file name, and a number when
 * that name is taken. A suggested name is reduced to one component, then " (1)", " (2)" and so on
 * are tried until a path is free. Destinations gives the same cleaning and numbering, and also
 * counts names held by downloads that have not ended; its calls go reserve, start, end. The name
 * rules are tables of input and result, while the tests of taken names work in real temporary
 * folders.
 */
#include "downloads/destination.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zembu::download {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zembu-dest-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the string of our own.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The overload with an error code does not throw for a failed removal, which would be fatal in
    // a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the file is on disk when touch
  // returns.
  void touch(const std::string& file) const { std::ofstream(path_ / file) << "x"; }

 private:
  fs::path path_;
};

TEST(DownloadsFolder, FallsBackFromTheUserDirToHomeToTheCurrentDirectory) {
  struct Case {
    std::optional<fs::path> user, home, current, expected;
  };
  // The user's folder is taken as it is, home gets "Downloads" added, and the current folder is
  // used bare. An empty path counts as missing, and with nothing left there is no folder.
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

// A name of `count` copies of `unit`.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

TEST(FileName, IsOneComponentThatIsSafeToWriteAndReadsAsWhatItIs) {
  struct Case {
    std::string suggested, expected;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // Some rows fix the order of the steps. "\n.bashrc" keeps its dot because the control character
  // has already become "_", while a dropped mark leaves the dot in front, where it is removed. The
  // limit counts bytes: with ".pdf", 251 remain for the stem, so 125 two-byte letters fit and a
  // 126th would make 256.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"r\xC3\xA9sum\xC3\xA9 (final).pdf", "r\xC3\xA9sum\xC3\xA9 (final).pdf"},
      // Directory parts and separators.
      {"a/b/c.txt", "c.txt"},
      {"/etc/passwd", "passwd"},
      {"dir/", "download"},
      {"a/..", "download"},
      {"..\\..\\x.txt", "_.._x.txt"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"...", "download"},
      // No hidden files: a download folder may be the home folder.
      {".bash_profile", "bash_profile"},
      {"../../.bashrc", "bashrc"},
      {"...profile", "profile"},
      {"archive.tar.gz", "archive.tar.gz"},
      // Control characters (C0, DEL, C1) become "_".
      {std::string("a\nb\rc\td\x01"
                   "e\x7F"
                   "\0f.txt",
                   16),
       "a_b_c_d_e__f.txt"},
      {"x\xC2\x85y\xC2\x9F.txt", "x_y_.txt"},
      {"\n.bashrc", "_.bashrc"},
      // Bidirectional marks are dropped, so the name reads as it is.
      {"invoice"
       "\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"\xE2\x80\x8E"
       "\xE2\x80\x8F"
       "a"
       "\xE2\x80\xAA"
       "\xE2\x80\xAB"
       "b"
       "\xE2\x80\xAC"
       "c"
       "\xE2\x80\xAD"
       ".txt",
       "abc.txt"},
      {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9.txt", "xyz.txt"},
      {"\xE2\x80\xAE.bashrc", "bashrc"},
      // Other marks and symbols stay: U+2014, U+200D.
      {"a"
       "\xE2\x80\x94"
       "b"
       "\xE2\x80\x8D"
       "c.txt",
       "a"
       "\xE2\x80\x94"
       "b"
       "\xE2\x80\x8D"
       "c.txt"},
      {"bad\xFFname", "bad\xFFname"},  // bytes are kept; only the display name replaces them
      // At most 255 bytes, cut at a character boundary, the extension kept.
      {repeated("a", 255), repeated("a", 255)},
      {repeated("a", 300), repeated("a", 255)},
      {repeated("a", 300) + ".pdf", repeated("a", 251) + ".pdf"},
      {repeated(e_acute, 200) + ".pdf", repeated(e_acute, 125) + ".pdf"},
      {repeated(e_acute, 200), repeated(e_acute, 127)},
      {"a." + repeated("b", 300), "a." + repeated("b", 253)},
  };
  for (const auto& c : cases) {
    const std::string name = file_name(c.suggested);
    EXPECT_EQ(name, c.expected) << c.suggested;
    EXPECT_LE(name.size(), kMaxNameBytes);
  }
}

// Splitting at the first dot keeps "tar.gz" whole. In ".profile" nothing stands before the dot, so
// the number comes first.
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

TEST(Numbered, StaysWithinTheLimitAndDistinct) {
  struct Case {
    std::string file, first;
  };
  const std::string e_acute = "\xC3\xA9";
  // The stem gives way to the number: 247 + 4 + 4 = 255 bytes. With two-byte letters 123 fit, 254
  // bytes in all. In the last row the part from the dot on is too long by itself, so "a." goes and
  // 4 + 251 bytes remain.
  const Case cases[] = {
      {repeated("a", 251) + ".pdf", repeated("a", 247) + " (1).pdf"},
      {repeated(e_acute, 125) + ".pdf", repeated(e_acute, 123) + " (1).pdf"},
      {"a." + repeated("b", 253), " (1)" + repeated("b", 251)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered(c.file, 1), c.first);
    EXPECT_LE(numbered(c.file, 1000000).size(), kMaxNameBytes);
    // A cut that took off the number would make these equal, and counting up would keep meeting
    // the same taken name.
    EXPECT_NE(numbered(c.file, 10), numbered(c.file, 11));
  }
}

TEST(FreeName, SkipsEveryEntryOnDisk) {
  TempFolder folder;
  EXPECT_EQ(free_name(folder.path(), "report.pdf", on_disk), folder.path() / "report.pdf");

  folder.touch("report.pdf");
  folder.touch("report (1).pdf");
  fs::create_directory(folder.path() / "report (2).pdf");
  // The target does not exist, so a test that follows links would call this name free. The entry
  // itself has to count.
  fs::create_symlink(folder.path() / "gone", folder.path() / "report (3).pdf");  // dangling
  EXPECT_EQ(free_name(folder.path(), "report.pdf", on_disk), folder.path() / "report (4).pdf");
}

TEST(FreeName, WithoutAFolderIsTheBareName) {
  // The predicate calls every path free, and joining an empty folder adds no separator.
  EXPECT_EQ(free_name("", "report.pdf", [](const fs::path&) { return false; }),
            fs::path("report.pdf"));
}

TEST(Destinations, NeverHandsOutADestinationStillHeld) {
  TempFolder folder;
  Destinations destinations;
  const std::string url = "https://app.zembu.example/report.pdf";
  auto first = destinations.reserve(folder.path(), "report.pdf");
  destinations.start(url, first);
  // Nothing is on disk yet, so the number comes only from the name still held by the first
  // download.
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
  // The file appears before the download ends, so the name passes from being held to being on disk
  // with no gap in which it could be handed out.
  folder.touch("report.pdf");
  destinations.end("u");
  EXPECT_EQ(destinations.reserve(folder.path(), "report.pdf"), folder.path() / "report (1).pdf");
}

// Downloads are told apart only by URL, so two with the same one must both end before either name
// is released.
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
  // Held names block only themselves: another file name in the same folder gets no number.
  EXPECT_EQ(destinations.reserve(folder.path(), "b.txt"), folder.path() / "b.txt");
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), folder.path() / "a (3).txt");

  destinations.end("same");
  destinations.end("unknown");  // never started: no effect
  // Both names of "same" are free again and are handed out in turn, since reserve holds a name
  // even before start. "a (2).txt" still belongs to "other" and "a (3).txt" was reserved above, so
  // the next is 4.
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), first);
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), second);
  EXPECT_EQ(destinations.reserve(folder.path(), "a.txt"), folder.path() / "a (4).txt");
}

TEST(Destinations, KeepsTheSuggestedNameInsideTheFolder) {
  TempFolder folder;
  Destinations destinations;
  // The suggested name is cleaned before it is joined to the folder, so its parent steps cannot
  // lead out of it.
  EXPECT_EQ(destinations.reserve(folder.path(), "../../escape.sh"), folder.path() / "escape.sh");
  EXPECT_EQ(destinations.reserve(folder.path(), ".."), folder.path() / "download");
}

}  // namespace
}  // namespace zembu::download
