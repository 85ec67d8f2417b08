// The bundle record and the checks of what an update may replace and install, on real
// temporary folders; the programs in them are copies of a real program of this build.
#include "update/install/bundle.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/unique_fd.h"
#include "files.h"
#include "update/install/flush.h"
#include "update/install/texts.h"

namespace zembu::update {
namespace {

using test_files::paths_below;
using test_files::program;
using test_files::read_file;
using test_files::write_file;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Builds real bundle folders, changes one thing in them and looks at what the checks say. The
// refusal tests compare the whole error text, filled from the same templates in texts, so a wrong
// reason fails as well as a wrong verdict. make_bundle gives the good starting state, and the
// fixture opens the folder anew for a check, since the checks take a descriptor. The table tests
// remove and remake the folder before a case, so that no case sees what an earlier one left. The
// owner tests run on the same fixture, with parameters and a made-up folder of dpkg lists.
constexpr const char* kId = "app.zembu.desktop";

// Writes the record as given, with no checks, so that tests can leave fields out or give them
// wrong types.
void write_record(const fs::path& dir, const Json& record) {
  write_file(dir / kBundleRecord, record.dump());
}

// A whole bundle: the program, the swap helper, a data file, and a record listing them.
void make_bundle(const fs::path& dir, const std::string& version = "0.1.5") {
  write_file(dir / "zembu", program(), 0755);
  // The same program serves as the helper: the checks look at its kind, mode and ELF header, and
  // no test here runs it.
  write_file(dir / "zembu-swap", program(), 0755);
  write_file(dir / "share/applications/app.zembu.desktop.desktop", "[Desktop Entry]\n");
  // Comes last because paths_below lists what is in the folder at this moment. Whatever a test put
  // there beforehand is listed too, which the test of the listed link relies on.
  write_record(dir, {{"identifier", kId}, {"version", version}, {"paths", paths_below(dir)}});
}

// Gives a test its own temporary folder with a whole bundle one level down. What belongs beside
// the bundle, such as a link's target or the dpkg lists, goes into root_, where the check for
// unlisted entries does not meet it.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a string that can
    // change.
    std::string pattern = (fs::temp_directory_path() / "zembu-bundle-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists: googletest runs TearDown even when the assertion above ends
    // SetUp, and root_ is then still empty.
    root_ = pattern;
    dir_ = root_ / "bundle";
    make_bundle(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The caller owns the descriptor. In open_dir().get() the temporary lives until the end of the
  // full expression, long enough for the call but not for anything that keeps the number. A failed
  // open is not reported here; -1 goes on to the check.
  UniqueFd open_dir() const {
    return UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // The check of a folder about to be replaced: it is given the identifier but no version to
  // compare.
  Result<BundleRecord> installed() const { return check_installed_bundle(open_dir().get(), kId); }
  // The check of a folder about to be installed, which must also carry the announced version. The
  // default matches that of make_bundle, so an untouched bundle passes.
  Result<BundleRecord> fresh(const std::string& version = "0.1.5") const {
    return check_new_bundle(open_dir().get(), kId, version);
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(BundleTest, AWholeBundleIsReadAndAccepted) {
  Result<BundleRecord> record = read_bundle_record(open_dir().get());
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->identifier, kId);
  EXPECT_EQ(record->version, "0.1.5");
  // Paths are relative to the bundle, folders are entries of their own, and the record does not
  // list itself. Vectors compare by position, so the order counts too.
  EXPECT_EQ(record->paths, (std::vector<std::string>{"share", "share/applications",
                                                     "share/applications/app.zembu.desktop.desktop",
                                                     "zembu", "zembu-swap"}));
  Result<BundleRecord> replaceable = installed();
  EXPECT_TRUE(replaceable) << replaceable.error().message;
  Result<BundleRecord> installable = fresh();
  EXPECT_TRUE(installable) << installable.error().message;
  // The same version written another way, and a record that lists more than there is.
  EXPECT_TRUE(fresh("0.1.5"));
  fs::remove(dir_ / "share/applications/app.zembu.desktop.desktop");
  EXPECT_TRUE(installed());
}

TEST_F(BundleTest, ABadRecordIsRefusedWithTheReason) {
  const std::string record(kBundleRecord);
  // Puts a reason into the outer text that names the record. The unreadable cases do without it:
  // their text takes the record's name and the system error directly.
  auto invalid = [&](const std::string& why) { return fill(texts::kRecordInvalid, {record, why}); };
  // Taken from the bundle that SetUp made; the remade ones hold the same files, so in the cases
  // that use it only the other field is wrong.
  const Json paths = paths_below(dir_);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& d) { fs::remove(d / kBundleRecord); },
       fill(texts::kRecordUnreadable, {record, os_error(ENOENT)})},
      {"a link",
       [](const fs::path& d) {
         // The link leads to a good record, so the refusal is about the link itself. ELOOP is what
         // open gives for a link under O_NOFOLLOW.
         fs::rename(d / kBundleRecord, d / "elsewhere.json");
         fs::create_symlink("elsewhere.json", d / kBundleRecord);
       },
       fill(texts::kRecordUnreadable, {record, os_error(ELOOP)})},
      {"a folder",
       [](const fs::path& d) {
         // Linux lets a folder be opened for reading, so open alone does not refuse this; the
         // expected reason is EINVAL.
         fs::remove(d / kBundleRecord);
         fs::create_directory(d / kBundleRecord);
       },
       fill(texts::kRecordUnreadable, {record, os_error(EINVAL)})},
      {"not JSON", [](const fs::path& d) { write_file(d / kBundleRecord, "{\"identifier\":"); },
       invalid(std::string(texts::kRecordNotJson))},
      {"a list", [](const fs::path& d) { write_file(d / kBundleRecord, "[]"); },
       invalid(std::string(texts::kRecordNotJson))},
      {"a key twice",
       [](const fs::path& d) {
         // Written as raw text because a Json object holds a key only once. Both values are the
         // same, so the repetition alone is the reason.
         write_file(d / kBundleRecord,
                    "{\"identifier\": \"app.zembu.desktop\", \"version\": \"0.1.5\", "
                    "\"paths\": [], \"identifier\": \"app.zembu.desktop\"}");
       },
       invalid(fill(texts::kRecordDuplicateKey, {"identifier"}))},
      {"no identifier",
       [&](const fs::path& d) {
         write_record(d, {{"version", "0.1.5"}, {"paths", paths}});
       },
       invalid(fill(texts::kRecordMissingText, {"identifier"}))},
      {"a number for the version",
       [&](const fs::path& d) {
         // A value of the wrong type gives the same text as a missing one.
         write_record(d, {{"identifier", kId}, {"version", 15}, {"paths", paths}});
       },
       invalid(fill(texts::kRecordMissingText, {"version"}))},
      {"no paths",
       [](const fs::path& d) {
         write_record(d, {{"identifier", kId}, {"version", "0.1.5"}});
       },
       invalid(std::string(texts::kRecordMissingPaths))},
      {"a path that is no text",
       [](const fs::path& d) {
         // nlohmann takes the inner braces as a list of two values, since an object would need
         // pairs. One element that is no text spoils the whole list.
         write_record(d, {{"identifier", kId}, {"version", "0.1.5"}, {"paths", {"zembu", 1}}});
       },
       invalid(std::string(texts::kRecordMissingPaths))},
      {"too large",
       [](const fs::path& d) { write_file(d / kBundleRecord, std::string(2 << 20, ' ')); },
       invalid(fill(texts::kRecordTooLarge, {std::to_string(1 << 20)}))},
  };
  // The last case writes 2 << 20 = 2097152 spaces against a limit of 1 << 20 = 1048576. Spaces
  // alone are not JSON either, so the expected text also requires the size to be judged before the
  // parsing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing over the old folder would not do: a record left as a link or a folder would get in
    // the way of the new one.
    fs::remove_all(dir_);
    make_bundle(dir_);
    c.spoil(dir_);
    Result<BundleRecord> read = installed();
    // Must end the test, because the next line reads the error, which a success does not have.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
  // Paths that could name something outside the folder, or nothing.
  for (const char* bad : {"", "/etc", "../x", "a/../../x", "a//b", "./zembu", "share/", "a/."}) {
    SCOPED_TRACE(bad);
    // The good entry beside the bad one shows that a single bad path refuses the record instead of
    // being skipped.
    write_record(dir_, {{"identifier", kId}, {"version", "0.1.5"}, {"paths", {"zembu", bad}}});
    // Reads the record only: these paths are refused on their form, before any comparison with the
    // folder.
    Result<BundleRecord> read = read_bundle_record(open_dir().get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, invalid(fill(texts::kRecordBadPath, {bad})));
  }
}

// What `cmake --install --prefix ~/.local` or a program copied into ~/bin would have made of
// the folder an update replaces.
TEST_F(BundleTest, AFolderThatHoldsMoreThanTheBundleIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"another app's record",
       [](const fs::path& d) {
         // The paths still match the folder, which leaves the identifier as the only reason.
         write_record(d, {{"identifier", "org.example.other"},
                          {"version", "0.1.5"},
                          {"paths", paths_below(d)}});
       },
       fill(texts::kOtherIdentifier, {kId, "org.example.other"})},
      {"a file beside the bundle", [](const fs::path& d) { write_file(d / "notes.txt", "mine"); },
       fill(texts::kUnlistedEntry, {"notes.txt"})},
      {"a folder of the user's",
       [](const fs::path& d) { fs::create_directories(d / "bin" / "tools"); },
       fill(texts::kUnlistedEntry, {"bin"})},
      {"a file deep in a listed folder",
       [](const fs::path& d) { write_file(d / "share/applications/other.desktop", "x"); },
       fill(texts::kUnlistedEntry, {"share/applications/other.desktop"})},
      {"a link of the user's", [](const fs::path& d) { fs::create_symlink("/home", d / "home"); },
       fill(texts::kUnlistedEntry, {"home"})},
  };
  // An unlisted folder is reported by its outermost name, "bin" and not "bin/tools", while a file
  // in a listed folder is reported by its whole path within the bundle.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    make_bundle(dir_);
    c.change(dir_);
    Result<BundleRecord> read = installed();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
  // A listed link to a folder is not followed: what lies behind it is not the bundle's.
  fs::remove_all(dir_);
  fs::create_directories(root_ / "elsewhere" / "unlisted");
  fs::create_directories(dir_);
  // Made before make_bundle, so that the record lists "lib". A check that went through the link
  // would meet the folder "unlisted" behind it.
  fs::create_directory_symlink(root_ / "elsewhere", dir_ / "lib");
  make_bundle(dir_);
  EXPECT_TRUE(installed());
}

// Change byte `at` of the program in the folder.
void patch_program(const fs::path& dir, std::size_t at, std::string bytes) {
  std::string program = read_file(dir / "zembu");
  // Replaces as many bytes as it puts in, so the file keeps its length and later offsets stay
  // right. Callers give a length for bytes with a zero in them, as a plain literal would end
  // there.
  program.replace(at, bytes.size(), bytes);
  write_file(dir / "zembu", program, 0755);
}

TEST_F(BundleTest, OnlyAWholeBundleForThisComputerIsInstalled) {
  const std::string refused(texts::kNewBundleRefused);
  auto why = [&](const std::string& reason) { return fill(refused, {reason}); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  // The patches follow the ELF header: EI_NIDENT is 16, so the type is at 16 and the machine at
  // 18, two little-endian bytes each. 01 00 is ET_REL, an object file; b7 00 is 183, EM_AARCH64.
  // Changing only the class byte leaves the machine as it was, hence "32-bit x86-64".
  const Case cases[] = {
      {"no record", [](const fs::path& d) { fs::remove(d / kBundleRecord); },
       why(fill(texts::kRecordUnreadable, {kBundleRecord, os_error(ENOENT)}))},
      {"another version", [](const fs::path& d) { make_bundle(d, "0.1.6"); },
       why(fill(texts::kNewVersion, {"0.1.6", "0.1.5"}))},
      {"an unlisted file", [](const fs::path& d) { write_file(d / "extra", "x"); },
       why(fill(texts::kUnlistedEntry, {"extra"}))},
      {"no program",
       [](const fs::path& d) {
         // The record still lists "zembu", so the name passes as listed and the kind of entry is
         // what gets refused.
         fs::remove(d / "zembu");
         fs::create_directory(d / "zembu");
       },
       why(fill(texts::kNewProgramNotFile, {"zembu"}))},
      {"program missing", [](const fs::path& d) { fs::remove(d / "zembu"); },
       why(fill(texts::kNewProgramMissing, {"zembu", os_error(ENOENT)}))},
      {"program a link",
       [](const fs::path& d) {
         // The target is a real program of the same bundle, so only being a link can be the
         // reason.
         fs::remove(d / "zembu");
         fs::create_symlink("zembu-swap", d / "zembu");
       },
       why(fill(texts::kNewProgramNotFile, {"zembu"}))},
      {"a script", [](const fs::path& d) { write_file(d / "zembu", "#!/bin/sh\necho hi\n", 0755); },
       why(fill(texts::kNewProgramNotElf, {"zembu"}))},
      {"a short file",
       [](const fs::path& d) {
         // The right magic and nothing after it: too short for a header. The literal is split
         // because E is a hex digit and would otherwise join the \x7f escape.
         write_file(d / "zembu",
                    "\x7f"
                    "ELF",
                    0755);
       },
       why(fill(texts::kNewProgramNotElf, {"zembu"}))},
      {"not executable", [](const fs::path& d) { ::chmod((d / "zembu").c_str(), 0644); },
       why(fill(texts::kNewProgramNotExecutable, {"zembu"}))},
      {"an object file, not a program",
       [](const fs::path& d) { patch_program(d, EI_NIDENT, std::string("\x01\x00", 2)); },
       why(fill(texts::kNewProgramNotElf, {"zembu"}))},
      {"for another machine",
       [](const fs::path& d) { patch_program(d, EI_NIDENT + 2, std::string("\xb7\x00", 2)); },
       why(fill(texts::kNewProgramOtherMachine, {"zembu", "64-bit AArch64", "64-bit x86-64"}))},
      {"32-bit", [](const fs::path& d) { patch_program(d, EI_CLASS, std::string(1, ELFCLASS32)); },
       why(fill(texts::kNewProgramOtherMachine, {"zembu", "32-bit x86-64", "64-bit x86-64"}))},
      {"no swap helper",
       [](const fs::path& d) {
         fs::remove(d / "zembu-swap");
         make_bundle(d);
         // The record was written while the helper was there, so it still lists the file that is
         // now missing.
         fs::remove(d / "zembu-swap");
       },
       why(fill(texts::kNewProgramMissing, {"zembu-swap", os_error(ENOENT)}))},
  };
#if !defined(__x86_64__)
  // Returns from the test, so on other machines none of the cases runs, not even those whose text
  // names no machine.
  GTEST_SKIP() << "the machine names above are those of an x86-64 build";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    make_bundle(dir_);
    c.change(dir_);
    Result<BundleRecord> read = fresh();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST_F(BundleTest, FlushingReachesEveryKindOfEntry) {
  // A file and a folder the owner may not open, a link, a fifo: all flushed or passed over.
  write_file(dir_ / "locked/inner", "x", 0200);
  ::chmod((dir_ / "locked").c_str(), 0300);
  fs::create_symlink("nowhere", dir_ / "dangling");
  // Opening a fifo for reading waits for a writer unless O_NONBLOCK is given, so a careless flush
  // would hang here, not fail.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Both ways have to cope with the same tree.
  for (FlushWay way : {FlushWay::each_entry, FlushWay::file_system}) {
    Result<void> done = flush_tree(open_dir().get(), way);
    EXPECT_TRUE(done) << done.error().message;
  }
  Result<void> folder = flush_folder(open_dir().get());
  EXPECT_TRUE(folder) << folder.error().message;
  // A bad descriptor has to come back as a failure, not pass as nothing to flush.
  EXPECT_FALSE(flush_folder(-1));
  EXPECT_FALSE(flush_tree(-1));
  ::chmod((dir_ / "locked").c_str(), 0700);
}

// Who updates a bundle: the record's field that only the Debian package's build writes, and
// dpkg's own lists of the files of installed packages.
struct OwnerCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::optional<std::string> package_manager;  // the record's "packageManager"
  // dpkg list files: name, then lines where @P is the bundle's program and @B the bundle.
  std::vector<std::pair<std::string, std::string>> lists;
  BundleOwner expected;
};

// BundleTest is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BundleOwnerTest : public BundleTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(BundleOwnerTest, TheBundleIsLeftToThePackageManagerOnlyWhenItOwnsIt) {
  const OwnerCase& c = GetParam();
  // Starts from the good record, so the added field is the only difference.
  Json record = Json::parse(read_file(dir_ / kBundleRecord));
  if (c.package_manager) record["packageManager"] = *c.package_manager;
  write_record(dir_, record);
  // Beside the bundle, not in it, and handed to bundle_owner as the folder of dpkg's lists.
  const fs::path info = root_ / "dpkg-info";
  fs::create_directories(info);
  const std::string program = (dir_ / "zembu").string();
  for (const auto& [file, lines] : c.lists) {
    std::string text = lines;
    for (auto [token, value] : {std::pair{"@P", program}, std::pair{"@B", dir_.string()}}) {
      // Searches from the start after each replacement, so a value must not contain its own token
      // or the loop would not end. 2 is the length of both tokens: "@B\n@P\n" becomes the bundle's
      // path and then that path with "/zembu" added.
      for (std::size_t at; (at = text.find(token)) != std::string::npos;) {
        text.replace(at, 2, value);
      }
    }
    write_file(info / file, text);
  }
  EXPECT_EQ(bundle_owner(dir_, info), c.expected);
}

// Either sign is enough for PackageManager: "dpkg" in the record, or the program's path as a line
// in zembu.list or zembu:amd64.list. The line must match whole: "@Px" and " @P" both contain the
// path and still count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Owners, BundleOwnerTest,
    ::testing::Values(
        // A bundle unpacked by hand, alone or beside an installed package elsewhere.
        OwnerCase{"unpacked", std::nullopt, {}, BundleOwner::App},
        OwnerCase{"beside_a_package",
                  std::nullopt,
                  {{"zembu.list", "/.\n/opt/zembu\n/opt/zembu/zembu\n/usr/bin/zembu\n"}},
                  BundleOwner::App},
        // Installed by dpkg: the record says so and dpkg lists the program.
        OwnerCase{"installed_by_dpkg",
                  "dpkg",
                  {{"zembu.list", "/.\n@B\n@P\n/usr/bin/zembu\n"}},
                  BundleOwner::PackageManager},
        OwnerCase{
            "multiarch_list", "dpkg", {{"zembu:amd64.list", "@P\n"}}, BundleOwner::PackageManager},
        // dpkg's files are never replaced, even by a bundle whose record was rewritten.
        OwnerCase{"record_without_the_field",
                  std::nullopt,
                  {{"zembu.list", "/.\n@P\n"}},
                  BundleOwner::PackageManager},
        // A copy of the package's bundle stays the package's version.
        OwnerCase{"copy_of_the_package", "dpkg", {}, BundleOwner::PackageManager},
        // Another package's list, the bundle folder alone, or a longer path are not ours.
        OwnerCase{"other_package", std::nullopt, {{"zembu-tools.list", "@P\n"}}, BundleOwner::App},
        OwnerCase{"folder_only", std::nullopt, {{"zembu.list", "@B\n"}}, BundleOwner::App},
        OwnerCase{"longer_path", std::nullopt, {{"zembu.list", "@Px\n @P\n"}}, BundleOwner::App}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

TEST_F(BundleTest, APackageManagerThatIsNoTextMakesTheRecordInvalid) {
  Json record = Json::parse(read_file(dir_ / kBundleRecord));
  // The field may be absent, but when it is there it must be text.
  record["packageManager"] = true;
  write_record(dir_, record);
  EXPECT_FALSE(read_bundle_record(open_dir().get()));
  // The updater then fails on the record, as for any other bad record.
  EXPECT_EQ(bundle_owner(dir_, root_ / "none"), BundleOwner::App);
}

}  // namespace
}  // namespace zembu::update
