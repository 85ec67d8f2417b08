// The updater block: what is accepted, what is rejected and with which text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "update/check/config.h"

namespace zembu::update {
namespace {

// Feeds JSON blocks to read_config and checks either the settings it returns or the exact message
// of its error. The rejected blocks are a table that becomes one named test per row, while the
// accepted ones are separate tests of defaults, spellings and key order. Reading checks the types
// of fields and the scheme of endpoints; an empty list of endpoints passes.
constexpr const char* kKey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWdu";

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
struct Rejected {
  const char* name;
  std::string block;
  std::string error;
};

class UpdaterConfigRejects : public testing::TestWithParam<Rejected> {};

TEST_P(UpdaterConfigRejects, WithTheExactText) {
  Result<UpdaterConfig> config = read_config(GetParam().block);
  // The message is read only after this stops the test on success, when there would be no error to
  // read.
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message, GetParam().error);
}

// Shared by the rows whose endpoint is plain http. One such endpoint is enough to reject the
// block, even after an https one, and setting the insecure flag to false is the same as leaving it
// out.
const std::string kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

// An empty block complains about pubkey, not endpoints, since only the key is required. One item
// of the wrong type rejects the whole pubkeys list, and text that is not JSON gets the same
// message as JSON that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Blocks, UpdaterConfigRejects,
    testing::Values(
        Rejected{"http_endpoint", R"({"endpoints":["http://u.example/latest.json"],"pubkey":"k"})",
                 kInsecure},
        Rejected{"second_endpoint_http",
                 R"({"endpoints":["https://u.example/a","http://u.example/b"],"pubkey":"k"})",
                 kInsecure},
        Rejected{"insecure_flag_false",
                 R"({"endpoints":["http://u.example/"],"pubkey":"k",
                     "dangerousInsecureTransportProtocol":false})",
                 kInsecure},
        Rejected{"missing_pubkey", R"({"endpoints":["https://u.example/latest.json"]})",
                 "missing field `pubkey`"},
        Rejected{"empty_block", "{}", "missing field `pubkey`"},
        Rejected{"pubkey_not_text", R"({"pubkey":1})",
                 "invalid type for `pubkey`: expected a text"},
        Rejected{"endpoints_not_list", R"({"pubkey":"k","endpoints":"https://u.example/"})",
                 "invalid type for `endpoints`: expected a list of URLs"},
        Rejected{"flag_not_boolean", R"({"pubkey":"k","allowDowngrades":"yes"})",
                 "invalid type for `allowDowngrades`: expected a boolean"},
        Rejected{"pubkeys_not_list", R"({"pubkey":"k","pubkeys":"k2"})",
                 "invalid type for `pubkeys`: expected a list of texts"},
        Rejected{"pubkeys_item_not_text", R"({"pubkey":"k","pubkeys":["k2",2]})",
                 "invalid type for `pubkeys`: expected a list of texts"},
        Rejected{"not_an_object", "[]", "invalid type for `updater`: expected an object"},
        Rejected{"not_json", "{", "invalid type for `updater`: expected an object"}),
    [](const testing::TestParamInfo<Rejected>& info) { return info.param.name; });

// The key comes back exactly as written, and flags the block does not mention are false.
TEST(UpdaterConfig, ReadsTheBuildsBlock) {
  Result<UpdaterConfig> config = read_config(std::string(R"({
    "endpoints": ["https://download.zembu.example/latest.json"],
    "pubkey": ")") + kKey + R"(",
    "windows": {"installMode": "passive"}})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  ASSERT_EQ(config->endpoints.size(), 1u);
  EXPECT_EQ(config->endpoints[0].href(), "https://download.zembu.example/latest.json");
  EXPECT_EQ(config->pubkey, kKey);
  EXPECT_EQ(config->windows_install_mode, "passive");
  EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(config->allow_downgrades);
}

// Multi-word names are accepted in both forms, here even mixed within one block, and an unknown
// field is ignored. The http endpoint is accepted only because the insecure transport flag is
// true.
TEST(UpdaterConfig, AcceptsKebabCaseAndAllowsHttpWhenToldTo) {
  Result<UpdaterConfig> config = read_config(R"({
    "endpoints": ["http://127.0.0.1:8000/latest.json"], "pubkey": "k",
    "dangerous-insecure-transport-protocol": true, "require-signed-version": true,
    "allowDowngrades": true, "windows": {"install-mode": "quiet"}, "unknown": 1})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_TRUE(config->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(config->require_signed_version);
  EXPECT_TRUE(config->allow_downgrades);
  EXPECT_EQ(config->endpoints[0].scheme, "http");
  EXPECT_EQ(config->windows_install_mode, "quiet");
}

TEST(UpdaterConfig, TrustsPubkeyThenEachOfPubkeys) {
  struct Case {
    const char* block;
    std::vector<std::string_view> keys;
  };
  // A null or empty pubkeys adds nothing. Otherwise its keys follow pubkey in the order written,
  // and the comparison checks that order too.
  const Case cases[] = {
      {R"({"pubkey":"old"})", {"old"}},
      {R"({"pubkey":"old","pubkeys":null})", {"old"}},
      {R"({"pubkey":"old","pubkeys":[]})", {"old"}},
      {R"({"pubkey":"old","pubkeys":["new","next"]})", {"old", "new", "next"}},
  };
  for (const Case& c : cases) {
    Result<UpdaterConfig> config = read_config(c.block);
    ASSERT_TRUE(config.ok()) << c.block << ": " << config.error().message;
    EXPECT_EQ(trusted_keys(*config), c.keys) << c.block;
  }
}

TEST(UpdaterConfig, NoEndpointsIsNotAnErrorHere) {
  // The missing endpoint is reported when the updater is obtained, not when it is registered.
  Result<UpdaterConfig> config = read_config(R"({"pubkey":"k"})");
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(config->endpoints.empty());
}

}  // namespace
}  // namespace zembu::update
