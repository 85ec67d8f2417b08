// The administrator step's report: what the swap helper printed on its standard output and
// error, and its exit status, read back into the outcome the user sees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "files.h"
#include "update/install/privileged.h"
#include "update/install/texts.h"

namespace zembu::update {
namespace {

namespace fs = std::filesystem;

TEST(ReadReportWithErrors, AHelperThatRefusesIsHeardInItsOwnWords) {
  const std::string failed(texts::kPrivilegedReplaceFailed);
  const std::string busy = "another update of /opt/zembu is under way";
  const struct {
    const char* output;
    bool zero;
    std::string errors;
    std::string result;
  } cases[] = {
      {"failed\n", false, "zembu-swap: " + busy + "\n", busy},
      {"failed\n", false, "zembu-swap: first\nzembu-swap: " + busy, busy},
      // pkexec's own words (a dismissed dialog) are not the helper's reason.
      {"", false, "Error executing command as another user: Request dismissed\n", failed},
      {"failed\n", false, "zembu-swap: \n", failed},
      {"swapped\n", true, "zembu-swap: a warning after the exchange\n", ""},
      {"failed\n/opt/Zembu (previous version)\n", false, "zembu-swap: " + busy + "\n",
       fill(texts::kPreviousAppLeftAt, {"/opt/Zembu (previous version)"})},
  };
  for (const auto& c : cases) {
    Result<void> read = read_report(c.output, c.zero, c.errors);
    EXPECT_EQ(read ? "" : read.error().message, c.result) << c.errors;
  }
}

// Through real pipes: a pkexec stand-in that prints as a refusing helper does, after more
// standard error than a pipe holds, so that reading one stream alone would never end.
TEST(RunPrivileged, ReadsTheHelpersReasonFromItsStandardError) {
  std::string pattern = (fs::temp_directory_path() / "zembu-privileged-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path script = root / "pkexec";
  test_files::write_file(
      script,
      "#!/bin/sh\n"
      "cat > /dev/null\n"
      "head -c 200000 /dev/zero | tr '\\0' x >&2\n"
      "printf '\\nzembu-swap: another update of /opt/zembu is under way\\n' >&2\n"
      "echo failed\n"
      "exit 1\n",
      0755);
  const std::vector<unsigned char> package = {'p', 'k', 'g'};
  Result<void> done =
      run_privileged({script.string(), "/opt/zembu/zembu-swap", "0.1.5", "sig"}, package);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "another update of /opt/zembu is under way");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zembu::update
