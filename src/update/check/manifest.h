// The release manifest an update endpoint answers with: read from the response body,
// checked, and turned into a record. Reading happens in two steps because their failures
// are handled differently: a body that is not JSON ends the check at once, a JSON value
// that is not a manifest only makes the check ask the next endpoint.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/verify/version.h"

namespace zembu::update {

// A package for one platform: where to download it and its signature text.
struct PlatformEntry {
  std::string url;  // an absolute URL, in normal form
  std::string signature;
};

struct Manifest {
  Version version;  // leading v's removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  // The platform shape: packages by platform key ("linux-x86_64-app", ...).
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // The flat shape: one package for every platform (set when `platforms` is absent).
  std::optional<PlatformEntry> package;
};

// A response body read as JSON, with a note of the first key that an object gave twice.
struct Json {
  nlohmann::json value;
  std::optional<std::string> duplicate_key;
};

// Objects and arrays nested deeper than this are refused: a manifest nests three deep, and
// a body of nothing but "[" would otherwise cost memory for every level.
inline constexpr int kMaxDepth = 64;
// So are bodies of more values than this (every object, array, key and scalar counts): a
// release manifest has a few dozen, and each value read costs memory several times its text,
// so a body of many tiny values would otherwise cost some twenty times its size.
inline constexpr std::size_t kMaxValues = 4096;

// Reads the body as JSON. Fails with "error decoding response body: ..." when it is not,
// when it nests deeper than `kMaxDepth`, and when it holds more than `kMaxValues` values.
Result<Json> read_json(std::string_view body);

// Checks the JSON value against the manifest's rules: `version` (or `name`, not both),
// `notes`, `pub_date`, `platforms`, and the flat shape's `url` and `signature`; other keys
// are ignored, and a key given twice is refused.
Result<Manifest> read_manifest(const Json& json);

// Whether `text` is an RFC 3339 date and time ("2026-12-16T18:00:00Z").
bool is_rfc3339(std::string_view text);

}  // namespace zembu::update
