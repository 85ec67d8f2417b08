/*
 * These tests pin down how a download is described to a page: invalid bytes in names are replaced,
 * a path is split into a display name and a folder name, and a Detail is built from a URL and an
 * End record. The Detail is then encoded as JSON and wrapped in a script that dispatches an event.
 * The tests follow that path in order, so a failure in an early stage, such as the UTF-8
 * replacement, can show up again in the later ones. Every case compares whole values, so an extra
 * field or a changed key order also fails.
 */
#include "downloads/detail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace zembu::download {
namespace {

using download::End;

// The three-byte UTF-8 form of U+FFFD, which stands in for each rejected piece of input.
const std::string kFffd = "\xEF\xBF\xBD";

struct TextCase {
  std::string bytes;
  std::string expected;
};

TEST(Text, ReplacesEachMaximalSubpartOfInvalidUtf8) {
  // The number of replacements depends on where a sequence stops being possible. E2 82 is a good
  // start cut short, so it gives one; after E0 the next byte must be A0 to BF, so E0 80 gives one
  // for each byte. Some literals are split after an escape because C++ would read a following hex
  // digit, such as b or A, as part of it.
  const TextCase cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\x80", kFffd},  // lone continuation byte
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},          // byte that never starts a sequence
      {"\xC0\xAF", kFffd + kFffd},  // overlong lead
      {"\xE2\x82", kFffd},          // truncated at the end: one subpart
      {"\xE2\x82"
       "A",
       kFffd + "A"},                            // truncated before ASCII
      {"\xE0\x80\x41", kFffd + kFffd + "A"},    // second byte below E0's range
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogate
      {"\xF0\x9F\x98"
       "x",
       kFffd + "x"},                                        // four-byte sequence cut short
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xEF\xBF\xBD", kFffd},                              // U+FFFD itself is valid
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8::lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

struct PathCase {
  std::string path;
  std::string file;
  std::string folder;
};

TEST(Name, ShowsTheLastComponentOrTheWholePath) {
  // A path whose last component is ".." has no usable name, so the whole path is shown: "a/.."
  // gives "a/..". The folder is the same rule applied to the parent, which is why "/a/../b" has
  // the folder "/a/..". A trailing slash or "." is passed over, so "/x/y/." still gives "y" in
  // "x".
  const PathCase cases[] = {
      {"/home/u/Downloads/report.pdf", "report.pdf", "Downloads"},
      {"report.pdf", "report.pdf", ""},
      {"/report.pdf", "report.pdf", "/"},  // the root has no last component
      {"", "", ""},
      {"/", "/", ""},
      {"a/..", "a/..", "a"},
      {"..", "..", ""},
      {"/a/../b", "b", "/a/.."},
      {"/x/y/", "y", "x"},
      {"/x/y/.", "y", "x"},
      {"./y", "y", "."},
      {"/home/u/Downloads/bad\xFFname.txt", "bad" + kFffd + "name.txt", "Downloads"},
      {"/home/d\xC3/f", "f", "d" + kFffd},
      {"/\xFF/..", "/" + kFffd + "/..", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name(c.path), c.file) << testing::PrintToString(c.path);
    EXPECT_EQ(folder_name(c.path), c.folder) << testing::PrintToString(c.path);
  }
}

// An empty last segment stands for a path ending in a slash, and an empty vector for no segments.
url::Url hierarchical(std::vector<std::string> path) {
  url::Url url;
  url.scheme = "https";
  url.host = url::Host{url::HostKind::Domain, "app.zembu.example"};
  url.path = std::move(path);
  return url;
}

// An opaque path is kept as one element, whatever slashes it contains, and is marked by the flag.
url::Url opaque(std::string scheme, std::string path) {
  url::Url url;
  url.scheme = std::move(scheme);
  url.opaque_path = true;
  url.path = {std::move(path)};
  return url;
}

// The name comes from where the file was written, "report (2).pdf", and not from the URL's
// "report.pdf". The reveal link carries the id alone, so the full path does not appear in the
// detail.
TEST(Notice, SavedNamesTheFileItsFolderAndTheRevealLink) {
  auto detail = notice(hierarchical({"files", "report.pdf"}),
                       End{7, "/home/u/Downloads/report (2).pdf", true});
  EXPECT_EQ(detail,
            (Detail{7, DownloadState::Saved, "report (2).pdf", "Downloads", "zembu-reveal:7"}));
}

TEST(Notice, FailedWithAPathNamesThePath) {
  auto detail = notice(hierarchical({"files", "report.pdf"}),
                       End{3, "/home/u/Downloads/report (1).pdf", false});
  EXPECT_EQ(detail, (Detail{3, DownloadState::Failed, "report (1).pdf", {}, {}}));
}

// Percent escapes stay as they are: "a%20b.pdf" is not decoded to a name with a space. An opaque
// URL gives an empty name even when its text contains slashes, as the blob case does.
TEST(Notice, FailedWithoutAPathTakesTheUrlsLastSegmentAsWritten) {
  struct Case {
    url::Url url;
    std::string file;
  };
  const Case cases[] = {
      {hierarchical({"files", "a%20b.pdf"}), "a%20b.pdf"},
      {hierarchical({"files", ""}), ""},  // a path ending in a slash
      {hierarchical({""}), ""},
      {hierarchical({}), ""},
      {opaque("blob", "https://app.zembu.example/4f3c-11"), ""},
      {opaque("data", "text/plain,hello"), ""},
  };
  for (const auto& c : cases) {
    // A saved flag without a path is still a failure: nothing is known to reveal.
    for (bool saved : {false, true}) {
      EXPECT_EQ(notice(c.url, End{9, std::nullopt, saved}),
                (Detail{9, DownloadState::Failed, c.file, {}, {}}))
          << c.file;
    }
  }
}

TEST(Going, NamesTheDestination) {
  EXPECT_EQ(going(1, "/home/u/Downloads/report.pdf"),
            (Detail{1, DownloadState::Going, "report.pdf", {}, {}}));
}

TEST(Encode, WritesCompactJsonWithSortedKeys) {
  struct Case {
    Detail detail;
    std::string json;
  };
  // An unset folder or reveal is left out, while an empty file name is still written. The largest
  // id, 2^64 - 1, must keep all its digits, which a conversion to double would lose.
  const Case cases[] = {
      {{1, DownloadState::Going, "report.pdf", {}, {}},
       R"({"file":"report.pdf","id":1,"state":"going"})"},
      {{1, DownloadState::Saved, "report.pdf", "Downloads", "zembu-reveal:1"},
       R"({"file":"report.pdf","folder":"Downloads","id":1,"reveal":"zembu-reveal:1","state":"saved"})"},
      {{3, DownloadState::Failed, "", {}, {}}, R"({"file":"","id":3,"state":"failed"})"},
      {{18446744073709551615u, DownloadState::Failed, "x", {}, {}},
       R"({"file":"x","id":18446744073709551615,"state":"failed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.detail), c.json);
}

TEST(Encode, EscapesWhatJsonRequiresAndNothingMore) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  // The string with a NUL is given its length, 3, because the plain literal would end at the first
  // byte. Slashes, DEL and U+2028 are legal unescaped in JSON strings and must come out unchanged.
  const Case cases[] = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"back\\slash", R"(back\\slash)"},
      {"a/b", "a/b"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string("\0\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"\x7f", "\x7f"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},  // U+2028, U+2029
      {"</script>", "</script>"},
  };
  for (const auto& c : cases) {
    Detail detail{2, DownloadState::Going, c.raw, {}, {}};
    EXPECT_EQ(encode(detail), R"({"file":")" + c.escaped + R"(","id":2,"state":"going"})");
  }
}

TEST(Encode, EveryAsciiCharacterRoundTripsThroughAJsonParser) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  Detail detail{5, DownloadState::Saved, all, all, "zembu-reveal:5"};
  // Parsing throws on malformed JSON, so a control character left raw fails here. The size check
  // of 5 shows that no quote in the text broke out and added a key.
  auto parsed = nlohmann::json::parse(encode(detail));
  EXPECT_EQ(parsed["file"], all);
  EXPECT_EQ(parsed["folder"], all);
  EXPECT_EQ(parsed["id"], 5u);
  EXPECT_EQ(parsed.size(), 5u);
}

// The JSON is placed in the script as an object literal, without quotes around it, so the listener
// receives an object and not a string to parse.
TEST(EventScript, WrapsTheJsonInTheDispatch) {
  EXPECT_EQ(event_script(Detail{1, DownloadState::Going, "a.txt", {}, {}}),
            "window.dispatchEvent(new CustomEvent('zembu:download', { detail: "
            R"({"file":"a.txt","id":1,"state":"going"})"
            " }))");
}

}  // namespace
}  // namespace zembu::download
