// The package signature check against keys and signatures made by the real minisign tool:
// both signature algorithms, every way a signature can fail to match, malformed texts, and the
// version named in the trusted comment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/signature.h"

extern char** environ;

namespace zembu::update {
namespace {

namespace fs = std::filesystem;

const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kVerificationFailed = "The signature verification failed";
const std::string kOtherKey =
    "The signature was created with a different key than the one provided";
const std::string kMissingVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

std::string mismatch(const std::string& signed_for, const std::string& announced) {
  return "The update was signed for version " + signed_for +
         " but the update endpoint announced version " + announced +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs minisign with `args` (no shell), its output discarded; true when it exits with 0.
bool run_minisign(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "minisign";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A temporary folder with two minisign key pairs and a package, removed at the end.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "zembu-minisign-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    std::string bytes;
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
    package_.assign(bytes.begin(), bytes.end());
    write_file(dir_ / "zembu.tar.gz", bytes);
    write_file(dir_ / "empty.tar.gz", "");
  }
  ~Workspace() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& dir() const { return dir_; }
  std::span<const unsigned char> package() const { return package_; }

  // The text of the public key file of key pair `name`, made on first use.
  std::string public_key(const std::string& name) {
    if (!keys_.count(name)) {
      fs::path pub = dir_ / (name + ".pub");
      fs::path sec = dir_ / (name + ".key");
      EXPECT_TRUE(run_minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()}));
      keys_[name] = read_file(pub);
    }
    return keys_[name];
  }

  // The text of a signature file of `file` by key pair `name`.
  std::string sign(const std::string& name, bool legacy, const std::string& trusted_comment,
                   const std::string& file = "zembu.tar.gz") {
    public_key(name);
    fs::path sig = dir_ / "out.minisig";
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     (dir_ / (name + ".key")).string(),
                                     "-m",
                                     (dir_ / file).string(),
                                     "-x",
                                     sig.string(),
                                     "-t",
                                     trusted_comment};
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(run_minisign(args));
    return read_file(sig);
  }

 private:
  fs::path dir_;
  std::vector<unsigned char> package_;
  std::map<std::string, std::string> keys_;
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

const std::string kComment = "timestamp:1700000000\tfile:zembu.tar.gz\thashed";

Result<void> check(const std::string& key_text, const std::string& signature_text,
                   std::string_view version = "0.2.0", bool require_signed_version = false,
                   std::span<const unsigned char> package = workspace().package()) {
  return verify_package(base64::encode(key_text), base64::encode(signature_text), package, version,
                        require_signed_version);
}

std::string error_of(const Result<void>& result) {
  return result.ok() ? "(passed)" : result.error().message;
}

// The lines of a file text, and back.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `text` with the bytes of its base64 line `line` changed by `edit`.
std::string edit_line_bytes(const std::string& text, std::size_t line,
                            const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines = lines_of(text);
  Result<std::string> bytes = base64::decode(lines[line]);
  EXPECT_TRUE(bytes.ok());
  edit(*bytes);
  lines[line] = base64::encode(*bytes);
  return join_lines(lines);
}

// ---- Signatures made by minisign -----------------------------------------------------------

struct Signed {
  const char* name;
  bool legacy;
  std::string trusted_comment;
  std::string version;  // as the endpoint announced it
  bool require_signed_version;
  std::string error;  // empty: accepted
};

class SignedPackage : public testing::TestWithParam<Signed> {};

TEST_P(SignedPackage, IsCheckedWithTheVersionItNames) {
  const Signed& c = GetParam();
  std::string signature = workspace().sign("a", c.legacy, c.trusted_comment);
  Result<void> result =
      check(workspace().public_key("a"), signature, c.version, c.require_signed_version);
  EXPECT_EQ(error_of(result), c.error.empty() ? "(passed)" : c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Minisign, SignedPackage,
    testing::Values(
        // Both algorithms, no version named.
        Signed{"prehashed", false, kComment, "0.2.0", false, ""},
        Signed{"legacy", true, kComment, "0.2.0", false, ""},
        Signed{"no_version_required", false, kComment, "0.2.0", true, kMissingVersion},
        Signed{"legacy_no_version_required", true, kComment, "0.2.0", true, kMissingVersion},
        Signed{"empty_comment", false, "", "0.2.0", true, kMissingVersion},
        // A field that only contains "version:" does not count.
        Signed{"version_not_at_field_start", false, "timestamp:1\tfile:version:0.2.0", "0.2.0",
               true, kMissingVersion},
        // The version field, equal.
        Signed{"same_version", false, kComment + "\tversion:0.2.0", "0.2.0", true, ""},
        Signed{"same_version_legacy", true, "version:0.2.0\t" + kComment, "0.2.0", true, ""},
        Signed{"v_prefixes", false, "version:v0.2.0", "vv0.2.0", false, ""},
        Signed{"same_build", false, "version:0.2.0-rc.1+b5", "0.2.0-rc.1+b5", false, ""},
        Signed{"same_text_not_semver", false, "version:nightly", "nightly", true, ""},
        // The version field, different.
        Signed{"other_version", false, kComment + "\tversion:0.2.1", "0.2.0", false,
               mismatch("0.2.1", "0.2.0")},
        Signed{"other_build", false, "version:0.2.0+b1", "0.2.0+b2", false,
               mismatch("0.2.0+b1", "0.2.0+b2")},
        Signed{"build_missing", false, "version:0.2.0", "0.2.0+b1", false,
               mismatch("0.2.0", "0.2.0+b1")},
        Signed{"pre_release_missing", false, "version:v0.2.0-beta", "0.2.0", false,
               mismatch("v0.2.0-beta", "0.2.0")},
        Signed{"not_semver", false, "version:nightly", "0.2.0", false,
               mismatch("nightly", "0.2.0")},
        Signed{"blank_after_colon", false, "version: 0.2.0", "0.2.0", false,
               mismatch(" 0.2.0", "0.2.0")},
        Signed{"empty_version", false, "version:", "0.2.0", false, mismatch("", "0.2.0")},
        Signed{"first_field_decides", false, "version:0.2.0\tversion:0.2.1", "0.2.1", false,
               mismatch("0.2.0", "0.2.1")}),
    [](const testing::TestParamInfo<Signed>& info) { return info.param.name; });

TEST(Minisign, VerifiesAnEmptyPackage) {
  for (bool legacy : {false, true}) {
    std::string signature = workspace().sign("a", legacy, kComment, "empty.tar.gz");
    EXPECT_EQ(error_of(check(workspace().public_key("a"), signature, "0.2.0", false, {})),
              "(passed)")
        << (legacy ? "legacy" : "prehashed");
  }
}

// ---- Signatures that do not match ------------------------------------------------------------

TEST(Minisign, RefusesASignatureByAnotherKey) {
  std::string signature = workspace().sign("a", false, kComment);
  EXPECT_EQ(error_of(check(workspace().public_key("b"), signature)), kOtherKey);
}

TEST(Minisign, RefusesAnotherKeyThatClaimsTheSameKeyId) {
  // Key b's bytes under key a's id: the id matches, the key does not.
  std::string a = workspace().public_key("a");
  std::string b = workspace().public_key("b");
  std::string a_id = base64::decode(lines_of(a)[1])->substr(2, minisign::kKeyIdSize);
  std::string forged =
      edit_line_bytes(b, 1, [&](std::string& bytes) { bytes.replace(2, 8, a_id); });
  for (bool legacy : {false, true}) {
    std::string signature = workspace().sign("a", legacy, kComment);
    EXPECT_EQ(error_of(check(forged, signature)), kVerificationFailed);
  }
}

TEST(Minisign, RefusesATamperedPackage) {
  std::vector<unsigned char> package(workspace().package().begin(), workspace().package().end());
  for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
    for (bool legacy : {false, true}) {
      std::string signature = workspace().sign("a", legacy, kComment);
      std::vector<unsigned char> tampered = package;
      tampered[at] ^= 0x01;
      EXPECT_EQ(error_of(check(workspace().public_key("a"), signature, "0.2.0", false, tampered)),
                kVerificationFailed)
          << "byte " << at << (legacy ? " legacy" : " prehashed");
      std::vector<unsigned char> shorter(package.begin(), package.end() - 1);
      EXPECT_EQ(error_of(check(workspace().public_key("a"), signature, "0.2.0", false, shorter)),
                kVerificationFailed);
    }
  }
}

TEST(Minisign, RefusesATamperedTrustedComment) {
  std::string key = workspace().public_key("a");
  std::string signature = workspace().sign("a", false, kComment + "\tversion:0.2.0");
  std::vector<std::string> lines = lines_of(signature);
  // The announced version changed in both places: only the global signature can tell.
  lines[2] = "trusted comment: " + kComment + "\tversion:0.3.0";
  EXPECT_EQ(error_of(check(key, join_lines(lines), "0.3.0")), kVerificationFailed);
  lines[2] = "trusted comment: " + kComment;  // version field removed
  EXPECT_EQ(error_of(check(key, join_lines(lines), "0.3.0")), kVerificationFailed);
}

TEST(Minisign, RefusesEditedSignatureBytes) {
  std::string key = workspace().public_key("a");
  std::string prehashed = workspace().sign("a", false, kComment);
  struct Edit {
    const char* name;
    std::size_t line;
    std::function<void(std::string&)> edit;
    std::string error;
  };
  const Edit edits[] = {
      {"signature bit", 1, [](std::string& b) { b[20] ^= 0x01; }, kVerificationFailed},
      {"global signature bit", 3, [](std::string& b) { b[5] ^= 0x01; }, kVerificationFailed},
      {"prehashed claimed legacy", 1, [](std::string& b) { b[1] = 'd'; }, kVerificationFailed},
      {"unknown algorithm", 1, [](std::string& b) { b[1] = 'X'; },
       "This signature algorithm is not supported by this implementation"},
      {"key id", 1, [](std::string& b) { b[9] ^= 0x01; }, kOtherKey},
  };
  for (const Edit& e : edits) {
    EXPECT_EQ(error_of(check(key, edit_line_bytes(prehashed, e.line, e.edit))), e.error) << e.name;
  }
  std::string legacy = workspace().sign("a", true, kComment);
  EXPECT_EQ(error_of(check(key, edit_line_bytes(legacy, 1, [](std::string& b) { b[1] = 'D'; }))),
            kVerificationFailed);
  // Public keys are always "Ed".
  std::string key_claims_prehashed = edit_line_bytes(key, 1, [](std::string& b) { b[1] = 'D'; });
  EXPECT_EQ(error_of(check(key_claims_prehashed, prehashed)), "Unexpected signature algorithm");
}

// ---- Malformed texts --------------------------------------------------------------------------

struct Malformed {
  const char* name;
  std::function<std::string(const std::string&)> edit;
  std::string error;  // empty: still accepted
};

std::string drop_last_line(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  lines.pop_back();
  return join_lines(lines);
}

std::string replace_line(const std::string& text, std::size_t line, const std::string& with) {
  std::vector<std::string> lines = lines_of(text);
  lines[line] = with;
  return join_lines(lines);
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class MalformedSignature : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedSignature, IsRefused) {
  std::string signature = workspace().sign("a", false, kComment);
  std::string edited = GetParam().edit(signature);
  EXPECT_EQ(error_of(check(workspace().public_key("a"), edited)),
            GetParam().error.empty() ? "(passed)" : GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedSignature,
    testing::Values(
        Malformed{"without_final_line_end",
                  [](const std::string& t) { return t.substr(0, t.size() - 1); }, ""},
        Malformed{"truncated", drop_last_line, kInvalidEncoding},
        Malformed{"cut_mid_line", [](const std::string& t) { return t.substr(0, t.size() / 2); },
                  kInvalidEncoding},
        Malformed{"empty", [](const std::string&) { return std::string(); }, kInvalidEncoding},
        Malformed{"crlf", crlf, kInvalidEncoding},
        Malformed{"cr_before_last_line_end",
                  [](const std::string& t) { return t.substr(0, t.size() - 1) + "\r\n"; },
                  kInvalidEncoding},
        Malformed{"extra_line", [](const std::string& t) { return t + "extra\n"; },
                  kInvalidEncoding},
        Malformed{"blank_line_at_end", [](const std::string& t) { return t + "\n"; },
                  kInvalidEncoding},
        Malformed{
            "no_untrusted_prefix",
            [](const std::string& t) { return replace_line(t, 0, "signature from minisign"); },
            kInvalidEncoding},
        Malformed{"no_trusted_prefix",
                  [](const std::string& t) { return replace_line(t, 2, kComment); },
                  kInvalidEncoding},
        Malformed{"bad_base64",
                  [](const std::string& t) {
                    return replace_line(
                        t, 1, lines_of(t)[1].substr(0, 8) + "*" + lines_of(t)[1].substr(9));
                  },
                  kInvalidEncoding},
        Malformed{"unpadded_base64",
                  [](const std::string& t) {
                    std::string line = lines_of(t)[1];
                    return replace_line(t, 1, line.substr(0, line.find('=')));
                  },
                  kInvalidEncoding},
        Malformed{"blank_after_base64",
                  [](const std::string& t) { return replace_line(t, 3, lines_of(t)[3] + " "); },
                  kInvalidEncoding},
        Malformed{"signature_one_byte_short",
                  [](const std::string& t) {
                    return edit_line_bytes(t, 1, [](std::string& b) { b.pop_back(); });
                  },
                  kInvalidEncoding},
        Malformed{"global_signature_one_byte_long",
                  [](const std::string& t) {
                    return edit_line_bytes(t, 3, [](std::string& b) { b += '\0'; });
                  },
                  kInvalidEncoding}),
    [](const testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(Minisign, RefusesMalformedPublicKeys) {
  std::string key = workspace().public_key("a");
  std::string signature = workspace().sign("a", false, kComment);
  const std::pair<const char*, std::string> keys[] = {
      {"only the base64 line", lines_of(key)[1] + "\n"},
      {"crlf", crlf(key)},
      {"extra line", key + "extra\n"},
      {"no comment prefix", replace_line(key, 0, "minisign public key")},
      {"key one byte long", edit_line_bytes(key, 1, [](std::string& b) { b += 'x'; })},
      {"key one byte short", edit_line_bytes(key, 1, [](std::string& b) { b.pop_back(); })},
      {"bad base64", replace_line(key, 1, "RWS" + lines_of(key)[1].substr(4))},
  };
  for (const auto& [name, text] : keys) {
    EXPECT_EQ(error_of(check(text, signature)), kInvalidEncoding) << name;
  }
}

// ---- The base64 around the key and the signature ----------------------------------------------

TEST(Minisign, ReportsTheBase64DecodersErrorForTheOuterText) {
  std::string key = base64::encode(workspace().public_key("a"));
  std::string signature = base64::encode(workspace().sign("a", false, kComment));
  std::span<const unsigned char> package = workspace().package();
  EXPECT_EQ(error_of(verify_package(key + "\n", signature, package, "0.2.0", false)),
            "Invalid base64 symbol (byte 10) at offset " + std::to_string(key.size()) + ".");
  EXPECT_EQ(error_of(verify_package(key, signature.substr(1), package, "0.2.0", false)),
            "Invalid base64 input length: it must be a multiple of 4.");
  // The raw minisign text instead of its base64.
  EXPECT_EQ(error_of(verify_package(key, workspace().sign("a", false, kComment), package, "0.2.0",
                                    false)),
            "Invalid base64 symbol (byte 32) at offset 9.");
}

TEST(Minisign, RefusesTextThatIsNotUtf8) {
  std::string key = base64::encode(workspace().public_key("a"));
  std::string signature = base64::encode(workspace().sign("a", false, kComment));
  std::string not_utf8 = base64::encode("untrusted comment: \xff\xfe\n");
  auto expected = [](const std::string& text) {
    return "The signature " + text +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "contents should be the contents of the `.sig` file generated by the packaging tool.";
  };
  std::span<const unsigned char> package = workspace().package();
  EXPECT_EQ(error_of(verify_package(not_utf8, signature, package, "0.2.0", false)),
            expected(not_utf8));
  EXPECT_EQ(error_of(verify_package(key, not_utf8, package, "0.2.0", false)), expected(not_utf8));
}

}  // namespace
}  // namespace zembu::update
