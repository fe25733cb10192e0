// --serve's address as the command line gives it: the loopback addresses
// and the default port when none is given, a port of its own, IPv6 in
// brackets, and whether it is a loopback one (else the run warns). The
// watch of the served folders: a folder moved in is watched as one made.
#include "serve/serve.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reporter.h"
#include "serve/folder_watch.h"
#include "test_support.h"

namespace {

TEST(ServeAddress, EveryFormReadsAsMeant) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    const char* host;
    unsigned port;
    bool loopback;
  };
  const Case cases[] = {
      {"", {"127.0.0.1", "::1"}, "127.0.0.1", Hueloom::kDefaultPort, true},
      {":0", {"127.0.0.1", "::1"}, "127.0.0.1", 0, true},
      {"localhost:9000", {"127.0.0.1", "::1"}, "127.0.0.1", 9000, true},
      {"127.0.0.1:8080", {"127.0.0.1"}, "127.0.0.1", 8080, true},
      {"127.0.0.2", {"127.0.0.2"}, "127.0.0.2", Hueloom::kDefaultPort, true},
      {"[::1]:0", {"::1"}, "[::1]", 0, true},
      {"[::1]", {"::1"}, "[::1]", Hueloom::kDefaultPort, true},
      {"0.0.0.0:80", {"0.0.0.0"}, "0.0.0.0", 80, false},
      {"192.0.2.7:8340", {"192.0.2.7"}, "192.0.2.7", 8340, false},
      {"[2001:db8::1]:1", {"2001:db8::1"}, "[2001:db8::1]", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Hueloom::ServeAddress address;
    std::string error;
    ASSERT_TRUE(Hueloom::parseServeAddress(c.text, &address, &error)) << error;
    EXPECT_EQ(address.addresses, c.addresses);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.loopback, c.loopback);
  }
}

TEST(ServeAddress, WhatIsNoAddressIsSaid) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:99999", "the port \"99999\" is not a number from 0 to 65535"},
      {"127.0.0.1:", "the port \"\" is not a number"},
      {"127.0.0.1:8o", "the port \"8o\" is not a number"},
      {"::1:8080", "an IPv6 address is written in brackets"},
      {"[::1", "not [IPV6]:PORT"},
      {"[::1]8080", "not [IPV6]:PORT"},
      {"[::1]:", "the port \"\" is not a number"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    Hueloom::ServeAddress address;
    std::string error;
    EXPECT_FALSE(Hueloom::parseServeAddress(text, &address, &error));
    EXPECT_EQ(error.rfind(why, 0), 0u) << error;
  }
}

// A folder moved into a watched one (as a file manager moves a folder of
// photos in) is watched from then on: a picture added to it later is a
// change. (Before, only a folder made there was.)
TEST(FolderWatch, AFolderMovedInIsWatchedAsOneMadeThere) {
  testing_support::TempDir watched, elsewhere;
  ASSERT_EQ(mkdir(elsewhere.file("holiday").c_str(), 0755), 0);
  Hueloom::RecordingReporter reporter;
  Hueloom::FolderWatch watch;
  std::string error;
  ASSERT_TRUE(watch.start({watched.path()}, {}, reporter, &error)) << error;
  ASSERT_EQ(std::rename(elsewhere.file("holiday").c_str(), watched.file("holiday").c_str()), 0);
  EXPECT_TRUE(watch.waitForChange());
  testing_support::writeFile(watched.file("holiday/beach.png"), "a picture");
  EXPECT_TRUE(watch.waitForChange()) << "a file in the folder moved in";
  watch.stop();
}

}  // namespace
