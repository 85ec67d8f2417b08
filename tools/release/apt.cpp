// The release's OpenPGP key and its APT repository: the key is imported into a GnuPG home
// of this run only, checked (Ed25519, or RSA of at least 3072 bits, able to sign, neither
// expired nor revoked), and signs the repository's Release file with SHA-512. The repository
// is kept as static files and made again whole at each release by apt-ftparchive, from every
// package in its pool, into a scratch folder that replaces the published one in one rename.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "fd.h"
#include "run.h"
#include "steps.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPoolFolder = "pool/main/z/zembu";
constexpr std::string_view kDigest = "SHA512";
// OpenPGP's public-key algorithm numbers (RFC 9580) as gpg lists them.
constexpr std::string_view kRsa = "1";
// This number means EdDSA without naming the curve, so import() checks the curve as well; 27
// stands for Ed25519 by itself.
constexpr std::string_view kEdDsaLegacy = "22";
constexpr std::string_view kEd25519 = "27";
constexpr int kMinRsaBits = 3072;

constexpr std::string_view kNotImported =
    "{}: no OpenPGP secret key could be read from it (an exported secret key, armoured or "
    "binary, as `gpg --export-secret-keys` writes it)";
constexpr std::string_view kOneKey =
    "{}: holds {} OpenPGP secret keys; give the one key that signs";
constexpr std::string_view kWeakKey =
    "{}: the OpenPGP key {} is {}; the repository is signed with Ed25519 or RSA of at least 3072 "
    "bits";
constexpr std::string_view kUnusableKey = "{}: the OpenPGP key {} is {}";

// Empty fields are kept, because gpg's listing is read by position: "a::b" gives "a", "" and "b".
// Even an empty line gives one field, so fields[0] exists for every line.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return Error{"cannot read " + path.string()};
  return text.str();
}

}  // namespace

// The source must end with an empty home: its destructor would otherwise stop the agent and delete
// the folder that the new object now owns. import() relies on this when it returns its local key.
AptKey::AptKey(AptKey&& other) noexcept
    : home_(std::move(other.home_)), fingerprint_(std::move(other.fingerprint_)) {
  other.home_.clear();
}

// The agent is stopped while its home still exists, since gpgconf finds it through that folder.
// Failures are ignored, as a destructor has nobody to report them to.
AptKey::~AptKey() {
  if (home_.empty()) return;
  // The agent gpg started for this home goes with it.
  (void)run_program({"gpgconf", "--homedir", home_.string(), "--kill", "gpg-agent"},
                    RunOptions{{}, {}, true, false});
  std::error_code ec;
  fs::remove_all(home_, ec);
}

std::vector<std::string> AptKey::gpg(std::initializer_list<std::string> args) const {
  std::vector<std::string> argv{"gpg", "--homedir", home_.string(), "--no-tty", "--quiet"};
  argv.insert(argv.end(), args);
  return argv;
}

// The home passes to `key` before anything is written into it, so every later return with an error
// also stops the agent and removes the imported secret.
Result<AptKey> AptKey::import(const fs::path& secret_key) {
  Result<ScratchFolder> home = ScratchFolder::make("zembu-gpg-");
  if (!home) return home.error();
  AptKey key;
  key.home_ = home->path();
  home->keep();  // the key removes it, with its agent
  std::error_code ec;
  fs::permissions(key.home_, fs::perms::owner_all, ec);
  // Opened only to learn whether it can be read: a missing or forbidden file is then reported with
  // the system's reason, and a failed import below means that the content is at fault.
  if (Fd fd(::open(secret_key.c_str(), O_RDONLY | O_CLOEXEC)); !fd) {
    return Error{fill("OpenPGP key {}: {}", {secret_key.string(), os_error(errno)})};
  }
  if (!run_program(key.gpg({"--batch", "--import", secret_key.string()}),
                   RunOptions{{}, {}, true, false})) {
    return Error{fill(kNotImported, {secret_key.string()})};
  }
  fs::path listing = key.home_ / "secret-keys.txt";
  if (auto listed = run_program(
          key.gpg({"--batch", "--with-colons", "--fixed-list-mode", "--list-secret-keys"}),
          RunOptions{{}, listing, false, false});
      !listed) {
    return listed.error();
  }
  Result<std::string> text = read_text(listing);
  if (!text) return text.error();
  std::vector<std::vector<std::string>> primaries;
  std::istringstream lines(*text);
  // gpg lists a fingerprint after the primary key and after each subkey, and only the primary's is
  // wanted. For the records sec, fpr A, ssb, fpr B the flag is set at sec and cleared by A, so B
  // is passed over.
  bool after_primary = false;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = split(line, ':');
    if (fields[0] == "sec") {
      primaries.push_back(fields);
      after_primary = true;
    } else if (fields[0] == "fpr" && after_primary && fields.size() > 9) {
      key.fingerprint_ = fields[9];
      after_primary = false;
    } else if (fields[0] == "ssb") {
      after_primary = false;
    }
  }
  if (primaries.empty()) return Error{fill(kNotImported, {secret_key.string()})};
  if (primaries.size() != 1) {
    return Error{fill(kOneKey, {secret_key.string(), std::to_string(primaries.size())})};
  }
  std::vector<std::string>& primary = primaries.front();
  // The record may end before the curve, its 17th field; padding with empty strings makes every
  // index below valid. It has to come before the references are taken, as a resize can move the
  // strings.
  primary.resize(std::max<std::size_t>(primary.size(), 17));
  const std::string& validity = primary[1];
  const std::string& algorithm = primary[3];
  const std::string& curve = primary[16];
  const std::string& capabilities = primary[11];
  const std::string shown = key.fingerprint_;
  if (algorithm == kRsa) {
    // A size that is not a number becomes 0 and is refused with the weak ones; 3072 itself passes.
    int bits = std::atoi(primary[2].c_str());
    if (bits < kMinRsaBits) {
      return Error{fill(kWeakKey, {secret_key.string(), shown, "RSA of " + primary[2] + " bits"})};
    }
  } else if (!((algorithm == kEdDsaLegacy && curve == "ed25519") || algorithm == kEd25519)) {
    return Error{
        fill(kWeakKey, {secret_key.string(), shown,
                        "of algorithm " + algorithm + (curve.empty() ? "" : " " + curve)})};
  }
  if (validity == "e") return Error{fill(kUnusableKey, {secret_key.string(), shown, "expired"})};
  if (validity == "r") return Error{fill(kUnusableKey, {secret_key.string(), shown, "revoked"})};
  if (capabilities.find('S') == std::string::npos) {
    return Error{fill(kUnusableKey, {secret_key.string(), shown, "not able to sign"})};
  }
  // export_public() and sign_release() name the key by its fingerprint, so a key without one is of
  // no use to them.
  if (key.fingerprint_.empty()) return Error{secret_key.string() + ": no fingerprint listed"};
  return key;
}

// Written without armour, the binary form that gpgv reads as a keyring.
Result<void> AptKey::export_public(const fs::path& keyring) const {
  return run_program(gpg({"--batch", "--export", fingerprint_}),
                     RunOptions{{}, keyring, false, false});
}

Result<void> AptKey::sign_release(const fs::path& folder) const {
  const std::string release = (folder / "Release").string();
  if (auto signed_ = run_program(
          gpg({"--yes", "--digest-algo", std::string(kDigest), "--local-user", fingerprint_ + "!",
               "--clearsign", "--output", (folder / "InRelease").string(), release}));
      !signed_) {
    return signed_;
  }
  return run_program(
      gpg({"--yes", "--digest-algo", std::string(kDigest), "--local-user", fingerprint_ + "!",
           "--armor", "--detach-sign", "--output", (folder / "Release.gpg").string(), release}));
}

std::string pool_path(std::string_view deb) {
  return std::string(kPoolFolder) + "/" + std::string(deb);
}

// Builds the whole next repository beside the published one and gives it to the caller, who makes
// it live with commit_repository(). Until then the published folder keeps its lists and packages,
// and an error drops only the scratch folder.
Result<ScratchFolder> stage_repository(const fs::path& published, const fs::path& deb,
                                       std::string_view name, const AptKey& key,
                                       const fs::path& keyring) {
  std::error_code ec;
  // The path is made absolute so that a plain "apt" still has a parent. Staging in that parent
  // keeps both folders on one file system, which the final rename requires.
  fs::path parent = fs::absolute(published, ec).parent_path();
  Result<ScratchFolder> staged = ScratchFolder::make(".apt.partial-", parent);
  if (!staged) return staged.error();
  const fs::path root = staged->path();
  // This folder becomes the published one, and the pass over permissions at the end visits only
  // what lies inside it, so its own mode is set here.
  fs::permissions(root, static_cast<fs::perms>(0755), ec);
  const fs::path pool = root / kPoolFolder;
  fs::create_directories(pool, ec);
  if (ec) return Error{pool.string() + ": " + ec.message()};

  // The packages published before, linked (or copied) as they are, and the new one.
  std::set<std::string> architectures;
  auto add_architecture = [&](const std::string& file) {
    // zembu_VERSION_ARCH.deb
    std::size_t end = file.rfind(".deb");
    // In zembu_1.2.0_amd64.deb the last "_" is at 11 and ".deb" at 17, which leaves the 5
    // characters from 12: "amd64". A name without this shape adds no architecture.
    std::size_t start = file.rfind('_');
    if (end != std::string::npos && start != std::string::npos && start < end) {
      architectures.insert(file.substr(start + 1, end - start - 1));
    }
  };
  const fs::path old_pool = published / kPoolFolder;
  if (fs::exists(old_pool, ec)) {
    for (fs::directory_iterator it(old_pool, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (!file.ends_with(".deb") || !it->is_regular_file()) continue;
      if (file == name) {
        return Error{
            fill("{} already exists: a published package is never replaced; publish a "
                 "new version",
                 {it->path().string()})};
      }
      fs::create_hard_link(it->path(), pool / file, ec);
      // The copy serves where a hard link cannot be made. It also sets `ec` anew, so a link that
      // failed does not end the loop once the copy has worked.
      if (ec) fs::copy_file(it->path(), pool / file, ec);
      if (ec) return Error{fill("{}: {}", {it->path().string(), ec.message()})};
      add_architecture(file);
    }
    // The loop stops on an error as well as at the end of the folder; without this check a pool
    // read halfway would be released with packages missing.
    if (ec) return Error{old_pool.string() + ": " + ec.message()};
  }
  fs::copy_file(deb, pool / name, ec);
  if (ec) return Error{fill("{}: {}", {deb.string(), ec.message()})};
  fs::permissions(pool / name, static_cast<fs::perms>(0644), ec);
  add_architecture(std::string(name));

  // The package lists, each architecture's, then the Release file that names their digests.
  const fs::path dist = root / "dists" / kAptSuite;
  std::string arch_list;
  for (const std::string& arch : architectures) {
    const fs::path folder = dist / kAptComponent / ("binary-" + arch);
    fs::create_directories(folder, ec);
    if (ec) return Error{folder.string() + ": " + ec.message()};
    // Run from the root with a relative path, so that the list names packages as pool/main/...,
    // which apt resolves against the repository's address.
    if (auto listed = run_program({"apt-ftparchive", "--arch", arch, "packages", "pool/main"},
                                  RunOptions{root, folder / "Packages", false, false});
        !listed) {
      return listed.error();
    }
    // With -n gzip stores neither name nor time, so the same list always packs to the same bytes.
    if (auto packed = run_program({"gzip", "-9nc", (folder / "Packages").string()},
                                  RunOptions{{}, folder / "Packages.gz", false, false});
        !packed) {
      return packed.error();
    }
    arch_list += (arch_list.empty() ? "" : " ") + arch;
  }
  auto option = [](std::string_view name, std::string_view value) {
    return "-oAPT::FTPArchive::Release::" + std::string(name) + "=" + std::string(value);
  };
  // Written outside `dist`, because apt-ftparchive scans that folder for files to digest and would
  // otherwise meet its own unfinished output there. It moves in once complete, and is signed only
  // after that.
  const fs::path release = root / "Release.new";
  if (auto made =
          run_program({"apt-ftparchive", option("Origin", "Zembu"), option("Label", "Zembu"),
                       option("Suite", kAptSuite), option("Codename", kAptSuite),
                       option("Components", kAptComponent), option("Architectures", arch_list),
                       option("Description", "Zembu desktop"), option("MD5", "false"),
                       option("SHA1", "false"), "release", "dists/" + std::string(kAptSuite)},
                      RunOptions{root, release, false, false});
      !made) {
    return made.error();
  }
  fs::rename(release, dist / "Release", ec);
  if (ec) return Error{fill("{}: {}", {(dist / "Release").string(), ec.message()})};
  if (auto signed_ = key.sign_release(dist); !signed_) return signed_.error();
  // Checked as apt checks it: by the keyring the package installs.
  for (std::vector<std::string> check :
       {std::vector<std::string>{"gpgv", "--quiet", "--keyring", keyring.string(),
                                 (dist / "InRelease").string()},
        std::vector<std::string>{"gpgv", "--quiet", "--keyring", keyring.string(),
                                 (dist / "Release.gpg").string(), (dist / "Release").string()}}) {
    // Both forms are tried, as a client may fetch either. A keyring that does not match the
    // signing key stops the release here, before anything is published.
    if (auto verified = run_program(check, RunOptions{{}, {}, true, true}); !verified) {
      return Error{"the repository's signature does not verify with its keyring (gpgv " +
                   verified.error().message + ")"};
    }
  }
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    bool folder = it->is_directory();
    fs::permissions(it->path(), static_cast<fs::perms>(folder ? 0755 : 0644), ec);
  }
  return staged;
}

// Puts the staged repository in place in one step, so that a reader finds the old one or the new
// one, never a mixture. If the rename fails, `staged` still owns the new folder and the published
// one is as it was.
Result<void> commit_repository(ScratchFolder& staged, const fs::path& published) {
  std::error_code ec;
  if (fs::exists(published, ec)) {
    // The scratch folder then holds what was published, and goes with it.
    if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, published.c_str(),
                    RENAME_EXCHANGE) != 0) {
      return Error{fill("{}: {}", {published.string(), os_error(errno)})};
    }
    return {};
  }
  // Nothing was published a moment ago; the flag makes the rename fail, not overwrite, if
  // something has appeared there since.
  if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, published.c_str(), RENAME_NOREPLACE) !=
      0) {
    return Error{fill("{}: {}", {published.string(), os_error(errno)})};
  }
  // The scratch path is now the published folder, so `staged` must give up its claim to remove it.
  // After an exchange it keeps that claim, which is how the old repository gets deleted.
  staged.keep();
  return {};
}

}  // namespace zembu::release
