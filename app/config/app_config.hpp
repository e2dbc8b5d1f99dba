#pragma once

// The program's compiled-in identity and settings. Each value is defined here once.

#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace kavro::config {

inline constexpr std::string_view product_name = "Kavro";
inline constexpr std::string_view version_text = "1.0.9";
inline constexpr std::string_view identifier = "ir.kavro.desktop";
inline constexpr std::string_view frontend_dir = "../src";

inline constexpr std::string_view authors = "orvantide";
inline constexpr std::string_view description = "Kavro desktop app shell";
inline constexpr std::string_view package_name = "kavro-desktop";

// The service and the one host outside its domain that its pages talk to.
inline constexpr std::string_view service_host = "kavro.ir";
inline constexpr std::string_view cdn_host = "kavrocdn.com";

inline constexpr std::string_view update_feed_path = "/desktop-updates/latest.json";

// The public half of the update-signing key pair (minisign format, Base64 of the key file).
inline constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDJBN0Q1NTUwQkZBNDhCNUMKUldSY2k2Uy9VRlY5S2"
    "drOTdmcjlWSWJsRDJjMHB0TmxwYnFUSlR6TUpKY1FOZXFhaGtNcnp3WmsK";

// "https://" + host, and "https://*." + host for its subdomains.
std::string service_origin();
std::string service_url(std::string_view path);

// The five directives of the local page's content-security policy.
std::string content_security_policy();

// The Desktop User-Agent: the normal form, and the demo variant's.
std::string desktop_user_agent();
std::string demo_user_agent();

shell::AppConfig build_app_config();

}  // namespace kavro::config
