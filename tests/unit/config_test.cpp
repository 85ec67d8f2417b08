// The compiled-in application configuration (built from the top-level zembu.conf.json)
// and the answer to page commands.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "update/check/config.h"

namespace zembu::config {
namespace {

// Standard base64 with padding; "" when the text is not that.
std::string decode_base64(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return {};
  std::string out;
  unsigned bits = 0, count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return {};
      break;
    }
    std::size_t value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos) return {};
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

TEST(Config, IdentityAndIcons) {
  const Config config = build();
  EXPECT_EQ(config.name, "Zembu");
  EXPECT_EQ(config.version, "0.1.4");
  EXPECT_EQ(config.identifier, "app.zembu.desktop");
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
}

TEST(Config, UpdaterBlockIsAcceptedAndCarriesAMinisignPublicKey) {
  Result<update::UpdaterConfig> updater = update::read_config(build().updater);
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].scheme, "https");
  EXPECT_EQ(updater->endpoints[0].pathname(), "/latest.json");
  EXPECT_EQ(updater->windows_install_mode, "passive");
  // Only a signature made for the announced version installs: a package once signed
  // without a version cannot be announced as another release.
  EXPECT_TRUE(updater->require_signed_version);
  EXPECT_FALSE(updater->dangerous_insecure_transport_protocol);

  ASSERT_EQ(updater->pubkey.size(), 152u);
  const std::string file = decode_base64(updater->pubkey);
  // An untrusted comment line, then "Ed", the 8-byte key id and the 32-byte key in base64.
  const std::size_t end = file.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
  const std::string key = decode_base64(file.substr(end + 1, file.size() - end - 2));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  EXPECT_EQ(file.back(), '\n');
}

TEST(Config, EveryCommandIsRefusedByName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notification.notify", "Command notification.notify not allowed by ACL"},
      {"", "Command  not allowed by ACL"},
      {"a {} b", "Command a {} b not allowed by ACL"},
      {"plugin:x|y", "Command plugin:x|y not allowed by ACL"},
  };
  for (const auto& [command, answer] : cases) EXPECT_EQ(refusal(command), answer) << command;
}

}  // namespace
}  // namespace zembu::config
