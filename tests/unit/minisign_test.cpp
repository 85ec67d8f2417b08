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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/signature.h"
#include "update/verify/utc_time.h"

// Drives the external minisign program to make keys and signatures in one temporary folder, then
// passes the resulting texts to the verifier and compares its exact error message. A single lazily
// built Workspace is shared by the signature tests, so a key pair name such as "a" means the same
// keys throughout a run. Signature and key texts are usually edited line by line before check or
// check_trusted wraps them in base64 and calls verify_package. Accepted cases appear as
// "(passed)", which lets acceptance and refusal share one string comparison. The last test covers
// the time parser and formatter without minisign.
extern char** environ;

namespace zembu::update {
namespace {

namespace fs = std::filesystem;

// These texts are compared in full, so rewording a message in the verifier means changing it here
// too. The distinction between them matters: a test expecting one refusal fails if the input is
// turned down for another reason.
const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kVerificationFailed = "The signature verification failed";
const std::string kOtherKey =
    "The signature was created with a different key than the one provided";
const std::string kMissingVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Both versions are inserted exactly as given, without trimming or dropping a leading "v":
// mismatch("v0.2.0-beta", "0.2.0") keeps the "v" in the expected message.
std::string mismatch(const std::string& signed_for, const std::string& announced) {
  return "The update was signed for version " + signed_for +
         " but the update endpoint announced version " + announced +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

// Binary mode keeps line ends as they are on disk, which matters because the verifier is strict
// about them. A file that cannot be opened yields an empty string, not an error.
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
  // The spawn call takes pointers to writable, null-terminated strings, so the arguments are
  // copied first and argv points into those copies. The copies must stay unchanged and alive until
  // the call returns, and the closing null pointer marks the end of the list.
  std::vector<char*> argv;
  std::string program = "minisign";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input at /dev/null, a prompt from minisign reads end of file and cannot leave
  // the test run waiting for a person.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up on PATH. The result is an error number, with 0 for success, and it
  // does not go through errno; if the spawn fails there is no child to wait for.
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal has no exit code, so WIFEXITED has to be tested before WEXITSTATUS
  // is read; such an end counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A temporary folder with two minisign key pairs and a package, removed at the end.
class Workspace {
 public:
  Workspace() {
    // mkdtemp replaces the six X characters inside the buffer it is given, so the pattern must be
    // a writable string, and it holds the real folder name afterwards. On failure dir_ stays
    // empty, which the destructor checks.
    std::string pattern = (fs::temp_directory_path() / "zembu-minisign-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    std::string bytes;
    // The content is a fixed formula, so the package is the same on each run. The largest product,
    // 299999 * 7919, is about 2.38 billion and fits in 32 unsigned bits; the cast then keeps the
    // low eight bits of the shifted value.
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
    package_.assign(bytes.begin(), bytes.end());
    // The file on disk and package_ must hold the same bytes: minisign signs the file, while the
    // verifier is given the memory copy.
    write_file(dir_ / "zembu.tar.gz", bytes);
    write_file(dir_ / "empty.tar.gz", "");
  }
  ~Workspace() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor must not let an
    // exception out. The empty check skips the removal when no folder was created.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // A copy would remove the same folder a second time, and could do so while the other object
  // still needs it.
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const fs::path& dir() const { return dir_; }
  // The span points into package_ and stays valid as long as the Workspace does.
  std::span<const unsigned char> package() const { return package_; }

  // The text of the public key file of key pair `name`, made on first use.
  std::string public_key(const std::string& name) {
    // Generating a pair once per name keeps the cached public key in step with the secret key file
    // that sign uses. A second generation would leave earlier signatures without their matching
    // key.
    if (!keys_.count(name)) {
      fs::path pub = dir_ / (name + ".pub");
      fs::path sec = dir_ / (name + ".key");
      // "-W" makes a key without a password, so neither this call nor later signing has to ask for
      // one.
      EXPECT_TRUE(run_minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()}));
      keys_[name] = read_file(pub);
    }
    return keys_[name];
  }

  // The text of a signature file of `file` by key pair `name`.
  std::string sign(const std::string& name, bool legacy, const std::string& trusted_comment,
                   const std::string& file = "zembu.tar.gz") {
    // Called for its side effect: the secret key file must exist before minisign can sign with it.
    // The returned text is not needed here.
    public_key(name);
    // Successive signatures overwrite this one file. That works because the text is read back
    // before returning, so callers hold their own copy.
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
    // "-l" selects the legacy algorithm, which signs the file's bytes directly; without it
    // minisign signs a BLAKE2b hash of them.
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(run_minisign(args));
    return read_file(sig);
  }

 private:
  // Empty when the temporary folder could not be created.
  fs::path dir_;
  std::vector<unsigned char> package_;
  // Public key file texts by key pair name; the secret keys stay on disk beside them.
  std::map<std::string, std::string> keys_;
};

Workspace& workspace() {
  // Built on first use and destroyed at normal program exit, so tests that never ask for it do not
  // create the folder, and those that do share its keys.
  static Workspace instance;
  return instance;
}

// Trusted comment fields are separated by tabs. This one names neither a version nor an expiry, so
// tests append or prepend such fields when they need them. The word "hashed" is plain text here
// and is used with legacy signatures as well.
const std::string kComment = "timestamp:1700000000\tfile:zembu.tar.gz\thashed";

Result<void> check(const std::string& key_text, const std::string& signature_text,
                   std::string_view version = "0.2.0", bool require_signed_version = false,
                   std::span<const unsigned char> package = workspace().package()) {
  // verify_package expects the complete key and signature files wrapped in a further layer of
  // base64, on top of the base64 lines inside them. Adding that layer here lets tests edit the
  // plain minisign text.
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
  // A final line end does not produce an extra empty line: "a\nb\n" and "a\nb" both give {"a",
  // "b"}, while "a\n\n" gives {"a", ""}. Since join_lines ends every line with "\n", a round trip
  // adds a missing final line end.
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
  // Decoding, editing and encoding again keeps the line valid base64, so a refusal comes from the
  // changed bytes and not from the decoder. The line index counts from 0 and must exist in the
  // text.
  std::vector<std::string> lines = lines_of(text);
  Result<std::string> bytes = base64::decode(lines[line]);
  EXPECT_TRUE(bytes.ok());
  edit(*bytes);
  lines[line] = base64::encode(*bytes);
  return join_lines(lines);
}

// ---- Signatures made by minisign -----------------------------------------------------------

struct Signed {
  // Becomes the end of the generated test's name, so it must be unique in the list and use only
  // letters, digits and underscores.
  const char* name;
  bool legacy;
  std::string trusted_comment;
  std::string version;  // as the endpoint announced it
  bool require_signed_version;
  std::string error;  // empty: accepted
};

class SignedPackage : public testing::TestWithParam<Signed> {};

// The signature is made fresh from the case's comment and is genuine, so the expected refusals
// come from the trusted comment's fields and not from the cryptography.
TEST_P(SignedPackage, IsCheckedWithTheVersionItNames) {
  const Signed& c = GetParam();
  std::string signature = workspace().sign("a", c.legacy, c.trusted_comment);
  Result<void> result =
      check(workspace().public_key("a"), signature, c.version, c.require_signed_version);
  EXPECT_EQ(error_of(result), c.error.empty() ? "(passed)" : c.error);
}

// A named version is compared even when none is required: "version:0.2.1" against "0.2.0" fails
// with the flag off. Leading "v" letters are ignored, so "v0.2.0" matches "vv0.2.0", but build
// metadata counts and "+b1" differs from "+b2". Text that is not a semantic version passes when it
// is identical, as "nightly" does. The value runs from directly after the colon, so a blank there
// makes it different.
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
        // Two version fields are refused, whichever is announced.
        Signed{"version_twice", false, "version:0.2.0\tversion:0.2.1", "0.2.1", false,
               "The update signature's trusted comment names the field version twice"}),
    [](const testing::TestParamInfo<Signed>& info) { return info.param.name; });

TEST(Minisign, VerifiesAnEmptyPackage) {
  // The empty braces passed to check below are an empty span, which must verify under both
  // algorithms like any other content.
  for (bool legacy : {false, true}) {
    std::string signature = workspace().sign("a", legacy, kComment, "empty.tar.gz");
    EXPECT_EQ(error_of(check(workspace().public_key("a"), signature, "0.2.0", false, {})),
              "(passed)")
        << (legacy ? "legacy" : "prehashed");
  }
}

// ---- Signatures that do not match ------------------------------------------------------------

TEST(Minisign, RefusesASignatureByAnotherKey) {
  // A differing key id gives its own message, separate from the one for a signature that fails
  // under the right id.
  std::string signature = workspace().sign("a", false, kComment);
  EXPECT_EQ(error_of(check(workspace().public_key("b"), signature)), kOtherKey);
}

TEST(Minisign, RefusesAnotherKeyThatClaimsTheSameKeyId) {
  // Key b's bytes under key a's id: the id matches, the key does not.
  std::string a = workspace().public_key("a");
  std::string b = workspace().public_key("b");
  // A decoded public key line holds two algorithm bytes, then the eight-byte key id, then the
  // 32-byte key. The id therefore starts at offset 2, and replacing those eight bytes leaves the
  // key itself untouched.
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
  // For 300000 bytes these offsets are 0, 150000 and 299999, so a check that skipped the start,
  // middle or end of the package would be noticed.
  for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
    for (bool legacy : {false, true}) {
      std::string signature = workspace().sign("a", legacy, kComment);
      std::vector<unsigned char> tampered = package;
      // Flips the lowest bit, the smallest change that leaves the length alone.
      tampered[at] ^= 0x01;
      EXPECT_EQ(error_of(check(workspace().public_key("a"), signature, "0.2.0", false, tampered)),
                kVerificationFailed)
          << "byte " << at << (legacy ? " legacy" : " prehashed");
      // Drops the last byte with the rest intact, so a difference in length alone must be refused.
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
  // With the field gone and no version required, the version check would have nothing to object
  // to, so this refusal too rests on the global signature.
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
  // The opposite switch: a signature over the raw bytes is now checked against the hash, and must
  // fail as well.
  EXPECT_EQ(error_of(check(key, edit_line_bytes(legacy, 1, [](std::string& b) { b[1] = 'D'; }))),
            kVerificationFailed);
  // Public keys are always "Ed".
  std::string key_claims_prehashed = edit_line_bytes(key, 1, [](std::string& b) { b[1] = 'D'; });
  EXPECT_EQ(error_of(check(key_claims_prehashed, prehashed)), "Unexpected signature algorithm");
}

// ---- Malformed texts --------------------------------------------------------------------------

struct Malformed {
  const char* name;
  // Receives an intact signature text and returns the version to be checked.
  std::function<std::string(const std::string&)> edit;
  std::string error;  // empty: still accepted
};

std::string drop_last_line(const std::string& text) {
  // On a signature text this removes the global signature and leaves three lines. The text must
  // have at least one line, as pop_back on an empty vector is undefined.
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
  // "a\nb" becomes "a\r\nb"; a carriage return already in the text would be kept as it is.
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class MalformedSignature : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedSignature, IsRefused) {
  // Starts from a signature that would pass, so the edit is the sole cause of a refusal.
  std::string signature = workspace().sign("a", false, kComment);
  std::string edited = GetParam().edit(signature);
  EXPECT_EQ(error_of(check(workspace().public_key("a"), edited)),
            GetParam().error.empty() ? "(passed)" : GetParam().error);
}

// Exactly one deviation is tolerated, a missing final line end. Carriage returns, additional
// lines, even blank ones, and trailing blanks are refused, and so are missing comment prefixes.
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
                    // Overwrites the ninth character and keeps the length, so the text fails for
                    // its alphabet and not for its size.
                    return replace_line(
                        t, 1, lines_of(t)[1].substr(0, 8) + "*" + lines_of(t)[1].substr(9));
                  },
                  kInvalidEncoding},
        Malformed{"unpadded_base64",
                  [](const std::string& t) {
                    // The 74-byte signature encodes to 100 characters ending in one "=". Cutting
                    // there leaves 99, which tests that padding is mandatory.
                    std::string line = lines_of(t)[1];
                    return replace_line(t, 1, line.substr(0, line.find('=')));
                  },
                  kInvalidEncoding},
        Malformed{"blank_after_base64",
                  [](const std::string& t) { return replace_line(t, 3, lines_of(t)[3] + " "); },
                  kInvalidEncoding},
        Malformed{"signature_one_byte_short",
                  [](const std::string& t) {
                    // Leaves valid base64 of 73 bytes, so the decoder succeeds and the size check
                    // has to refuse it.
                    return edit_line_bytes(t, 1, [](std::string& b) { b.pop_back(); });
                  },
                  kInvalidEncoding},
        Malformed{"global_signature_one_byte_long",
                  [](const std::string& t) {
                    // Appends one zero byte, giving 65 bytes where 64 are expected; an excess byte
                    // must not be ignored.
                    return edit_line_bytes(t, 3, [](std::string& b) { b += '\0'; });
                  },
                  kInvalidEncoding}),
    [](const testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(Minisign, RefusesMalformedPublicKeys) {
  std::string key = workspace().public_key("a");
  std::string signature = workspace().sign("a", false, kComment);
  // The signature stays valid throughout, so the key text alone causes the refusal. In "bad
  // base64" three characters take the place of the first four, which shortens the 56-character
  // line to 55, no longer a multiple of 4.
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
  // The added line end also makes the length wrong, yet the expected error is about the symbol: a
  // bad symbol is reported ahead of a bad length. The offset is the size of the original text
  // because counting starts at 0.
  EXPECT_EQ(error_of(verify_package(key + "\n", signature, package, "0.2.0", false)),
            "Invalid base64 symbol (byte 10) at offset " + std::to_string(key.size()) + ".");
  // Removing one character leaves valid symbols but a length one short of a multiple of 4, so the
  // length error is the one reported.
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
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The base64 around them is valid, so decoding
  // succeeds and the refusal comes at the step that reads the result as text.
  std::string not_utf8 = base64::encode("untrusted comment: \xff\xfe\n");
  // The message quotes the base64 argument as it was passed in. It says "signature" for a bad
  // public key too, so both checks below share this helper.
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

// ---- Several trusted keys, and signatures that expire ----------------------------------------

// The signature check as the app runs it: against every trusted key, at time `now`.
Result<void> check_trusted(const std::vector<std::string>& key_texts,
                           const std::string& signature_text, UnixTime now = 1700000000,
                           std::string_view version = "0.2.0") {
  // Owns the encoded keys that the string views below refer to. The views are made after the loop
  // because a growing vector may move its strings, which would leave earlier views dangling.
  std::vector<std::string> encoded;
  for (const std::string& text : key_texts) encoded.push_back(base64::encode(text));
  std::vector<std::string_view> keys(encoded.begin(), encoded.end());
  // A signed version is required here, so signatures meant to pass must name it, as
  // "version:0.2.0" does for the default version.
  return verify_package(keys, base64::encode(signature_text), workspace().package(), version, true,
                        now);
}

TEST(Minisign, AcceptsASignatureByAnyTrustedKey) {
  // During a rotation the app trusts the old key "a" and the new key "b".
  struct Case {
    const char* name;
    std::vector<std::string> trusted;
    std::string error;  // empty: accepted
  };
  std::string a = workspace().public_key("a");
  std::string b = workspace().public_key("b");
  std::string c = workspace().public_key("c");
  // An empty list gives the same error as a list without the signing key. In the last case "RWQ="
  // is valid base64 but decodes to just the two bytes "Ed", with no id or key after them; it is
  // refused although the key before it matches.
  const Case cases[] = {
      {"only_the_signing_key", {a}, ""},
      {"signing_key_first", {a, b}, ""},
      {"signing_key_last", {b, c, a}, ""},
      {"none_of_them", {b, c}, kOtherKey},
      {"no_key_at_all", {}, kOtherKey},
      // A key that cannot be read is a broken configuration, wherever it is in the list.
      {"unreadable_key_after_it", {a, "untrusted comment: x\nRWQ=\n"}, kInvalidEncoding},
  };
  for (bool legacy : {false, true}) {
    std::string signature = workspace().sign("a", legacy, "version:0.2.0");
    for (const Case& c : cases) {
      EXPECT_EQ(error_of(check_trusted(c.trusted, signature)),
                c.error.empty() ? "(passed)" : c.error)
          << c.name << (legacy ? " legacy" : " prehashed");
    }
  }
}

TEST(Minisign, AnotherTrustedKeyDoesNotHelpAForgedSignature) {
  // Key b's bytes under key a's id, trusted beside the real key b: the signature by a names
  // a's id, so only the forged key is tried, and it fails.
  std::string a = workspace().public_key("a");
  std::string b = workspace().public_key("b");
  std::string a_id = base64::decode(lines_of(a)[1])->substr(2, minisign::kKeyIdSize);
  std::string forged =
      edit_line_bytes(b, 1, [&](std::string& bytes) { bytes.replace(2, 8, a_id); });
  std::string signature = workspace().sign("a", false, "version:0.2.0");
  EXPECT_EQ(error_of(check_trusted({b, forged}, signature)), kVerificationFailed);
}

TEST(Minisign, RefusesASignatureThatHasExpired) {
  const UnixTime now = 1800000000;  // 2027-01-15T08:00:00Z
  // The expiry is quoted as written in the comment, offset included, and is not converted to UTC.
  auto expired = [](const std::string& at) {
    return "The update signature expired at " + at +
           ": a mirror may be serving a superseded release. Publish a newer release, or "
           "re-sign and re-publish this one.";
  };
  auto unreadable = [](const std::string& text) {
    return "The update signature names an expiry time that is not an RFC 3339 time: " + text;
  };
  struct Case {
    const char* name;
    std::string comment;
    std::string error;  // empty: accepted
  };
  // An expiry takes effect at its own second: with the clock at 08:00:00, an expiry of 08:00:00 is
  // refused and 08:00:01 is accepted. Spaces are harmless inside another field's value but refused
  // in front of a field name that the check knows. 2027 is not a leap year, so its February 29 is
  // unreadable rather than moved to March 1.
  const Case cases[] = {
      {"no_expiry", "version:0.2.0\tfile:zembu.tar.gz", ""},
      {"later", "version:0.2.0\tfile:zembu.tar.gz\texpires:2027-03-01T00:00:00Z", ""},
      {"one_second_later", "version:0.2.0\texpires:2027-01-15T08:00:01Z", ""},
      {"at_that_second", "version:0.2.0\texpires:2027-01-15T08:00:00Z",
       expired("2027-01-15T08:00:00Z")},
      {"earlier", "version:0.2.0\texpires:2026-12-01T00:00:00Z", expired("2026-12-01T00:00:00Z")},
      // Offsets count: 09:00 at +02:00 is 07:00 UTC.
      {"earlier_by_its_offset", "version:0.2.0\texpires:2027-01-15T09:00:00+02:00",
       expired("2027-01-15T09:00:00+02:00")},
      // A field is written once, in lower case, after a tab: readers that took the first, the
      // last or only the exact name would disagree, and one would never see it expire.
      {"expires_twice", "version:0.2.0\texpires:2020-01-01T00:00:00Z\texpires:2030-01-01T00:00:00Z",
       "The update signature's trusted comment names the field expires twice"},
      {"expires_miscased", "version:0.2.0\tExpires:2020-01-01T00:00:00Z",
       "The update signature's trusted comment names the field expires in another case: "
       "Expires"},
      {"separated_by_a_space", "version:0.2.0 expires:2020-01-01T00:00:00Z",
       "The update signature's trusted comment separates a field with a space, not a tab: "
       "version:0.2.0 expires:2020-01-01T00:00:00Z"},
      {"a_space_before_a_field", "version:0.2.0\t expires:2020-01-01T00:00:00Z",
       "The update signature's trusted comment separates a field with a space, not a tab: "
       " expires:2020-01-01T00:00:00Z"},
      {"a_space_in_another_text", "version:0.2.0\tnote:built on a Friday", ""},
      {"not_a_time", "version:0.2.0\texpires:soon", unreadable("soon")},
      {"date_only", "version:0.2.0\texpires:2027-03-01", unreadable("2027-03-01")},
      {"no_such_day", "version:0.2.0\texpires:2027-02-29T00:00:00Z",
       unreadable("2027-02-29T00:00:00Z")},
      {"empty", "version:0.2.0\texpires:", unreadable("")},
      // The version is checked first.
      {"expired_and_other_version", "version:0.2.1\texpires:2020-01-01T00:00:00Z",
       mismatch("0.2.1", "0.2.0")},
  };
  std::string key = workspace().public_key("a");
  for (const Case& c : cases) {
    // minisign signs each comment as given, malformed fields included, so the global signature
    // holds and the field rules decide the result.
    std::string signature = workspace().sign("a", false, c.comment);
    EXPECT_EQ(error_of(check_trusted({key}, signature, now)),
              c.error.empty() ? "(passed)" : c.error)
        << c.name;
  }
}

TEST(Minisign, RefusesAnExpiryAddedAfterSigning) {
  // Only a verified trusted comment is read: an expiry edited in breaks the global signature.
  std::string key = workspace().public_key("a");
  std::vector<std::string> lines = lines_of(workspace().sign("a", false, "version:0.2.0"));
  // The added date lies far after the default time, so expiry itself could not be the reason for
  // the refusal.
  lines[2] += "\texpires:2099-01-01T00:00:00Z";
  EXPECT_EQ(error_of(check_trusted({key}, join_lines(lines))), kVerificationFailed);
}

TEST(UtcTime, ReadsAndWritesRfc3339Times) {
  struct Case {
    std::string text;
    // Seconds since 1970-01-01T00:00:00Z, or nullopt when the text must be refused.
    std::optional<UnixTime> time;
  };
  // Fractions of a second are dropped, lower-case "t" and "z" are accepted, and times before 1970
  // are negative. An offset is subtracted: 01:30:00+01:30 on March 1 is midnight UTC, 1709251200.
  // Refused are a missing zone, a blank for the "T", an offset without a colon, a point without
  // digits, trailing text and a two-digit year.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-03-01T00:00:00Z", 1803859200},
      {"2024-02-29T23:59:59z", 1709251199},
      {"2024-02-29t23:59:59.999Z", 1709251199},
      {"2024-03-01T01:30:00+01:30", 1709251200},
      {"2024-02-29T23:00:00-01:00", 1709251200},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second: the last second of its minute
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {"24-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_utc_time(c.text), c.time) << c.text;
  }
  // 253402300799 is 9999-12-31T23:59:59Z, the last second with a four-digit year, and -86401 falls
  // on 1969-12-30, which checks that negative times round down to the right day.
  for (UnixTime time : {UnixTime{0}, UnixTime{1709251199}, UnixTime{1803859200},
                        UnixTime{253402300799}, UnixTime{-86401}}) {
    EXPECT_EQ(parse_utc_time(format_utc_time(time)), time) << format_utc_time(time);
  }
  // Pins the written form itself, since a round trip would also succeed with another spelling that
  // the parser accepts.
  EXPECT_EQ(format_utc_time(1803859200), "2027-03-01T00:00:00Z");
}

}  // namespace
}  // namespace zembu::update
