/*
 * Turns a response body into a checked release record in two passes. `read_json` parses the text
 * under limits on nesting and value count, and notes a repeated key without refusing it.
 * `read_manifest` takes that result, refuses a noted key, then checks the fields in turn and
 * returns the first failure. Its helpers treat a null field like an absent one and hand errors up
 * as results instead of throwing.
 */
#include "update/check/manifest.h"

#include <set>
#include <vector>

#include "base/format.h"
#include "update/check/texts.h"
#include "url/url.h"

namespace zembu::update {
namespace {

using nlohmann::json;

Error invalid_type(std::string_view key, std::string_view expected) {
  return Error{fill(texts::kInvalidType, {key, expected})};
}

Error missing(std::string_view key) {
  return Error{fill(texts::kMissingField, {key})};
}

// The value under `key`, or none when the key is absent or null.
const json* field(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes: an error for a wrong type, a success holding none, or the text. Callers
// therefore test the result first and the optional inside it second.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view key) {
  const json* value = field(object, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return invalid_type(key, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

// An absolute URL, in normal form.
Result<std::string> absolute_url(const json& value, std::string_view key) {
  if (!value.is_string()) return invalid_type(key, "a URL");
  Result<url::Url> parsed = url::parse(value.get<std::string>());
  if (!parsed) return Error{fill(texts::kInvalidUrl, {key, parsed.error().message})};
  return parsed->href();
}

// A package: `url` and `signature`, with the texts given for each missing one.
Result<PlatformEntry> package(const json& object, std::string_view no_url,
                              std::string_view no_signature) {
  // Serves both shapes: `object` is either one platform's entry or the whole manifest, which is
  // why the caller supplies the texts for missing fields.
  PlatformEntry entry;
  const json* url = field(object, "url");
  if (!url) return Error{std::string(no_url)};
  Result<std::string> href = absolute_url(*url, "url");
  if (!href) return href.error();
  entry.url = std::move(*href);
  Result<std::optional<std::string>> signature = optional_text(object, "signature");
  if (!signature) return signature.error();
  if (!*signature) return Error{std::string(no_signature)};
  entry.signature = std::move(**signature);
  return entry;
}

Result<Version> release_version(const json& manifest) {
  const json* version = field(manifest, "version");
  const json* name = field(manifest, "name");
  // A null does not count as given: with "version" null and "name" "1.2.0", the name is read.
  if (version && name) return Error{fill(texts::kDuplicateField, {"version"})};
  if (!version) version = name;
  if (!version) return missing("version");
  if (!version->is_string()) return invalid_type("version", "a string");
  const std::string& text = version->get_ref<const std::string&>();
  Result<Version> parsed = parse_version(strip_v(text));
  if (!parsed) return Error{fill(texts::kInvalidVersion, {text, parsed.error().message})};
  return parsed;
}

Result<std::map<std::string, PlatformEntry>> platforms(const json& value) {
  if (!value.is_object()) return invalid_type("platforms", "a map of platform entries");
  std::map<std::string, PlatformEntry> entries;
  for (const auto& [key, entry] : value.items()) {
    // One malformed entry refuses the whole manifest, whichever platform it is for.
    if (!entry.is_object()) return invalid_type(key, "a platform entry");
    Result<PlatformEntry> read = package(entry, fill(texts::kMissingField, {"url"}),
                                         fill(texts::kMissingField, {"signature"}));
    if (!read) return read.error();
    entries.emplace(key, std::move(*read));
  }
  return entries;
}

// Reads exactly `count` digits, with no sign or blank: from "2026-12", `at` 5 and `count` 2 give
// 12. It checks its own bounds, but `out` may hold a partial number after a failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in
// 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339(std::string_view t) {
  // full-date "T" partial-time time-offset, e.g. 2026-12-16T18:00:00.5+01:00
  int year, month, day, hour, minute, second;
  // The size test must stay ahead of the first `t[...]`. The shortest valid text has 20
  // characters: 19 for date and time, then "Z".
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second)) {
    return false;
  }
  // The month's range is tested before `days_in_month` uses it. Second 60 is let through for leap
  // seconds, at any minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    // `start` marks the place after the point, so a point with no digit behind it is refused.
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  int offset_hour, offset_minute;
  // A numeric offset fills exactly the last six characters: without a fraction, `at` is 19 and
  // "+01:00" ends a text of 25. Testing the length first keeps the indexing in range, also when a
  // fraction ran to the end.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
         digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<Json> read_json(std::string_view body) {
  Json out;
  // The keys seen in each object being read, innermost last.
  std::vector<std::set<std::string>> open;
  // Thrown from the callback to stop the reader at once: deeper values are never built.
  struct TooDeep {};
  struct TooMany {};
  std::size_t values = 0;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // End events are skipped so that a container counts once: {"a":[1,2]} makes five, namely the
    // object, the key, the array and two numbers.
    if (event != json::parse_event_t::object_end && event != json::parse_event_t::array_end &&
        ++values > kMaxValues) {
      throw TooMany{};
    }
    switch (event) {
      case json::parse_event_t::object_start:
        // The outermost container arrives with depth 0, so 64 levels pass and the 65th throws.
        if (depth >= kMaxDepth) throw TooDeep{};
        // Each object gets its own set, so the same key in a nested object is no repeat. Arrays
        // push nothing, and must not pop either.
        open.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw TooDeep{};
        break;
      case json::parse_event_t::object_end:
        open.pop_back();
        break;
      case json::parse_event_t::key:
        // Repeats have to be caught here, because the finished object holds each key once. Only
        // the first is kept for the error text.
        if (!open.back().insert(parsed.get<std::string>()).second && !out.duplicate_key) {
          out.duplicate_key = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  try {
    out.value = json::parse(body, watch);
  } catch (const json::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 1: ..."
    if (auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Error{fill(texts::kBadBody, {what})};
  } catch (const TooDeep&) {
    return Error{fill(texts::kBadBody, {fill(texts::kTooDeep, {std::to_string(kMaxDepth)})})};
  } catch (const TooMany&) {
    return Error{
        fill(texts::kBadBody, {fill(texts::kTooManyValues, {std::to_string(kMaxValues)})})};
  }
  return out;
}

Result<Manifest> read_manifest(const Json& json) {
  // This covers a repeat at any depth, even under a key that is otherwise ignored.
  if (json.duplicate_key) return Error{fill(texts::kDuplicateField, {*json.duplicate_key})};
  const nlohmann::json& value = json.value;
  if (!value.is_object()) return invalid_type("the release", "an object");

  Manifest manifest;
  Result<Version> version = release_version(value);
  if (!version) return version.error();
  manifest.version = std::move(*version);

  Result<std::optional<std::string>> notes = optional_text(value, "notes");
  if (!notes) return notes.error();
  manifest.notes = std::move(*notes);

  Result<std::optional<std::string>> pub_date = optional_text(value, "pub_date");
  if (!pub_date) return pub_date.error();
  if (*pub_date && !is_rfc3339(**pub_date)) {
    return Error{fill(texts::kInvalidPubDate, {**pub_date})};
  }
  manifest.pub_date = std::move(*pub_date);

  // The presence of "platforms" decides the shape: a top-level "url" or "signature" is then not
  // looked at, and an empty map is accepted with `package` left unset.
  if (const nlohmann::json* entries = field(value, "platforms")) {
    Result<std::map<std::string, PlatformEntry>> read = platforms(*entries);
    if (!read) return read.error();
    manifest.platforms = std::move(*read);
    return manifest;
  }
  Result<PlatformEntry> flat = package(value, texts::kUrlNotSet, texts::kSignatureNotSet);
  if (!flat) return flat.error();
  manifest.package = std::move(*flat);
  return manifest;
}

}  // namespace zembu::update
