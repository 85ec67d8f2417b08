// The steps of a release, one file each: pack the bundle, sign the package, write the
// manifest. The subcommands run them alone; publish runs all three.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "base/result.h"
#include "output_file.h"
#include "run.h"
#include "update/check/manifest.h"
#include "update/install/bundle.h"
#include "update/verify/utc_time.h"

namespace zembu::release {

#if defined(__x86_64__)
#define ZEMBU_RELEASE_ARCH "x86_64"
#elif defined(__aarch64__)
#define ZEMBU_RELEASE_ARCH "aarch64"
#else
#error "unknown architecture: name it for the platform key"
#endif

// The platform key of the packages this build makes: target, then architecture.
inline constexpr std::string_view kPlatformKey = "linux-" ZEMBU_RELEASE_ARCH;
// The top-level folder of a package; the app drops it when it extracts the package.
inline constexpr std::string_view kPackageTopFolder = "zembu";
inline constexpr std::string_view kSignatureSuffix = ".sig";
// The APT repository's one suite and component: the Debian package's source names them, and
// the repository is laid out under them.
inline constexpr std::string_view kAptSuite = "stable";
inline constexpr std::string_view kAptComponent = "main";

// "zembu-0.1.5-linux-x86_64.tar.gz"
std::string package_name(std::string_view version);

// bundle_check.cpp. A bundle folder that every app would install, and that holds nothing
// that must not ship: its record (zembu-bundle.json) names `identifier` and lists all it
// holds, `zembu` is a program for this machine beside `zembu-swap`, the record names
// `version` when one is given, no link leads out of the folder and no file holds a minisign
// secret key (its comment line or its key line, anywhere in the file). Yields the record;
// fails with one line saying what is wrong.
Result<update::BundleRecord> check_bundle(const std::filesystem::path& bundle,
                                          std::string_view identifier,
                                          std::optional<std::string_view> version);

// debug_info.cpp. The bytes of .debug_* sections in the ELF file `file` (0 for a stripped
// program or a file that is no ELF file of this machine's byte order).
std::uint64_t debug_info_size(const std::filesystem::path& file);
// Writes a "warning: " line on standard error for each program of the bundle folder that
// carries debug information; `record` is the bundle's, as check_bundle read it.
void warn_about_debug_info(const std::filesystem::path& bundle, const update::BundleRecord& record);

// pack.cpp. The modification time every entry gets: SOURCE_DATE_EPOCH when set, else 0.
Result<std::int64_t> package_mtime();
// Refuses an output folder inside the bundle (a package there would pack its own partial
// self), before anything is made.
Result<void> check_out_of_bundle(const std::filesystem::path& bundle,
                                 const std::filesystem::path& out_folder);
// Writes the bundle folder as a reproducible gzip tar: one top-level folder, entries sorted
// by path, owner and group 0 without names, every time `mtime`, folders 0755 and files 0755
// when any execute bit is set, else 0644, whatever the umask the bundle was made with;
// regular files, folders and symbolic links only. A package larger than the apps download
// (1 GiB) is refused. Yields the package under its temporary name, for the caller to commit.
Result<OutputFile> write_package(const std::filesystem::path& bundle,
                                 const std::filesystem::path& out, std::int64_t mtime);

// package_check.cpp. The package file `package` (published as `shown`) as every app takes
// it: extracted by the app's own extraction into a scratch folder, then checked as the app
// checks a new bundle (its record names `identifier` and `version`, ...) and the libraries of
// its programs. Fails with one line saying why every app would refuse it.
Result<void> check_package(const std::filesystem::path& package, const std::filesystem::path& shown,
                           std::string_view identifier, std::string_view version);

// sign.cpp. The text of a signature file, read whole up to a little over the largest a
// minisign signature can be (a longer file is then refused by the signature check).
Result<std::string> read_signature_file(const std::filesystem::path& path);
// Fails when the secret key file cannot be read.
Result<void> check_secret_key(const std::filesystem::path& secret_key);
// The expiry time of a signature made now that lasts `days` (--expires); none without.
Result<std::optional<update::UnixTime>> expiry_of(std::optional<std::string_view> days);
struct SignInput {
  std::filesystem::path package;    // the file signed (it may be under a temporary name)
  std::string name;                 // the package's published name, for the trusted comment
  std::filesystem::path signature;  // where the signature goes
  std::filesystem::path secret_key;
  std::string version;
  std::optional<update::UnixTime> expires;
};
// Signs the package with the minisign program, the trusted comment
// "version:V<TAB>file:NAME" (and "<TAB>expires:TIME"), into a temporary file beside
// `signature`; then checks the signature as the app does, against the keys it trusts. Yields
// the signature under its temporary name, for the caller to commit.
Result<OutputFile> sign_package(const SignInput& input, const App& app);

// manifest.cpp
struct ManifestInput {
  std::string version;
  std::string url;  // the package's absolute URL
  std::filesystem::path signature_file;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339; none: now
  bool allow_http = false;
};
// The release that the manifest of the folder (or, for publish --against-live, the update
// endpoint) announces: the new one must be newer, or the same release for another platform,
// whose manifest then gains this platform's entry.
struct Announced {
  std::string where;  // the manifest's file or the endpoint, for messages
  update::Manifest manifest;
};
// The manifest at `path`, when there is one.
Result<std::optional<Announced>> read_announced(const std::filesystem::path& path);
// Whether `version` may follow what `announced` announces: newer, or equal and without this
// platform's entry. The message says why not.
Result<void> check_follows(const Announced& announced, std::string_view version);
// Checks the signature (a minisign signature by a key the app trusts, signed for this version
// and not expired) and the URL (https unless allow_http), and yields the manifest's text in
// the platform shape with this build's platform key, beside `base`'s other platforms when it
// announces the same version.
Result<std::string> manifest_text(const ManifestInput& input, const App& app,
                                  const std::optional<Announced>& base);
// The package URL: the base URL, then exactly one '/', then the package name. An http base
// URL only when `allow_http`.
Result<std::string> package_url(std::string_view base, std::string_view name, bool allow_http);

// deb.cpp. The Debian version of a release version: the pre-release's hyphen becomes "~",
// so that 0.1.5-beta.1 (0.1.5~beta.1) sorts before 0.1.5, and a later hyphen a ".".
std::string debian_version(std::string_view version);
// "zembu_0.1.5~beta.1_amd64.deb", and the Debian architecture of this build.
std::string deb_name(std::string_view version);
std::string deb_arch();
// The package's maintainer: `given` (--maintainer), else DEBFULLNAME <DEBEMAIL>.
Result<std::string> maintainer_of(std::optional<std::string_view> given);
// The repository's URL that the package's source names: BASE/apt.
Result<std::string> apt_source_url(std::string_view base, bool allow_http);
struct DebInput {
  std::filesystem::path bundle;
  std::string version;            // the release's
  std::string source_url;         // the APT repository's, for the package's source
  std::filesystem::path keyring;  // the repository's public key, as a binary keyring
  std::string maintainer;
  std::optional<std::string> notes;
  std::int64_t mtime = 0;  // SOURCE_DATE_EPOCH, or 0
};
// Builds the Debian package of the (checked) bundle under a temporary name beside `out`,
// for the caller to commit.
Result<OutputFile> build_deb(const DebInput& input, const App& app,
                             const std::filesystem::path& out);

// apt.cpp. The release's OpenPGP key, imported into a GnuPG home of its own that goes with
// it: Ed25519 or RSA of at least 3072 bits, able to sign, neither expired nor revoked.
class AptKey {
 public:
  static Result<AptKey> import(const std::filesystem::path& secret_key);
  AptKey(AptKey&& other) noexcept;
  AptKey(const AptKey&) = delete;
  AptKey& operator=(const AptKey&) = delete;
  AptKey& operator=(AptKey&&) = delete;
  ~AptKey();
  const std::string& fingerprint() const { return fingerprint_; }
  // The public key, as the binary keyring apt's Signed-By names.
  Result<void> export_public(const std::filesystem::path& keyring) const;
  // Signs FOLDER/Release into InRelease and Release.gpg, with SHA-512.
  Result<void> sign_release(const std::filesystem::path& folder) const;

 private:
  AptKey() = default;
  std::vector<std::string> gpg(std::initializer_list<std::string> args) const;
  std::filesystem::path home_;
  std::string fingerprint_;
};
// The package's path in the repository: "pool/main/z/zembu/NAME".
std::string pool_path(std::string_view deb);
// The APT repository `published` (apt/ of the output folder, or none yet) with the package
// `deb` added to its pool as `name`, made whole in a scratch folder beside it: every
// package of the pool listed in dists/stable/main/binary-ARCH/Packages(.gz), the Release
// file (SHA-256 and SHA-512 digests) signed by `key` into InRelease and Release.gpg, and
// the signatures checked with `keyring`. A package already in the pool is never replaced.
Result<ScratchFolder> stage_repository(const std::filesystem::path& published,
                                       const std::filesystem::path& deb, std::string_view name,
                                       const AptKey& key, const std::filesystem::path& keyring);
// Puts the staged repository in place of `published` in one rename; the scratch folder then
// holds what was there before (and a second call puts it back).
Result<void> commit_repository(ScratchFolder& staged, const std::filesystem::path& published);

}  // namespace zembu::release
