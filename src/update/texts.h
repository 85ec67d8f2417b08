// Every fixed text of the updater, defined once. "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The one line the update task writes when an update fails.
inline constexpr std::string_view kCouldNotUpdate = "Could not update Zembu: {}";
// The administrator-rights step could not run on the main thread: the event loop has ended.
inline constexpr std::string_view kApplicationEnded = "the application has ended";

// The updater block of the configuration, checked when the updater service is registered.
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidType = "invalid type for `{}`: expected {}";

// Obtaining the updater.
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoBundlePath =
    "Failed to determine updater package extract path.";

// The check: the answers of the endpoints and the release manifest.
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kBadBody = "error decoding response body: {}";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kUrlNotSet =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";
inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: {}";
inline constexpr std::string_view kInvalidVersion = "invalid value for `version`: {}: {}";
inline constexpr std::string_view kInvalidUrl = "invalid value for `{}`: {}";
inline constexpr std::string_view kNoFallbackPlatform =
    "None of the fallback platforms `{}` were found in the response `platforms` object";

// The download.
inline constexpr std::string_view kDownloadStatus = "`Download request failed with status: {}`";

}  // namespace zembu::update::texts

// Installing a verified package over the app bundle.
namespace zembu::update::texts {

inline constexpr std::string_view kNoWorkLocation =
    "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kPrivilegedReplaceFailed =
    "Failed to move the new app into place";
inline constexpr std::string_view kPreviousAppLeftAt =
    "failed to install the update and to restore the previous app, which was left at {}";
// Entries of the package that are refused before anything is replaced.
inline constexpr std::string_view kEntryOutsideFolder =
    "the update package has an entry outside its folder: {}";
inline constexpr std::string_view kLinkOutsideFolder =
    "the update package has a link that leads outside its folder: {}";
inline constexpr std::string_view kUnsupportedEntry =
    "the update package has an entry of an unsupported type: {}";

// ---- The HTTP client (http.cpp). Its own texts; every one names the URL. ----
// A request that got no usable answer: "{}" the URL, then the cause.
inline constexpr std::string_view kRequestFailed = "error sending request for url ({}): {}";
// The body of the final answer could not be read whole: "{}" the URL, then the cause.
inline constexpr std::string_view kBodyReadFailed = "error reading response body for url ({}): {}";
// Causes, filled into one of the two texts above.
inline constexpr std::string_view kTooManyRedirects = "too many redirects (more than {})";
inline constexpr std::string_view kBodyOverLimit = "the body is larger than the limit of {} bytes";
inline constexpr std::string_view kBodyAnnouncedOverLimit =
    "the announced Content-Length {} is larger than the limit of {} bytes";
inline constexpr std::string_view kCaFileUnreadable = "could not read the CA file {}: {}";
// ---- End of the HTTP client's texts. ----

}  // namespace zembu::update::texts

// ---- Versions, base64, minisign and the signature check -------------------------------------
namespace zembu::update::texts {

// Reading a semantic version. The first {} names the part being read ("major version number",
// "pre-release identifier", ...).
inline constexpr std::string_view kVersionEmpty = "empty text, expected a semantic version";
inline constexpr std::string_view kVersionUnexpectedEnd =
    "unexpected end of text while reading the {}";
inline constexpr std::string_view kVersionUnexpectedCharacter = "unexpected character {} in the {}";
inline constexpr std::string_view kVersionUnexpectedAfter = "unexpected character {} after the {}";
inline constexpr std::string_view kVersionLeadingZero = "invalid leading zero in the {}";
inline constexpr std::string_view kVersionTooLarge = "the {} does not fit in 64 bits";
inline constexpr std::string_view kVersionEmptyIdentifier = "empty {}";

// Strict base64 (RFC 4648 alphabet, padding required).
inline constexpr std::string_view kBase64InvalidSymbol =
    "Invalid base64 symbol (byte {}) at offset {}.";
inline constexpr std::string_view kBase64InvalidPadding = "Invalid base64 padding.";
inline constexpr std::string_view kBase64InvalidLength =
    "Invalid base64 input length: it must be a multiple of 4.";
inline constexpr std::string_view kBase64TrailingBits =
    "Invalid base64 symbol (byte {}) at offset {}: its unused bits are not zero.";

// Minisign keys and signatures.
inline constexpr std::string_view kMinisignInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kMinisignKeyIdMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

// The public key or the signature decoded from base64 is not UTF-8 text: the first sentence
// ({} is the base64 text), a blank, then the second.
inline constexpr std::string_view kSignatureNotDecodable =
    "The signature {} could not be decoded, please check if it is a valid base64 string.";
inline constexpr std::string_view kSignatureSigFileHint =
    "The signature contents should be the contents of the `.sig` file generated by the packaging "
    "tool.";

// The version named in the trusted comment.
inline constexpr std::string_view kSignedVersionMismatch =
    "The update was signed for version {} but the update endpoint announced version {}. The "
    "endpoint response may have been tampered with to force installing a different release.";
inline constexpr std::string_view kSignedVersionMissing =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

}  // namespace zembu::update::texts
