/*
 * Turns an address that a page reports into the text to show, or into none.
 */
#include "page_environment/link.h"

#include "url/url.h"

namespace zembu::page_environment {

std::optional<std::string> link_address(std::string_view reported) {
  if (reported.size() > kMaxLinkAddress) return std::nullopt;
  Result<url::Url> parsed = url::parse(reported);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  std::string address = parsed->href();
  // Percent-encoding writes one byte as three, so the serialized form can exceed the limit.
  if (address.size() > kMaxLinkAddress) return std::nullopt;
  return address;
}

}  // namespace zembu::page_environment
