#include "main/navigation.hpp"

namespace kavro {

bool handle_navigation(const shell::AppHandle& app, const shell::Url& url) {
  (void)app;
  (void)url;
  return true;
}

}  // namespace kavro
