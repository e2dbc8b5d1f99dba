#include "app_config.hpp"

#include "shell/constants.hpp"
#include "shell/plugins/plugins.hpp"

namespace kavro::config {
namespace {

std::string subdomains() {
  return "https://*." + std::string(service_host);
}

std::string user_agent(std::string_view product) {
  return std::string(product) + " (" + std::string(shell::framework_name) + ")";
}

}  // namespace

std::string service_origin() {
  return "https://" + std::string(service_host);
}

std::string service_url(std::string_view path) {
  return service_origin() + std::string(path);
}

std::string content_security_policy() {
  const std::string service = service_origin();
  return "default-src 'self' " + service + " " + subdomains() +
         "; script-src 'self' 'unsafe-inline' " + service + "; style-src 'self' 'unsafe-inline' " +
         service +
         "; img-src 'self' data: https:"
         "; connect-src 'self' " +
         service + " " + subdomains() + " https://" + std::string(cdn_host);
}

std::string desktop_user_agent() {
  return user_agent("Kavro-Desktop/1.0");
}
std::string demo_user_agent() {
  return user_agent("Kavro-Desktop-Demo/1.0");
}

shell::AppConfig build_app_config() {
  shell::AppConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(version_text);
  config.identifier = std::string(identifier);
  config.content_security_policy = content_security_policy();
  config.frontend_dir = std::string(frontend_dir);
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  nlohmann::json updater = nlohmann::json::object();
  updater["active"] = true;
  updater["dialog"] = true;
  updater["endpoints"] = nlohmann::json::array({service_url(update_feed_path)});
  updater["pubkey"] = std::string(updater_public_key);
  config.plugin_settings.emplace(shell::plugin_name::updater, std::move(updater));
  return config;
}

}  // namespace kavro::config
