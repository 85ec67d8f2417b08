// zembu-release sign: a package's signature, made by the minisign program and then checked
// as every app will check it, against the keys the app trusts.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "fd.h"
#include "release_version.h"
#include "run.h"
#include "steps.h"
#include "update/verify/base64.h"
#include "update/verify/signature.h"
#include "update/verify/texts.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMinisign = "minisign";
constexpr std::string_view kFileField = "file:";
constexpr char kFieldSeparator = '\t';
// Where read_signature_file stops. The size is tested after each block of up to 4096 bytes, so the
// text can reach 16384 + 4096 = 20480 bytes.
constexpr std::size_t kMaxSignatureSize = 16 * 1024;
constexpr update::UnixTime kSecondsPerDay = 86400;
// Bounds the product in expiry_of: 36500 * 86400 = 3153600000 seconds at most.
constexpr long kMaxExpiryDays = 36500;

constexpr std::string_view kUntrustedKey =
    "{}: the app {} does not trust the key that made this signature ({}); every app would "
    "refuse the release. Sign with a key named in its updater's pubkey or pubkeys";
constexpr std::string_view kDoesNotVerify =
    "{}: the new signature does not pass the app's own check: {}";

// The bytes are taken as unsigned because a signed char of 0x80 or more is negative and would pass
// for a control character, which would refuse UTF-8 names.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A file mapped into memory, read-only, unmapped when it goes.
class Mapped {
 public:
  // Maps the whole file at the size fstat gives. The mapping does not need the descriptor once
  // made, so `fd` may go at return. The file must not shrink while mapped: touching a page past
  // its new end raises SIGBUS.
  static Result<Mapped> open(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    }
    Mapped mapped;
    mapped.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file becomes an object without a mapping, and
    // bytes() gives an empty span.
    if (mapped.size_ == 0) return mapped;
    void* data = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    // Set only after mmap succeeded, so the destructor never unmaps MAP_FAILED.
    mapped.data_ = data;
    return mapped;
  }
  // Clearing the source's pointer leaves one owner to unmap. Its size stays behind, which is why
  // bytes() looks at the pointer before using the size.
  Mapped(Mapped&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  Mapped& operator=(Mapped&&) = delete;
  ~Mapped() {
    if (data_) ::munmap(data_, size_);
  }
  std::span<const unsigned char> bytes() const {
    return {static_cast<const unsigned char*>(data_), data_ ? size_ : 0};
  }

 private:
  Mapped() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Joins the fields without escaping them: a tab inside `name` would start a new field, so
// sign_package refuses such names before it calls this. Without `expires` the comment ends after
// the file name.
std::string trusted_comment(std::string_view version, std::string_view name,
                            std::optional<update::UnixTime> expires) {
  std::string comment = std::string(update::kVersionField) + std::string(version) +
                        kFieldSeparator + std::string(kFileField) + std::string(name);
  if (expires) {
    comment += kFieldSeparator;
    comment += update::kExpiresField;
    comment += update::format_utc_time(*expires);
  }
  return comment;
}

// Reads the package at `package` but names `shown` in the signature errors, since the package may
// still have a temporary name. The signature file's whole text is base64-encoded first, the form
// verify_package is given here.
Result<void> check_signature(const fs::path& package, std::string_view signature_text,
                             const fs::path& shown, std::string_view version, const App& app) {
  Result<Mapped> bytes = Mapped::open(package);
  if (!bytes) return bytes.error();
  std::vector<std::string_view> keys = app.trusted_keys();
  Result<void> verified = update::verify_package(keys, update::base64::encode(signature_text),
                                                 bytes->bytes(), version, true, update::now());
  if (verified) return {};
  const std::string& why = verified.error().message;
  // The two failures are told apart by the message text alone, so this must stay equal to the text
  // the verifier returns for a key mismatch.
  if (why == update::texts::kMinisignKeyIdMismatch) {
    return Error{fill(kUntrustedKey, {shown.string(), app.identifier, why})};
  }
  return Error{fill(kDoesNotVerify, {shown.string(), why})};
}

}  // namespace

Result<std::string> read_signature_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Stops without an error; the cut text goes back to the caller like a complete one.
    if (text.size() > kMaxSignatureSize) break;
  }
  return text;
}

// Opens the file and drops it without reading, so a wrong path is reported before minisign runs.
// Whether the content is a key is left to minisign.
Result<void> check_secret_key(const fs::path& secret_key) {
  Fd fd(::open(secret_key.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{fill("secret key {}: {}", {secret_key.string(), os_error(errno)})};
  return {};
}

// No option yields an empty optional, which is success and not an error. A given text must be a
// number to its last character: "30" passes, while "30d", "+30", "0", "36501" and an empty text
// fail.
Result<std::optional<update::UnixTime>> expiry_of(std::optional<std::string_view> days) {
  if (!days) return std::optional<update::UnixTime>();
  long count = 0;
  auto [end, ec] = std::from_chars(days->data(), days->data() + days->size(), count);
  if (ec != std::errc{} || end != days->data() + days->size() || count < 1 ||
      count > kMaxExpiryDays) {
    return Error{fill("--expires {}: not a number of days from 1 to {}",
                      {*days, std::to_string(kMaxExpiryDays)})};
  }
  // "30" adds 30 * 86400 = 2592000 seconds to the current time.
  return std::optional<update::UnixTime>(update::now() + count * kSecondsPerDay);
}

// Cheap checks come first, so bad input fails before an output file is made or minisign runs. The
// signature is then read back from disk and verified, and only one that passes reaches the caller,
// still uncommitted.
Result<OutputFile> sign_package(const SignInput& input, const App& app) {
  if (!is_release_version(input.version)) return Error{fill(kNotAVersion, {input.version})};
  // The trusted comment is one line of tab-separated fields.
  if (has_control_character(input.name)) {
    return Error{input.name + ": a package name with control characters cannot be signed"};
  }
  // Opened only to show that the package can be read; minisign and check_signature each open it
  // again by path.
  Fd file(::open(input.package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Error{fill("{}: {}", {input.package.string(), os_error(errno)})};
  if (auto readable = check_secret_key(input.secret_key); !readable) return readable.error();
  Result<OutputFile> signature = OutputFile::create(input.signature);
  if (!signature) return signature.error();
  // minisign writes the temporary file by its name (the same file, truncated).
  if (auto made = run_program({kMinisign, "-S", "-s", input.secret_key.string(), "-m",
                               input.package.string(), "-x", signature->temporary().string(), "-t",
                               trusted_comment(input.version, input.name, input.expires)});
      !made) {
    return made.error();
  }
  Result<std::string> text = read_signature_file(signature->temporary());
  if (!text) return text.error();
  if (auto checked = check_signature(input.package, *text, input.signature, input.version, app);
      !checked) {
    return checked.error();
  }
  return signature;
}

// Mistakes in the arguments end in bad_usage with the usage text, later failures in failed. The
// version is tested here as well as in sign_package so that a bad one counts as a usage mistake.
int sign(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(
      args, 1, {{"secret-key", true}, {"version", true}, {"expires", false}, {"config", false}});
  if (!parsed) return bad_usage(parsed.error().message, kSignUsage);
  std::string_view version = parsed->get("version");
  if (!is_release_version(version)) return bad_usage(fill(kNotAVersion, {version}), kSignUsage);
  Result<std::optional<update::UnixTime>> expires = expiry_of(parsed->find("expires"));
  if (!expires) return bad_usage(expires.error().message, kSignUsage);
  Result<App> app = read_app(parsed->find("config"));
  if (!app) return failed(app.error().message);
  fs::path package(parsed->positional[0]);
  // The values follow the field order of SignInput. For "out/a.tar.gz" the signed name is
  // "a.tar.gz" and the signature goes to "out/a.tar.gz.sig".
  SignInput input{package,
                  package.filename().string(),
                  package.string() + std::string(kSignatureSuffix),
                  fs::path(parsed->get("secret-key")),
                  std::string(version),
                  *expires};
  Result<OutputFile> signature = sign_package(input, *app);
  if (!signature) return failed(signature.error().message);
  // Reached only once the signature has verified, so a failed run does not commit a signature over
  // an earlier one.
  if (auto committed = signature->commit(Replace::Allowed); !committed) {
    return failed(committed.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
