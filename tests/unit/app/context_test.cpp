#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "shell/plugins/plugins.hpp"

using testing::ElementsAre;

namespace {

shell::AppContext shipped_context() {
  return kavro::make_app_context(kavro::embedded_asset_table());
}

std::string base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes.resize(length);
  return bytes;
}

}  // namespace

TEST(AppContext, CarriesTheProgramsIdentity) {
  const auto context = shipped_context();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Kavro");
  EXPECT_EQ(config.version, "1.0.9");
  EXPECT_EQ(config.identifier, "ir.kavro.desktop");
  EXPECT_EQ(config.frontend_dir, "../src");
  EXPECT_THAT(config.bundle_icons,
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));
  EXPECT_FALSE(config.fixed_runtime_folder.has_value());
  EXPECT_TRUE(config.window_list.empty());
  EXPECT_FALSE(context.global_api_scripts.has_value());

  EXPECT_EQ(context.package.name, "Kavro");
  EXPECT_EQ(context.package.version.to_string(), "1.0.9");
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_EQ(context.package.authors, "orvantide");
  EXPECT_EQ(context.package.description, "Kavro desktop app shell");
  EXPECT_EQ(context.package.package_name, "kavro-desktop");

  EXPECT_EQ(context.default_icon.width, 32u);
  EXPECT_EQ(context.default_icon.height, 32u);
  EXPECT_EQ(context.default_icon.rgba.size(), 32u * 32u * 4u);
}

TEST(AppContext, PolicyHasItsFiveDirectivesInOrder) {
  EXPECT_EQ(shipped_context().config.content_security_policy,
            "default-src 'self' https://kavro.ir https://*.kavro.ir; "
            "script-src 'self' 'unsafe-inline' https://kavro.ir; "
            "style-src 'self' 'unsafe-inline' https://kavro.ir; "
            "img-src 'self' data: https:; "
            "connect-src 'self' https://kavro.ir https://*.kavro.ir https://kavrocdn.com");
}

TEST(AppContext, OnlyTheUpdaterHasSettings) {
  const auto context = shipped_context();
  const auto& settings = context.config.plugin_settings;
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_FALSE(settings.contains(std::string(shell::plugin_name::opener)));
  const auto& updater = settings.at(std::string(shell::plugin_name::updater));

  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("active", "dialog", "endpoints", "pubkey"));
  EXPECT_EQ(updater["active"], true);
  EXPECT_EQ(updater["dialog"], true);
  EXPECT_EQ(updater["endpoints"],
            nlohmann::json::array({"https://kavro.ir/desktop-updates/latest.json"}));

  // The key is the Base64 form of a two-line minisign public key file.
  const std::string pubkey = updater["pubkey"];
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_EQ(file.size(), 114u);
  const auto newline = file.find('\n');
  ASSERT_EQ(newline, 56u);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key: "));
  EXPECT_EQ(file.substr(57).size(), 57u);
  EXPECT_EQ(file.back(), '\n');
  // The key line decodes to "Ed", the 8-byte key id and the 32-byte key.
  const std::string key = base64_decode(file.substr(57, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, PackageVersionOrdersAsASemanticVersion) {
  const auto version = shipped_context().package.version;
  EXPECT_LT(version, *shell::Version::parse("1.0.10"));
  EXPECT_GT(version, *shell::Version::parse("1.0.9-beta"));
  EXPECT_EQ(version, *shell::Version::parse("1.0.9"));
}

TEST(AppContext, AVersionTextThatDoesNotParseFailsTheBuild) {
  EXPECT_THROW(kavro::build_app_context(kavro::embedded_asset_table(), "1.0.x"),
               kavro::ContextError);
}
