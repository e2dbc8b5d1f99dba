/*
 * Checks, case by case, that shell::bus_socket_paths turns a bus address into the socket file
 * paths of its unix path entries, percent-decoded and in the order given. It must return an empty
 * list for other transports, abstract or dir entries, an empty path, a bad escape, and empty or
 * malformed text.
 */
#include "bus_address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BusAddress, NamesTheSocketFilesOfUnixPathEntriesOnly) {
  struct Case {
    std::string address;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
      {"unix:path=/run/user/1000/at-spi/bus_1,guid=0123abcd", {"/run/user/1000/at-spi/bus_1"}},
      {"unix:guid=0123,path=/tmp/b", {"/tmp/b"}},
      {"unix:path=/tmp/with%20space%2cand%3bmore", {"/tmp/with space,and;more"}},
      {"unix:abstract=/tmp/dbus-x;unix:path=/tmp/second", {"/tmp/second"}},
      {"unix:path=/a;unix:path=/b", {"/a", "/b"}},
      {"tcp:host=localhost,port=1234", {}},
      {"unix:abstract=/tmp/dbus-x", {}},
      {"unix:dir=/tmp", {}},
      {"unixy:path=/not-unix", {}},
      {"unix:path=", {}},
      {"unix:path=/bad%2", {}},
      {"unix:path=/bad%zz", {}},
      {"", {}},
      {"garbage", {}},
  };
  // Streaming the address makes a failing case name its own input.
  for (const auto& c : cases) EXPECT_EQ(shell::bus_socket_paths(c.address), c.paths) << c.address;
}

}  // namespace
