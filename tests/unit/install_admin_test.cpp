// The installer's administrator step: where the user may not replace the bundle, the
// package goes through pkexec to the swap helper, which only runs where root alone can
// change it, and whose report alone says whether the swap happened.
#include "install_fixture.h"

namespace zembu::update {
namespace {

using namespace install_fixture;
namespace fs = std::filesystem;

// A recorder standing in for pkexec: writes its arguments and its standard input to files,
// prints `output` and ends with `status`.
fs::path pkexec_recorder(const fs::path& dir, int status, const std::string& output = "") {
  const fs::path script = dir / "pkexec";
  write_file(script,
             "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > pkexec.args\n"
             "cat > pkexec.stdin\nprintf '" +
                 output + "'\nexit " + std::to_string(status) + "\n",
             0755);
  return script;
}

// A copy of the build's swap helper in a new folder under /run, which root alone can change
// like every folder above it (the administrator step asks for nothing otherwise), wherever
// the build folder stands; removed at exit. Nothing without root.
std::optional<fs::path> trusted_helper() {
  struct Laid {
    fs::path folder;
    ~Laid() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  };
  static Laid laid;
  if (laid.folder.empty()) {
    std::string name = "/run/zembu-install-test-XXXXXX";
    if (::geteuid() != 0 || ::mkdtemp(name.data()) == nullptr) return std::nullopt;
    laid.folder = name;
    ::chmod(name.c_str(), 0755);
    std::error_code ec;
    fs::copy_file(fs::path(ZEMBU_BINARY_DIR) / "zembu-swap", laid.folder / "zembu-swap", ec);
  }
  const fs::path helper = laid.folder / "zembu-swap";
  if (!open_trusted(helper)) return std::nullopt;
  return helper;
}

// The base64 of a minisign signature file in its layout, with `comment` as its trusted
// comment; the signature bytes themselves are zeros (only the helper verifies them).
std::string signature_with(const std::string& comment) {
  auto encode = [](const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  };
  const std::string text = "untrusted comment: test\n" + encode("ED" + std::string(72, '\0')) +
                           "\ntrusted comment: " + comment + "\n" + encode(std::string(64, '\0')) +
                           "\n";
  return encode(text);
}

TEST(SignedFile, TheFileFieldOfTheTrustedComment) {
  struct Case {
    std::string comment;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"version:0.1.5\tfile:zembu-0.1.5-linux-x86_64.tar.gz", "zembu-0.1.5-linux-x86_64.tar.gz"},
      {"timestamp:1700000000\tfile:package.tgz\thashed", "package.tgz"},
      {"version:0.1.5", std::nullopt},
      {"version:0.1.5 file:package.tgz", std::nullopt},  // fields are separated by tabs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Result<std::optional<std::string>> named = signed_file(signature_with(c.comment));
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, c.file);
  }
  EXPECT_FALSE(signed_file("c2lnbmF0dXJl"));  // "signature": not a signature file
}

TEST_F(InstallTest, PermissionDeniedHandsThePackageToTheHelperThroughPkexec) {
  const std::optional<fs::path> helper = trusted_helper();
  if (!helper) GTEST_SKIP() << "needs root and a /run that only root can change";
  context_.swap_helper = *helper;
  context_.signature = signature_with("version:0.1.5\tfile:package.tgz");
  context_.package_name = "package.tgz";
  const FileSystem denied = seam([](FileSystem& fs) {
    fs.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  });
  struct Case {
    const char* name;
    int pkexec_status;
    std::string output;
    bool main_thread;
    std::string result;  // empty: success
  };
  const std::string kept = (root_ / "apps" / "Zembu (previous version).app").string();
  const Case cases[] = {
      {"swapped", 0, "swapped\\n", true, ""},
      {"cancelled dialog", 126, "", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"pkexec without polkit", 127, "", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"helper refused", 1, "failed\\n", true, std::string(texts::kPrivilegedReplaceFailed)},
      {"previous app saved", 1, "failed\\n" + kept + "\\n", true,
       fill(texts::kPreviousAppLeftAt, {kept})},
      {"swapped but a failing status", 1, "swapped\\n", true,
       std::string(texts::kPrivilegedReplaceFailed)},
      {"no main thread", 0, "swapped\\n", false, std::string(texts::kPrivilegedReplaceFailed)},
  };
  const Bytes package = new_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "pkexec.args");
    context_.pkexec = pkexec_recorder(root_, c.pkexec_status, c.output);
    if (!c.main_thread) context_.on_main_thread = nullptr;
    Result<void> done = install(context_, package, denied);
    EXPECT_EQ(done ? "" : done.error().message, c.result);
    expect_old_app_at(bundle_);  // the recorder replaces nothing
    expect_no_work_folders();
    ASSERT_EQ(fs::exists(root_ / "pkexec.args"), c.main_thread);
    if (c.main_thread) {
      EXPECT_EQ(read_file(root_ / "pkexec.args"),
                helper->string() + "\ninstall\n" + kNextVersion + "\n" + context_.signature + "\n");
      const std::string input = read_file(root_ / "pkexec.stdin");
      EXPECT_TRUE(input == std::string(package.begin(), package.end()));
    }
  }
}

TEST_F(InstallTest, AHelperOthersCouldChangeIsNeverRunAsRoot) {
  // The test folder is in the world-writable temporary folder.
  const fs::path helper = root_ / "apps" / "Zembu.app" / "zembu-swap";
  write_file(helper, "#!/bin/sh\n", 0755);
  context_.swap_helper = helper;
  context_.pkexec = pkexec_recorder(root_, 0, "swapped\\n");
  const FileSystem denied = seam(
      [](FileSystem& fs) { fs.exchange = [](const fs::path&, const fs::path&) { return EPERM; }; });
  Result<void> done = install(context_, new_package(), denied);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message.starts_with("Failed to move the new app into place: /"));
  EXPECT_TRUE(
      done.error().message.ends_with("must belong to root and be writable by no one else "
                                     "to be run with administrator rights"));
  EXPECT_FALSE(fs::exists(root_ / "pkexec.args"));
  expect_old_app_at(bundle_);
  expect_no_work_folders();
}

TEST_F(InstallTest, AMainThreadThatCannotRunTheStepFailsIt) {
  const std::optional<fs::path> helper = trusted_helper();
  if (!helper) GTEST_SKIP() << "needs root and a /run that only root can change";
  context_.swap_helper = *helper;
  context_.signature = signature_with("version:0.1.5\tfile:package.tgz");
  context_.package_name = "package.tgz";
  context_.pkexec = pkexec_recorder(root_, 0, "swapped\\n");
  context_.on_main_thread = [](const std::function<Result<void>()>&) -> Result<void> {
    return Error{"the event loop is gone"};
  };
  const FileSystem denied = seam(
      [](FileSystem& fs) { fs.exchange = [](const fs::path&, const fs::path&) { return EPERM; }; });
  Result<void> done = install(context_, new_package(), denied);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, texts::kPrivilegedReplaceFailed);
  EXPECT_FALSE(fs::exists(root_ / "pkexec.args"));
  expect_old_app_at(bundle_);
}

TEST(ReadReport, OnlySwappedWithStatusZeroSucceeds) {
  const std::string failed(texts::kPrivilegedReplaceFailed);
  const struct {
    const char* output;
    bool zero;
    std::string result;
  } cases[] = {
      {"swapped\n", true, ""},
      {"swapped", true, ""},
      {"swapped\n", false, failed},
      {"failed\n", false, failed},
      {"failed\n/opt/Zembu (previous version)\n", false,
       fill(texts::kPreviousAppLeftAt, {"/opt/Zembu (previous version)"})},
      {"failed\nrelative\n", false, failed},
      {"", true, failed},
      {"swapped\nswapped\n", true, failed},
      {"Swapped\n", true, failed},
  };
  for (const auto& c : cases) {
    Result<void> read = read_report(c.output, c.zero);
    EXPECT_EQ(read ? "" : read.error().message, c.result) << c.output;
  }
}

}  // namespace
}  // namespace zembu::update
