// Files for the page: the lists other apps offer, which paths qualify (with real files,
// folders, links, FIFOs and sockets), the scheme's addresses, and the delivery script as
// JavaScriptCore runs it against a small stand-in of a document.
#include "page_files/page_files.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/unique_fd.h"

namespace zembu::page_files {
namespace {

namespace fs = std::filesystem;

// The scheme matches in any letter case, and the host must be absent or exactly localhost. Query
// and fragment are cut before percent-decoding: in Minutes%20of%20Monday%3F.txt the escaped
// question mark survives as part of the name, while the bare one in a?query#fragment ends the path
// at /tmp/a. A broken escape or an encoded NUL byte refuses the whole address instead of giving a
// shortened path.
TEST(PageFiles, FileUriPaths) {
  const struct {
    std::string_view uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/ann/notes.txt", "/home/ann/notes.txt"},
      {"file://localhost/home/ann/notes.txt", "/home/ann/notes.txt"},
      {"FILE:///tmp/a", "/tmp/a"},
      {"file:///tmp/Minutes%20of%20Monday%3F.txt", "/tmp/Minutes of Monday?.txt"},
      {"file:///tmp/caf%C3%A9", "/tmp/caf\xc3\xa9"},
      {"file:///tmp/a?query#fragment", "/tmp/a"},
      {"file:///tmp/%2e%2e/etc", "/tmp/../etc"},  // decoded as given; the open checks it
      {"file://server/share/a", std::nullopt},    // another host: not a local file
      {"file://localhostx/a", std::nullopt},
      {"file:///tmp/nul%00byte", std::nullopt},
      {"file:///tmp/bad%zz", std::nullopt},
      {"file:///tmp/cut%2", std::nullopt},
      {"file:relative", std::nullopt},
      {"https://example.com/a.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri_path(c.uri), c.path) << c.uri;
}

TEST(PageFiles, ListsOfPaths) {
  const struct {
    const char* name;
    // Both parsers share this signature, so one table drives them. They differ in the first line:
    // the gnome form needs copy or cut there and gives no paths without it, while the uri-list
    // form treats each line alike and skips what is no local file.
    std::vector<std::string> (*parse)(std::string_view);
    std::string_view text;
    std::vector<std::string> paths;
  } cases[] = {
      {"uri-list, CR LF", uri_list_paths, "file:///a\r\nfile:///b\r\n", {"/a", "/b"}},
      {"uri-list, LF and no last line end", uri_list_paths, "file:///a\nfile:///b", {"/a", "/b"}},
      {"uri-list, comments and links left out",
       uri_list_paths,
       "# a comment\r\nhttps://example.com/\r\nfile:///a\r\n\r\n",
       {"/a"}},
      {"uri-list of links only", uri_list_paths, "https://example.com/\r\n", {}},
      {"empty uri-list", uri_list_paths, "", {}},
      {"gnome copy", gnome_copied_paths, "copy\nfile:///a\nfile:///b", {"/a", "/b"}},
      {"gnome cut", gnome_copied_paths, "cut\nfile:///a\n", {"/a"}},
      {"gnome, other first line", gnome_copied_paths, "file:///a\nfile:///b", {}},
      {"gnome, nothing", gnome_copied_paths, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.text), c.paths) << c.name;
}

// What of the page's own uri-list leaves the app: its web addresses, never a file.
TEST(PageFiles, TheClipboardKeepsNoFileOfThePage) {
  const struct {
    std::string_view list;
    std::string_view kept;
    std::vector<std::string> removed;
  } cases[] = {
      {"file:///home/u/.ssh/id_ed25519", "", {"/home/u/.ssh/id_ed25519"}},
      {"FILE://localhost/etc/passwd\r\n", "", {"/etc/passwd"}},
      {"https://example.com/a\r\nfile:///etc/passwd\nhttps://example.com/b",
       "https://example.com/a\r\nhttps://example.com/b\r\n",
       {"/etc/passwd"}},
      // A file: URI of another host is no local path, and still never leaves.
      {"file://server/share/x\r\n# comment\r\n", "", {}},
      {"https://example.com/\r\n", "https://example.com/\r\n", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removed;
    EXPECT_EQ(without_files(c.list, &removed), c.kept) << c.list;
    EXPECT_EQ(removed, c.removed) << c.list;
  }
  for (std::string_view type : {"x-special/gnome-copied-files", "x-special/mate-copied-files",
                                "application/x-kde4-urilist", "application/vnd.portal.files"}) {
    EXPECT_TRUE(file_list_type(type)) << type;
  }
  for (std::string_view type : {"text/uri-list", "text/plain", "text/html", "image/png"}) {
    EXPECT_FALSE(file_list_type(type)) << type;
  }
}

// A trailing slash is dropped before the last component is taken, so a folder yields its own name
// and not an empty one.
TEST(PageFiles, BaseNames) {
  EXPECT_EQ(base_name("/home/ann/notes.txt"), "notes.txt");
  EXPECT_EQ(base_name("notes.txt"), "notes.txt");
  EXPECT_EQ(base_name("/home/ann/folder/"), "folder");
}

// Gives each test its own new directory under /tmp and removes it with its contents afterwards, so
// tests can create links, FIFOs and sockets without meeting each other's files.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/page-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path write(const char* name, std::string_view bytes) {
    fs::path path = root / name;
    // The stream is a temporary that flushes and closes at the end of this statement, so the bytes
    // are in the file before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path root;
};

TEST_F(Folder, OpensOnlyRegularFilesNotThroughLinks) {
  const fs::path notes = write("notes.txt", "Minutes of Monday\n");
  fs::create_directory(root / "folder");
  fs::create_symlink(notes, root / "link-to-notes");
  fs::create_symlink("/etc/passwd", root / "link-out");
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = (root / "socket").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Sparse: just over the largest file the page gets, and one at it.
  const fs::path large = write("large.bin", "");
  fs::resize_file(large, kMaxFileSize + 1);
  const fs::path at_limit = write("at-limit.bin", "");
  fs::resize_file(at_limit, kMaxFileSize);

  const struct {
    std::string path;
    std::string_view refusal;  // empty: opened
  } cases[] = {
      {notes.string(), ""},
      {(root / "folder").string(), kNotRegular},
      {(root / "link-to-notes").string(), kLink},
      {(root / "link-out").string(), kLink},
      {(root / "fifo").string(), kNotRegular},  // and it does not block
      {sock_path, kNotRegular},
      {"/dev/null", kNotRegular},
      {(root / "missing").string(), "No such file or directory (os error 2)"},
      // Files that say a size that is not theirs (0, or 4096) are never read.
      {"/proc/self/environ", kSizeUnknown},
      {"/proc/self/status", kSizeUnknown},
      {"/sys/kernel/mm/transparent_hugepage/enabled", kSizeUnknown},
      {large.string(), kTooLarge},
  };
  for (const auto& c : cases) {
    auto file = open_file(c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(file.ok()) << c.path << ": " << file.error().message;
      EXPECT_EQ(file->name, "notes.txt");
      EXPECT_EQ(file->size, 18u);
      EXPECT_GT(file->modified_ms, 1'000'000'000'000);
      char bytes[32] = {};
      EXPECT_EQ(read(file->fd.get(), bytes, sizeof bytes), 18);
      continue;
    }
    if (c.path.rfind("/sys/", 0) == 0 && !fs::exists(c.path)) continue;
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.error().message, c.refusal) << c.path;
  }
  auto limit = open_file(at_limit.string());
  ASSERT_TRUE(limit.ok()) << limit.error().message;
  EXPECT_EQ(limit->size, kMaxFileSize);
}

TEST_F(Folder, RefusesAFileTheUserCannotRead) {
  // Permission bits do not stop the superuser, so the open would succeed and the expectation would
  // fail.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const fs::path secret = write("secret", "x");
  // TearDown can still delete this file, because removal needs write permission on the directory
  // and not on the file.
  fs::permissions(secret, fs::perms::none);
  EXPECT_FALSE(open_file(secret.string()).ok());
}

TEST(PageFiles, Addresses) {
  const std::string token = random::token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(random::token(), token);
  EXPECT_EQ(file_address("abc123", 7), "zembu-files://abc123/7");
  // Writing and parsing must be inverses: the token and index that went into the address come back
  // unchanged.
  const auto parsed = parse_address(file_address(token, 12));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->token, token);
  EXPECT_EQ(parsed->index, 12u);
  // An address is accepted in one spelling only. Refused are a missing or non-numeric index, a
  // leading zero, an empty token, a hyphen in the token, an extra segment, a query, another
  // scheme, and an index too large for its type, which must not wrap around to a valid one.
  for (std::string_view bad :
       {"zembu-files://abc/", "zembu-files://abc/x", "zembu-files://abc/01", "zembu-files:///1",
        "zembu-files://ab-c/1", "zembu-files://abc/1/2", "zembu-files://abc/1?x", "https://abc/1",
        "zembu-files://abc/99999999999999999999999"}) {
    EXPECT_FALSE(parse_address(bad)) << bad;
  }
}

// Deleter for GObject references. unique_ptr does not call it for a null pointer, which
// g_object_unref would not accept.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Context = std::unique_ptr<JSCContext, Unref>;

// Evaluates code and returns its result as text, or "threw: " and the message. JavaScriptCore runs
// pending promise jobs before an evaluation returns to the caller, so a later call sees what an
// earlier script did in its then callbacks.
std::string run(JSCContext* context, const std::string& code) {
  std::unique_ptr<JSCValue, Unref> value(
      jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size())));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    // The message belongs to the exception, which the context holds, so it is copied before the
    // exception is cleared. Clearing keeps a later run on the same context from reporting this
    // exception again.
    std::string text = std::string("threw: ") + jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
    return text;
  }
  // jsc_value_to_string returns a newly allocated string that the caller frees with g_free.
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), g_free);
  return text ? text.get() : "";
}

constexpr std::string_view kOrigin = "http://127.0.0.1:27311";

// A document of `origin` whose element under every point is `target`: an element that
// cancels the events named in `cancels`, or a file input. It records what it is given.
std::string document(std::string_view origin, std::string_view target, std::string_view cancels) {
  std::string code = "var log = []; var location = {origin: '" + std::string(origin) + "'};";
  // The words become an array, so includes compares whole event names: cancelling drop does not
  // cancel dragover.
  code += "var cancels = '" + std::string(cancels) + "'.split(' ');";
  code += R"js(
    var screenX = 0, screenY = 0, window = globalThis;
    function fetch(address) {
      log.push('fetch ' + address);
      return Promise.resolve({ok: true, blob: () => Promise.resolve('bytes of ' + address)});
    }
    class File {
      constructor(parts, name, options) {
        this.parts = parts; this.name = name; this.type = options.type;
        this.lastModified = options.lastModified;
      }
    }
    class DataTransfer {
      constructor() { this.files = []; this.items = {add: (file) => this.files.push(file)}; }
    }
    class Event {
      constructor(type, init) { this.type = type; this.init = init; this.defaultPrevented = false; }
    }
    class DragEvent extends Event {}
    class ClipboardEvent extends Event {}
    class HTMLInputElement {
      constructor() { this.type = 'file'; this.disabled = false; this.multiple = false; }
    }
    function dispatch(event) {
      const transfer = event.init.dataTransfer || event.init.clipboardData;
      log.push(event.type + (transfer ? ' ' + transfer.files.map((f) => f.name).join(',') : ''));
      if (cancels.includes(event.type)) event.defaultPrevented = true;
      return !event.defaultPrevented;
    }
    var zone = {dispatchEvent: dispatch};
    var input = new HTMLInputElement();
    input.dispatchEvent = dispatch;
    var document = {elementFromPoint: (x, y) => { log.push('point ' + x + ',' + y); return )js";
  // The target is pasted in as an expression, so it must name a variable of this script, zone or
  // input. The closing undefined gives the evaluation a fixed result, which the caller compares to
  // tell a good setup from one that threw.
  code += std::string(target) + "; }, activeElement: zone, body: zone}; undefined;";
  return code;
}

Delivery two_files(Kind kind) {
  Delivery d;
  d.kind = kind;
  d.origin = std::string(kOrigin);
  d.token = "0123456789abcdef0123456789abcdef";
  // The position in this list is the index in the file's address: notes.txt is fetched as /0 and
  // b.bin as /1.
  d.entries = {{"notes.txt", "text/plain", 1700000000000}, {"b.bin", "", 1}};
  // The fraction must reach elementFromPoint unrounded; the expected log says point 12.5,40.
  d.x = 12.5;
  d.y = 40;
  return d;
}

TEST(DeliveryScript, GivesTheFilesAsABrowserWould) {
  // Both files are fetched, in order, before any event is sent. The text ends in a comma because
  // the log entries are joined with commas and each case appends its own events.
  const std::string fetches =
      "fetch zembu-files://0123456789abcdef0123456789abcdef/0,"
      "fetch zembu-files://0123456789abcdef0123456789abcdef/1,";
  const struct {
    const char* name;
    Kind kind;
    std::string_view origin;
    std::string_view target;
    std::string_view cancels;
    std::string log;
  } cases[] = {
      {"a drop zone that accepts", Kind::drop, kOrigin, "zone", "dragover drop",
       fetches + "point 12.5,40,dragenter notes.txt,b.bin,dragover notes.txt,b.bin,"
                 "drop notes.txt,b.bin"},
      // A browser gives no drop where the page did not accept the drag.
      {"a page that cancels nothing", Kind::drop, kOrigin, "zone", "",
       fetches + "point 12.5,40,dragenter notes.txt,b.bin,dragover notes.txt,b.bin,"
                 "dragleave notes.txt,b.bin"},
      // A file input takes the drop unless the page cancels it: one file, not multiple.
      {"a file input", Kind::drop, kOrigin, "input", "",
       fetches + "point 12.5,40,dragenter notes.txt,b.bin,dragover notes.txt,b.bin,"
                 "drop notes.txt,b.bin,input,change"},
      {"a file input whose page takes the drop", Kind::drop, kOrigin, "input", "drop",
       fetches + "point 12.5,40,dragenter notes.txt,b.bin,dragover notes.txt,b.bin,"
                 "drop notes.txt,b.bin"},
      {"a paste", Kind::paste, kOrigin, "zone", "", fetches + "paste notes.txt,b.bin"},
      {"a document of another origin", Kind::drop, "http://127.0.0.1:27312", "zone",
       "dragover drop", ""},
      {"a paste in a document of another origin", Kind::paste, "null", "zone", "", ""},
  };
  for (const auto& c : cases) {
    // Every case gets a new context, since the log and the input's files are globals that would
    // carry over.
    Context context(jsc_context_new());
    ASSERT_EQ(run(context.get(), document(c.origin, c.target, c.cancels)), "undefined") << c.name;
    // The script answers with a promise even where the origin differs and nothing is logged, so a
    // refusal shows in the empty log and not in this result.
    ASSERT_EQ(run(context.get(), delivery_script(two_files(c.kind))), "[object Promise]") << c.name;
    EXPECT_EQ(run(context.get(), "log.join()"), c.log) << c.name;
    // This picks the one case in which the input itself takes the drop. The event carries both
    // files, but multiple is false, so only the first ends up in input.files.
    if (std::string_view(c.target) == "input" && c.cancels.empty()) {
      EXPECT_EQ(run(context.get(), "input.files.map((f) => f.name).join()"), "notes.txt");
    }
  }
}

TEST(DeliveryScript, KeepsEveryNameAsItIs) {
  Delivery d = two_files(Kind::paste);
  // These names hold what could end or alter a JavaScript string or a script element: quotes, a
  // backslash, a closing script tag, line separators and template syntax. Each must arrive as
  // data, character for character.
  const std::string names[] = {"it's \"quoted\" \\ back.txt", "</script><script>alert(1)</script>",
                               "line\nbreak\u2028separator.txt", "caf\xc3\xa9 \xf0\x9f\x93\x8e.txt",
                               "${x}`tick`.txt"};
  for (const std::string& name : names) {
    // With a single entry the log is fetch at 0 and paste at 1, which is why log[1] is read below.
    // A script broken by the name would leave no such entry, and the comparison would fail.
    d.entries = {{name, "text/plain", 0}};
    Context context(jsc_context_new());
    run(context.get(), document(kOrigin, "zone", ""));
    run(context.get(), delivery_script(d));
    EXPECT_EQ(run(context.get(), "log[1]"), "paste " + name);
  }
  // Bytes that are not UTF-8 become U+FFFD, as a browser shows such a name.
  d.entries = {{"bad\xff.txt", "", 0}};
  Context context(jsc_context_new());
  run(context.get(), document(kOrigin, "zone", ""));
  run(context.get(), delivery_script(d));
  // The single byte ff turns into one U+FFFD, written here as its three UTF-8 bytes ef bf bd; the
  // characters around it are kept.
  EXPECT_EQ(run(context.get(), "log[1]"), "paste bad\xef\xbf\xbd.txt");
}

}  // namespace
}  // namespace zembu::page_files
