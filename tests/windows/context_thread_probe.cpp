// The program's start-up with a context maker that reports, from the context thread, the
// thread's name and stack reserve, then builds the program's own context; start-up then stops
// where this build has no web view. Linked with a default stack reserve above 8 MiB: a size
// passed as the first commit instead of the reserve would then show as that default.

#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "main/run_application.hpp"
#include "native_backend.hpp"
#include "thread_description.hpp"

int main() {
  return kavro::run_application(shell::new_app_builder(), [](shell::EmbeddedAssetTable assets) {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    std::puts(
        nlohmann::json{{"name", thread_description(GetCurrentThread())}, {"reserve", high - low}}
            .dump()
            .c_str());
    std::fflush(stdout);
    return kavro::make_app_context(std::move(assets));
  });
}
