#include "context/app_context.hpp"

#include <memory>

#include "app_config.hpp"
#include "context/embedded_assets.hpp"
#include "context/permission_manifests.hpp"

namespace kavro {

shell::AppContext build_app_context(shell::EmbeddedAssetTable assets,
                                    std::string_view version_text) {
  shell::AppConfig app_config = config::build_app_config();
  auto asset_reader = std::make_unique<shell::EmbeddedAssetTable>(std::move(assets));

  auto version = shell::Version::parse(version_text);
  if (!version)
    throw ContextError("invalid package version \"" + std::string(version_text) +
                       "\": " + version.error().text);
  shell::PackageIdentity package{std::string(config::product_name), std::move(*version),
                                 config::authors, config::description, config::package_name};

  auto permissions = shell::new_permission_authority(permission_manifests(), empty_grant());

  return shell::AppContext{
      .config = std::move(app_config),
      .package = std::move(package),
      .default_icon = {default_icon_rgba, static_cast<std::uint32_t>(default_icon_width),
                       static_cast<std::uint32_t>(default_icon_height)},
      .permissions = std::move(permissions),
      .assets = std::move(asset_reader),
      .global_api_scripts = std::nullopt,
  };
}

shell::AppContext make_app_context(shell::EmbeddedAssetTable assets) {
  return build_app_context(std::move(assets), config::version_text);
}

}  // namespace kavro
