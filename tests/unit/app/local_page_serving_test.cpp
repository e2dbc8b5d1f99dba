/*
 * Serves the embedded index page, stylesheet and icon through serve_embedded_asset and checks
 * their content types. Only the HTML page gets a content security policy: the configured policy
 * with that page's single script digest appended to script-src.
 */
#include <gtest/gtest.h>

#include "app_config.hpp"
#include "context/embedded_assets.hpp"
#include "shell/asset_serving.hpp"

TEST(LocalPage, IsServedWithThePolicyAndItsScriptDigestAtTheEndOfScriptSrc) {
  const auto table = kavro::embedded_asset_table();
  const auto sources = table.script_hashes_for("/index.html");
  ASSERT_EQ(sources.size(), 1u);
  // The digest is read from the asset table itself, so the expected header follows the table's
  // hash rather than a fixed value.
  const std::string digest(sources[0].source);

  const std::string policy = kavro::config::content_security_policy();
  const auto served = shell::serve_embedded_asset("/index.html", table, policy);
  EXPECT_EQ(served.content_type, "text/html");
  EXPECT_EQ(served.content_security_policy,
            "default-src 'self' https://kavro.ir https://*.kavro.ir; "
            "script-src 'self' 'unsafe-inline' https://kavro.ir " +
                digest +
                "; "
                "style-src 'self' 'unsafe-inline' https://kavro.ir; "
                "img-src 'self' data: https:; "
                "connect-src 'self' https://kavro.ir https://*.kavro.ir https://kavrocdn.com");

  // Non-HTML assets get an empty optional policy rather than the page's header.
  for (const char* path : {"/styles.css", "/icon.png"}) {
    EXPECT_FALSE(shell::serve_embedded_asset(path, table, policy).content_security_policy) << path;
  }
  EXPECT_EQ(shell::serve_embedded_asset("/icon.png", table, policy).content_type, "image/png");
  EXPECT_EQ(shell::serve_embedded_asset("/styles.css", table, policy).content_type, "text/css");
}
