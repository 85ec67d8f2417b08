// The subcommands of zembu-release, one file each. Each takes the arguments after its own
// name and returns the process's exit status: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <span>
#include <string_view>

namespace zembu::release {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

int check(std::span<const std::string_view> args);
int pack(std::span<const std::string_view> args);
int sign(std::span<const std::string_view> args);
int manifest(std::span<const std::string_view> args);
int publish(std::span<const std::string_view> args);
int deb(std::span<const std::string_view> args);

// The usage lines of the release subcommands (after "zembu-release "). --config names the
// configuration of the app being released (default: the one built into this tool).
inline constexpr std::string_view kPackUsage =
    "pack BUNDLE_DIR OUT.tar.gz [--version V] [--force] [--config FILE]";
inline constexpr std::string_view kSignUsage =
    "sign PACKAGE --secret-key FILE --version V [--expires DAYS] [--config FILE]";
inline constexpr std::string_view kManifestUsage =
    "manifest --version V --url URL --signature-file SIG --out latest.json [--notes TEXT]\n"
    "      [--pub-date RFC3339] [--allow-http] [--config FILE]";
inline constexpr std::string_view kPublishUsage =
    "publish BUNDLE_DIR --version V --base-url URL --secret-key FILE --out DIR [--notes TEXT]\n"
    "      [--allow-http] [--expires DAYS] [--against-live [--cafile FILE]] [--config FILE]\n"
    "      (writes zembu-V-PLATFORM.tar.gz, its .sig and latest.json into DIR, made when\n"
    "      missing; V must be the bundle's own version and newer than DIR's latest.json, and\n"
    "      with --against-live newer than what the app's update endpoint serves; a version\n"
    "      whose package is already in DIR is refused, never replaced; an http base URL only\n"
    "      with --allow-http, for apps configured to accept plain http; the signature must be\n"
    "      by a key the app trusts, and with --expires it expires after DAYS days)\n"
    "      [--apt-key FILE [--apt-keyring KEYRING] [--maintainer \"NAME <ADDRESS>\"]]\n"
    "      (with --apt-key, an exported OpenPGP secret key, also the Debian package of the same\n"
    "      bundle into DIR/apt/, the APT repository signed by that key; see deb. The package\n"
    "      ships the key's public part as the repository's keyring, or KEYRING (for a change\n"
    "      of key: the old and the new public keys), which must verify the signature)";
inline constexpr std::string_view kDebUsage =
    "deb BUNDLE_DIR --version V --base-url URL --apt-key FILE --out DIR\n"
    "      [--maintainer \"NAME <ADDRESS>\"] [--notes TEXT] [--allow-http] [--config FILE]\n"
    "      (writes DIR/zembu_DEBIAN-VERSION_ARCH.deb, whose APT source names URL/apt, signed by\n"
    "      FILE's key; the maintainer defaults to DEBFULLNAME <DEBEMAIL>)";

}  // namespace zembu::release
