#pragma once

// A shell on the fake backend with one window, and a page in it that sends commands the way
// the bridge delivers them. The invoke key is read out of the shell's own bridge script.

#include <gtest/gtest.h>

#include <regex>

#include "fake_backend.hpp"
#include "shell/app.hpp"

namespace testing_support {

inline constexpr std::string_view local_page = "kavro://localhost/index.html";
inline constexpr std::string_view remote_page = "https://kavro.ir/admin/index";

struct PageAnswer {
  bool resolved = false;
  nlohmann::json body;
};

class FakePage {
 public:
  explicit FakePage(const std::function<void(shell::AppBuilder&)>& configure = {},
                    shell::PermissionAuthority permissions = {}) {
    shell::AppBuilder builder(fake_backend(backend));
    if (configure) configure(builder);
    static const shell::EmbeddedAssetTable no_assets({}, {}, {});
    shell::AppContext context;
    context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);
    context.permissions = std::move(permissions);
    auto app = std::move(builder).build(std::move(context));
    EXPECT_TRUE(app.has_value());
    app_.emplace(std::move(*app));
    EXPECT_TRUE(shell::WindowBuilder(app_->handle(), "main", "index.html").build().has_value());
    std::smatch match;
    const std::string& bridge = backend->windows.at(0).page_scripts.at(0).source;
    EXPECT_TRUE(std::regex_search(bridge, match, std::regex(R"re("([0-9a-f]{64})")re")));
    key = match[1];
  }

  // Sends a command; `deliver` receives the answer whenever it comes (or never).
  void send(std::string_view name, std::string_view page_url, std::optional<std::string> with_key,
            std::function<void(PageAnswer)> deliver) {
    send_message("main", name, nlohmann::json::object(), page_url, with_key.value_or(key),
                 std::move(deliver));
  }

  // Sends a command with arguments from the page of another window (built with the shell's
  // handle) and returns the answer if it came before the call returned.
  std::optional<PageAnswer> send_from(std::string_view window, std::string_view name,
                                      nlohmann::json arguments,
                                      std::string_view page_url = local_page) {
    auto answer = std::make_shared<std::optional<PageAnswer>>();
    send_message(window, name, std::move(arguments), page_url, key,
                 [answer](PageAnswer a) { *answer = std::move(a); });
    return *answer;
  }

  // Sends a command and returns the answer if it came before the call returned.
  std::optional<PageAnswer> send_now(std::string_view name, std::string_view page_url,
                                     std::optional<std::string> with_key = std::nullopt) {
    auto answer = std::make_shared<std::optional<PageAnswer>>();
    send(name, page_url, std::move(with_key), [answer](PageAnswer a) { *answer = std::move(a); });
    return *answer;
  }

  shell::AppHandle handle() const { return app_->handle(); }

  std::shared_ptr<FakeBackendLog> backend = std::make_shared<FakeBackendLog>();
  std::string key;

 private:
  void send_message(std::string_view window, std::string_view name, nlohmann::json arguments,
                    std::string_view page_url, const std::string& with_key,
                    std::function<void(PageAnswer)> deliver) {
    const nlohmann::json payload{{"cmd", name}, {"args", std::move(arguments)}, {"key", with_key}};
    backend->page_messages(shell::PageMessage{
        payload.dump(), std::string(page_url), std::string(window), std::string(window),
        shell::CommandAnswer([deliver = std::move(deliver)](bool resolved, nlohmann::json body) {
          deliver(PageAnswer{resolved, std::move(body)});
        })});
  }

  std::optional<shell::App> app_;
};

}  // namespace testing_support
