// `browse` and `reveal` against real programs and a real session bus (a private
// dbus-daemon), with the GLib main loop running: what the open command receives, the
// failure lines, and what the file manager is asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "handlers/downloads.h"
#include "handoff/handoff.h"
#include "platform/opener.h"

namespace fs = std::filesystem;

namespace zembu {
namespace {

// Iterates the default main context until `done` holds or `ms` pass; gives `done()`.
bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  bool expired = false;
  // The timer does more than set the flag: the loop blocks while waiting for events, and without
  // this source an idle main context might never wake to notice the deadline.
  const guint timer = g_timeout_add(
      ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        // The source removes itself when it fires, so it is removed by hand below only if it has
        // not. Removing it twice would make GLib log a critical message.
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  // Asked once more, so a condition that came true along with the timeout still counts.
  return done();
}

// Lets the loop settle for `ms`, so that late reports would show.
void spin_for(int ms) {
  // A condition that never holds makes the wait last the whole time; the result has no meaning
  // here.
  spin_until([] { return false; }, ms);
}

// A file that does not exist reads as an empty string, so callers can poll before it is written.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zembu-handoff-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory, so it needs a writable
    // buffer.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error code overload is used because a failed removal must not throw from a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// Standard error, sent to a file while the object lives.
class Stderr {
 public:
  // Works on descriptor 2 itself, so output that bypasses the C stream is caught too. Opening with
  // "w" empties the file, which lets successive cases reuse one path.
  explicit Stderr(const fs::path& file) : file_(file) {
    // Flushed first, so text already buffered goes to the real standard error and not into the
    // file.
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* out = std::fopen(file.c_str(), "w");
    dup2(fileno(out), 2);
    // Closes only the descriptor fopen made; descriptor 2 is a duplicate and keeps the file open.
    std::fclose(out);
  }
  ~Stderr() {
    // Must come before the switch back, or buffered text would miss the file.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string text() const { return read(file_); }

 private:
  fs::path file_;
  int saved_ = -1;
};

// A file manager on the session bus that records the ShowItems calls it gets.
class FileManager {
 public:
  FileManager() {
    GError* error = nullptr;
    // A connection of its own, not the process-wide shared one, so calls from the code under test
    // really travel over the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    // The destructor allows for the null connection this leaves behind.
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          // This format allocates the array but borrows the strings from the message, so only the
          // array is freed, and not before the strings have been copied into the call text.
          g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
          std::string call;
          for (const gchar** uri = uris; uri && *uri; ++uri) call += std::string(*uri) + " ";
          call += "[" + std::string(startup) + "]";
          g_free(uris);
          static_cast<FileManager*>(self)->calls.push_back(call);
          // An empty reply completes the call; without one the caller would wait until its
          // timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is handed over as a raw pointer, so it must stay at this address while the
    // connection can deliver calls. They arrive through the main context, so they are recorded
    // only while a test spins it.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }
  ~FileManager() {
    if (connection_) {
      // Closing waits for completion, so the bus drops this client and any name it owns.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  // Takes or gives up the file manager's name on the bus; both done when they return.
  void own(bool owned) {
    // The synchronous call means the bus has handled the request on return, and a following reveal
    // sees the new state. The checked reply shows that the bus answered, not that the name was
    // granted.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        owned ? "RequestName" : "ReleaseName",
        owned ? g_variant_new("(su)", "org.freedesktop.FileManager1", 4u)  // do not queue
              : g_variant_new("(s)", "org.freedesktop.FileManager1"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  std::vector<std::string> calls;

 private:
  GDBusConnection* connection_ = nullptr;
};

class Handoff : public testing::Test {
 protected:
  // The bus goes up first because that sets DBUS_SESSION_BUS_ADDRESS, which the file manager
  // reads. Teardown runs the other way, closing the connection while the daemon still runs. Both
  // are shared by the suite's tests.
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    manager_ = std::make_unique<FileManager>();
  }
  static void TearDownTestSuite() {
    manager_.reset();
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

  void SetUp() override {
    recorded_ = dir_.path / "recorded";
    // The default command succeeds, so a test that expects a failure must set its own.
    handoffs_.open_command = recorder(0);
    // The manager outlives each test, so calls left from an earlier one are dropped.
    manager_->calls.clear();
  }

  // A program that writes its arguments and where its standard streams go to `recorded_`,
  // then exits with `status`.
  std::string recorder(int status) {
    const fs::path script = dir_.path / ("open-" + std::to_string(status));
    // The record is written under a temporary name and then renamed, because tests wait for the
    // file to exist and must not read it half written. $$ stays the script's own process id inside
    // the substitution, so readlink reports the script's streams and not the pipe of the
    // substitution.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$fds\"; }"
        << " > '" << recorded_.string() << ".tmp'\n"
        << "mv '" << recorded_.string() << ".tmp' '" << recorded_.string() << "'\n"
        << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  bool ran() {
    return spin_until([&] { return fs::exists(recorded_); });
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline std::unique_ptr<FileManager> manager_;
  TempDir dir_;
  fs::path recorded_;
  // Each test starts with a full bucket; its lines are never held back.
  Handoffs handoffs_{
      "/bin/false", std::make_shared<HandoffLimit>(),
      std::make_shared<Lines>([](auto, const std::function<void()>& job) { job(); })};
};

url::Url parsed(std::string_view text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : url::Url{};
}

// What the recorder prints for its three streams when the child is cut off from those of the test.
constexpr std::string_view kNullStreams = "/dev/null\n/dev/null\n/dev/null\n";

TEST_F(Handoff, BrowseHandsTheHrefAsTheOnlyArgument) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://elsewhere.example/a b?c=\"d\"#e", "https://elsewhere.example/a%20b?c=%22d%22#e"},
      {"MAILTO:someone@zembu.example?subject=hi there",
       "mailto:someone@zembu.example?subject=hi%20there"},
      {"tel:+1 555", "tel:+1 555"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [input, href] : cases) {
    // The previous case's record would satisfy ran() at once, before the new command had finished.
    fs::remove(recorded_);
    Stderr errors(dir_.path / "stderr");
    browse(handoffs_, parsed(input));
    ASSERT_TRUE(ran()) << input;
    // The leading 1 is the argument count, which shows that an address with spaces in it was not
    // split into words.
    EXPECT_EQ(read(recorded_), "1\n" + std::string(href) + "\n" + std::string(kNullStreams));
    // A failure would be reported after the child exits, so the loop runs a little longer before
    // the silence is checked.
    spin_for(100);
    EXPECT_EQ(errors.text(), "") << input;
  }
}

TEST_F(Handoff, BrowseReportsAFailedCommand) {
  const std::string failing = recorder(3);
  const std::string killer = (dir_.path / "killed").string();
  // The shell kills itself, giving an end by signal instead of an exit status. The missing program
  // covers the third way to fail, where no child starts at all.
  std::ofstream(killer) << "#!/bin/sh\nkill -9 $$\n";
  fs::permissions(killer, fs::perms::owner_all);
  const std::string missing = (dir_.path / "no-such-program").string();

  // Each case hands off its own address: one handed off in the last 2 seconds is not
  // handed off again.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {failing, "https://elsewhere.example/1",
       "\"" + failing + "\" \"https://elsewhere.example/1\" exited with status 3"},
      {killer, "https://elsewhere.example/2",
       "\"" + killer + "\" \"https://elsewhere.example/2\" was stopped by signal 9"},
      {missing, "https://elsewhere.example/3",
       "Failed to execute child process “" + missing + "” (No such file or directory)"},
  };
  for (const auto& [command, address, error] : cases) {
    handoffs_.open_command = command;
    Stderr errors(dir_.path / "stderr");
    browse(handoffs_, parsed(address));
    // The first two failures are known only once the child has ended, so the loop must run until a
    // line appears.
    ASSERT_TRUE(spin_until([&] { return !errors.text().empty(); })) << command;
    EXPECT_EQ(errors.text(), "Could not open " + address + " in the browser: " + error + "\n");
  }
}

TEST_F(Handoff, RevealShowsTheCanonicalFile) {
  const fs::path folder = dir_.path / "Downloads";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "report.pdf") << "x";
  std::ofstream(folder / "a b é.txt") << "x";
  fs::create_symlink(folder / "report.pdf", dir_.path / "link.pdf");
  // The expected address is built from the canonical folder, since the temporary directory may
  // itself be reached through a link.
  const std::string uri = "file://" + fs::canonical(folder).string();
  const fs::path cwd = fs::current_path();
  // One case is a relative path, which needs this working directory. It is put back below, before
  // the fixture deletes the folder.
  fs::current_path(folder);

  const std::pair<fs::path, std::string> cases[] = {
      {folder / "report.pdf", uri + "/report.pdf"},
      {dir_.path / "link.pdf", uri + "/report.pdf"},
      {"sub/../report.pdf", uri + "/report.pdf"},
      {folder / "a b é.txt", uri + "/a%20b%20%C3%A9.txt"},
  };
  manager_->own(true);
  for (const auto& [path, shown] : cases) {
    manager_->calls.clear();
    reveal(handoffs_, path);
    ASSERT_TRUE(spin_until([&] { return !manager_->calls.empty(); })) << path;
    EXPECT_EQ(manager_->calls, std::vector<std::string>{shown + " []"}) << path;
  }
  manager_->own(false);
  fs::current_path(cwd);
  // Gives a late fallback time to show before its absence is checked.
  spin_for(100);
  EXPECT_FALSE(fs::exists(recorded_));  // the open command was not needed
}

TEST_F(Handoff, RevealOpensTheFolderWhenNoFileManagerAnswers) {
  const fs::path folder = dir_.path / "Downloads";
  fs::create_directories(folder);
  std::ofstream(folder / "report.pdf") << "x";
  fs::create_symlink(folder / "report.pdf", dir_.path / "link.pdf");

  // No test leaves the file manager's name owned, so nobody answers here. The link lies outside
  // Downloads, so the recorded folder shows that the link is resolved before the parent is taken.
  // It is passed as a plain path, not as a file address.
  reveal(handoffs_, dir_.path / "link.pdf");
  ASSERT_TRUE(ran());
  EXPECT_EQ(read(recorded_),
            "1\n" + fs::canonical(folder).string() + "\n" + std::string(kNullStreams));
}

TEST_F(Handoff, RevealReportsAPathItCannotResolve) {
  const std::string gone = (dir_.path / "gone.pdf").string();
  const std::string bad = (dir_.path / "caf\xe9\xff.pdf").string();
  // The two bad bytes, E9 and FF, each become one U+FFFD in the message, while the lookup uses the
  // name as given.
  const std::string shown = (dir_.path / "caf\xef\xbf\xbd\xef\xbf\xbd.pdf").string();

  const std::pair<std::string, std::string> cases[] = {
      {gone, gone + ": No such file or directory (os error 2)"},
      {bad, shown + ": No such file or directory (os error 2)"},
      {gone + "/x", gone + "/x: No such file or directory (os error 2)"},
      {"", ": No such file or directory (os error 2)"},
  };
  for (const auto& [path, line] : cases) {
    Stderr errors(dir_.path / "stderr");
    reveal(handoffs_, path);
    // Read without spinning the loop: a path that cannot be resolved must be reported before
    // reveal returns.
    EXPECT_EQ(errors.text(), "Could not show " + line + "\n");
  }
  spin_for(100);
  EXPECT_TRUE(manager_->calls.empty());
  EXPECT_FALSE(fs::exists(recorded_));
}

// The notification service reveals from a thread of its own: the work still happens on the
// main loop.
TEST_F(Handoff, RevealFromAnotherThread) {
  std::ofstream(dir_.path / "report.pdf") << "x";
  manager_->own(true);
  // The main thread is blocked in join and cannot run its loop, so reveal must return without
  // waiting for the file manager. The call is seen only once the loop spins below.
  std::thread([&] { reveal(handoffs_, dir_.path / "report.pdf"); }).join();
  ASSERT_TRUE(spin_until([&] { return !manager_->calls.empty(); }));
  EXPECT_EQ(manager_->calls, std::vector<std::string>{
                                 "file://" + fs::canonical(dir_.path).string() + "/report.pdf []"});
  // Given up so that a later test without a file manager does not find this one.
  manager_->own(false);
}

}  // namespace
}  // namespace zembu
