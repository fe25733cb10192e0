// hueloom-rank --serve as users run it, over 127.0.0.1 only: the API
// against the command line's JSON Lines, every security rule and bad
// input over a real socket, the ends by signal, the port in use, and a
// watched folder that gains, changes and loses a file.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "server_process.h"
#include "test_support.h"

namespace {

using Json = nlohmann::json;
using serve_testing::distanceTexts;
using serve_testing::fetch;
using serve_testing::Reply;
using serve_testing::ServerProcess;
using testing_support::FixtureCollection;
using testing_support::pixelsImage;

const std::string kRank = std::string(HUELOOM_TEST_PREFIX) + "/bin/hueloom-rank";

// Twelve images of two or three colours each, indexed into a store.
struct Library {
  FixtureCollection images{0755};
  std::string folder;
  Library() {
    const cv::Vec3b colours[] = {{34, 139, 34}, {255, 255, 255}, {0, 0, 255},   {255, 0, 0},
                                 {0, 165, 255}, {128, 0, 128},   {0, 0, 0},     {200, 200, 0},
                                 {60, 20, 220}, {140, 230, 240}, {19, 69, 139}, {235, 206, 135}};
    // Each image has 100 pixels, 10 x 10: 50 + i, 30 and 20 - i add up to that for every i. Image
    // 3 has 53, 30 and 17. The shares differ from image to image, which keeps the mixtures apart,
    // and the numbers from 10 on give names of equal length.
    for (int i = 0; i < 12; ++i)
      images.add("img" + std::to_string(10 + i) + ".png",
                 pixelsImage(10, 10,
                             {{colours[i], 50 + i},
                              {colours[(i + 5) % 12], 30},
                              {colours[(i + 7) % 12], 20 - i}}));
    folder = images.path("");
    folder.pop_back();
  }
  std::vector<std::string> args(const std::vector<std::string>& more) const {
    // The store in the folder served, as a user may keep it: its writes
    // are no change of the folder.
    std::vector<std::string> a = {kRank, "-s", images.store, "-l", folder};
    // The options common to the server and the command line come first, so both read the same
    // store and folder. Tests take the store's path as element 2 of this list; keep the order.
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
};

// One server and one library are shared by the tests of this fixture, since loading them for each
// would be slow. The tests may therefore only read: a test that changes the folder starts a server
// of its own, as the ServeRun tests do.
class ServeCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new Library();
    server_ = new ServerProcess(library_->images.dir.path(),
                                library_->args({"--serve", "127.0.0.1:0", "-j", "2"}));
    // Nothing below can use port() or token() until the server is ready.
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }
  static void TearDownTestSuite() {
    server_->signal(SIGTERM);
    std::string rest;
    // Also collects what came on standard output after the address line, which has to be nothing.
    EXPECT_EQ(server_->wait(&rest), 0) << server_->errors();
    EXPECT_EQ(rest, "") << "one line on standard output";
    delete server_;
    delete library_;
  }

  static Reply get(const std::string& target) {
    // The token goes in the bearer field, so these requests need no cookie and no first load.
    return fetch(server_->port(), "GET", target, {{"Authorization", "Bearer " + server_->token()}});
  }

  // The command line's answer for the same query.
  static std::string commandLine(const std::vector<std::string>& query) {
    std::vector<std::string> argv = library_->args({"-f", "json"});
    argv.insert(argv.end(), query.begin(), query.end());
    const testing_support::RunResult r =
        testing_support::runCommand(library_->images.dir.path(), argv);
    // The function returns a value, so it cannot use ASSERT; a failed run is reported here and its
    // output returned all the same.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static Library* library_;
  static ServerProcess* server_;
};

Library* ServeCli::library_ = nullptr;
ServerProcess* ServeCli::server_ = nullptr;

TEST_F(ServeCli, SearchesAreTheCommandLinesJsonBitForBit) {
  struct Case {
    const char* target;
    std::vector<std::string> query;  // of the command line
    std::size_t skip;                // ranks of the command line before the API's
  };
  const std::string image = library_->images.path("img13.png");
  // Both sides ask for the same ranks. With offset=4 and k=3 the command line is asked for 7 and
  // its first 4 are dropped, which leaves its ranks 5 to 7 to compare with the API's three.
  const Case cases[] = {
      {"/api/search?p=forestgreen:60;white:30&k=5",
       {"-p", "forestgreen:60;white:30", "-k", "5"},
       0},
      {"/api/search?p=red:40;blue&k=12&d=rgb", {"-p", "red:40;blue", "-k", "12", "-d", "rgb"}, 0},
      {"/api/search?p=red&x=white:20&x=black&k=8",
       {"-p", "red", "-x", "white:20", "-x", "black", "-k", "8"},
       0},
      {"/api/search?p=orange&k=3&offset=4", {"-p", "orange", "-k", "7"}, 4},
      // A family of colours is a point of its own, not a colour's bin.
      {"/api/search?p=any%20blue:40;white:30&k=6", {"-p", "any blue:40;white:30", "-k", "6"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = get(c.target);
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string cliText = commandLine(c.query);
    const Json cli = Json::parse(cliText);
    const Json api = Json::parse(r.body);
    // Distances are compared as the text written, so a difference in the last digit shows, which a
    // comparison of parsed numbers could hide.
    std::vector<std::string> cliDistances = distanceTexts(cliText);
    cliDistances.erase(cliDistances.begin(), cliDistances.begin() + static_cast<long>(c.skip));
    EXPECT_EQ(distanceTexts(r.body), cliDistances);
    ASSERT_EQ(api["results"].size(), cli["results"].size() - c.skip);
    for (std::size_t k = 0; k < api["results"].size(); ++k) {
      // The rank is compared too: on a later page it must go on from the offset and not start
      // again.
      EXPECT_EQ(api["results"][k]["rank"], cli["results"][k + c.skip]["rank"]);
      EXPECT_EQ(api["results"][k]["path"], cli["results"][k + c.skip]["path"]);
    }
  }
  // An image of the collection as the query, by id and uploaded, is the
  // command line's query image.
  const Json byPath = Json::parse(get("/api/search?p=white&k=12").body);
  // The id is looked up by path in an answer long enough, k=12, to hold all twelve images.
  std::size_t id = 0;
  for (const Json& r : byPath["results"])
    if (r["path"] == image) id = r["id"];
  const std::string cli = commandLine({image, "-k", "6"});
  EXPECT_EQ(distanceTexts(get("/api/search?image=" + std::to_string(id) + "&k=6").body),
            distanceTexts(cli));
  // The body is the file's own bytes, so the server has to decode the upload and still reach the
  // same distances.
  const Reply uploaded =
      fetch(server_->port(), "POST", "/api/search?k=6",
            {{"Authorization", "Bearer " + server_->token()}}, testing_support::readFile(image));
  EXPECT_EQ(distanceTexts(uploaded.body), distanceTexts(cli)) << uploaded.body;
  // total counts the collection and not the page, which has only 6.
  EXPECT_EQ(Json::parse(uploaded.body)["total"], 12);
}

// One picture at two sizes, named as wallpaper packages name their sizes,
// and another picture: the API marks the copy as -f json does, on the first
// page and on a later one (whose copy's first is on the page before).
TEST(ServeCopies, AreMarkedAsTheCommandLinesJsonMarksThem) {
  FixtureCollection images{0755};
  const cv::Vec3b blue{200, 60, 20}, white{255, 255, 255}, red{30, 30, 220};
  // The two seas have the same shares at different sizes: 140 and 60 of 200 pixels, 560 and 240 of
  // 800, both 70% and 30%. The rose has neither these shares nor the blue.
  images.add("sea.png", pixelsImage(20, 10, {{blue, 140}, {white, 60}}));
  images.add("sea_40x20.png", pixelsImage(40, 20, {{blue, 560}, {white, 240}}));
  images.add("rose.png", pixelsImage(20, 10, {{red, 120}, {white, 80}}));
  const std::vector<std::string> store = {kRank, "-s", images.store, "-l", "."};
  std::vector<std::string> argv = store;
  argv.insert(argv.end(), {"--serve", "127.0.0.1:0"});
  ServerProcess server(images.dir.path(), argv);
  ASSERT_TRUE(server.ready()) << server.errors();
  // Started again from the common options, so that --serve does not reach the command line's run.
  argv = store;
  argv.insert(argv.end(), {"-f", "json", "-p", "blue:70;white:30"});
  const testing_support::RunResult cli = testing_support::runCommand(images.dir.path(), argv);
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Json expected = Json::parse(cli.out)["results"];
  ASSERT_EQ(expected.size(), 3u);
  // Checked first, because the loop below would also pass if neither side marked a copy.
  ASSERT_EQ(expected[1].value("copyOf", 0), 1) << cli.out;
  // The second page starts at the copy itself, so the image it is a copy of is not on that page.
  for (const auto& [offset, count] : {std::pair{0, 3}, std::pair{1, 2}}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    const Reply r = fetch(server.port(), "GET",
                          "/api/search?p=blue:70;white:30&k=" + std::to_string(count) +
                              "&offset=" + std::to_string(offset),
                          {{"Authorization", "Bearer " + server.token()}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const Json got = Json::parse(r.body)["results"];
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < got.size(); ++k) {
      const Json& want = expected[k + static_cast<std::size_t>(offset)];
      EXPECT_EQ(got[k]["path"], want["path"]);
      // A missing field reads as null on both sides, so a mark on one side only is a difference.
      EXPECT_EQ(got[k].value("copyOf", Json()), want.value("copyOf", Json()));
      EXPECT_EQ(got[k].value("size", Json()), want.value("size", Json()));
    }
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.errors();
}

// The "background":{...} of a JSON object's text, "" for none.
std::string backgroundText(const std::string& json) {
  // The match ends at the first closing brace, which is enough as long as the object holds no
  // other object.
  static const std::regex kBackground("\"background\":\\{[^}]*\\}");
  std::smatch found;
  return std::regex_search(json, found, kBackground) ? found.str() : "";
}

// A block of colour (B, G, R), width x 20 pixels, on a white page of
// 40 x 40, as a product shot puts it.
cv::Mat onWhitePage(const cv::Vec3b& colour, int width) {
  // The page is 1600 pixels and the block width x 20, so width 16 covers 320, or 20%, and leaves
  // 80% white; width 15 leaves 81.25% and 13 leaves 83.75%.
  cv::Mat page = testing_support::flatImage(40, 40, {255, 255, 255});
  page(cv::Rect(10, 10, width, 20)).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
  return page;
}

// What was left out of an image is said by /api/images/ID and
// /api/explain exactly as -f json says it of the same image, for the
// images served at the start and for one the watched folder gains.
TEST(ServeBackgrounds, AreSaidAsTheCommandLinesJsonSaysThem) {
  FixtureCollection images{0755};
  images.add("stamp.png", onWhitePage({30, 30, 220}, 16));
  images.add("leaf.png", onWhitePage({40, 160, 40}, 15));
  // Two halves and no white page around them: the one image expected to have no background left
  // out.
  images.add("stripes.png", pixelsImage(10, 10, {{{200, 60, 20}, 50}, {{30, 200, 240}, 50}}));
  const std::vector<std::string> store = {kRank, "-s", images.store, "-l", "."};
  std::vector<std::string> argv = store;
  argv.insert(argv.end(), {"--serve", "127.0.0.1:0"});
  ServerProcess server(images.dir.path(), argv);
  ASSERT_TRUE(server.ready()) << server.errors();
  const auto get = [&server](const std::string& target) {
    const Reply r =
        fetch(server.port(), "GET", target, {{"Authorization", "Bearer " + server.token()}});
    EXPECT_EQ(r.status, 200u) << target << ": " << r.body;
    return r.body;
  };
  // Each result of the command line and of the API, by path.
  const auto expectSame = [&](std::size_t count) {
    // The command line runs anew at each call, so after the folder has gained an image it sees the
    // same files as the server.
    argv = store;
    argv.insert(argv.end(), {"-f", "json", "-p", "white", "-k", "20"});
    const testing_support::RunResult cli = testing_support::runCommand(images.dir.path(), argv);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const Json results = Json::parse(get("/api/search?p=white&k=20"))["results"];
    ASSERT_EQ(results.size(), count);
    const Json expected = Json::parse(cli.out)["results"];
    ASSERT_EQ(expected.size(), count);
    std::size_t withBackground = 0;
    for (const Json& line : expected) {
      const std::string& path = line["path"];
      SCOPED_TRACE(path);
      // This text is written again by nlohmann::json, which sorts the keys and adds no spaces,
      // while the API's is taken as sent. They are equal only if the API writes the object's
      // fields in that same order and form.
      const std::string want = backgroundText(line.dump());
      if (!want.empty()) ++withBackground;
      // Results are matched by path, so the order of the two lists does not matter; an empty id
      // means the API lacks the image.
      std::string id;
      for (const Json& r : results)
        if (r["path"] == path) id = std::to_string(r["id"].get<int>());
      ASSERT_NE(id, "");
      EXPECT_EQ(backgroundText(get("/api/images/" + id)), want);
      EXPECT_EQ(backgroundText(get("/api/explain?p=white&id=" + id)), want);
    }
    // Some images had a page left out, and one had none.
    EXPECT_EQ(withBackground, count - 1) << cli.out;
  };
  expectSame(3);
  images.add("sky.png", onWhitePage({235, 206, 135}, 13));
  // The server takes up the new file in its own time; asking before it says so could still find
  // three images.
  ASSERT_TRUE(server.waitForError("serving 4 images", 1)) << server.errors();
  expectSame(4);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.errors();
}

TEST_F(ServeCli, EverySecurityRuleHoldsOverTheSocket) {
  const unsigned port = server_->port();
  const std::string bearer = "Bearer " + server_->token();
  // Without a token the API, the page and an original's file are all refused alike.
  EXPECT_EQ(fetch(port, "GET", "/api/status").status, 401u);
  EXPECT_EQ(fetch(port, "GET", "/").status, 401u);
  EXPECT_EQ(fetch(port, "GET", "/api/images/0/file").status, 401u);
  // Sent as raw bytes because fetch writes a correct Host of its own. The token is valid, so only
  // the Host can be the reason for the 403.
  EXPECT_EQ(serve_testing::exchange(
                port, "GET /api/status HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                          "\r\nAuthorization: " + bearer + "\r\n\r\n")
                .status,
            403u);
  EXPECT_EQ(fetch(port, "POST", "/api/search?k=1",
                  {{"Authorization", bearer}, {"Origin", "http://evil.example"}}, "x")
                .status,
            403u);
  // The browser's way in: the token in the address is exchanged for a cookie by a redirect, and
  // the cookie alone then opens the page.
  const Reply first = fetch(port, "GET", "/?token=" + server_->token() + "&p=red");
  EXPECT_EQ(first.status, 303u);
  EXPECT_EQ(first.field("location"), "/?p=red");
  const std::string cookie = first.field("set-cookie");
  EXPECT_NE(cookie.find("HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
  // Only the part before the first semicolon goes back, the name and value; the attributes after
  // it are for the browser.
  const Reply page =
      fetch(port, "GET", "/?p=red", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.field("content-security-policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.field("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.field("referrer-policy"), "no-referrer");
  const Reply api = get("/api/status");
  EXPECT_EQ(api.field("cache-control"), "no-store");
  // Connection::read has lower-cased the names, so the lower-case text finds the field in any
  // spelling.
  for (const auto& [name, value] : api.fields)
    EXPECT_EQ(name.find("access-control"), std::string::npos);
}

TEST_F(ServeCli, EveryBadInputGetsA4xxAndTheServerGoesOn) {
  const unsigned port = server_->port();
  const std::string auth = "Authorization: Bearer " + server_->token() + "\r\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Element 2 of args is the store. The count is taken again at the end, to show that no request,
  // refused or answered, added or removed an image.
  const std::vector<std::string> before =
      testing_support::sql(library_->args({})[2], "SELECT count(*) FROM image");
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;  // 0: dropped
  };
  // Each row is a whole request, written by hand because fetch could not send the malformed ones.
  // The row with a NUL gives its length, 33, to keep the bytes after it. The 2 GB body is never
  // sent, so its 413 rests on the header alone. The rows refused for their content carry a valid
  // Host and token, so the guard is not what stops them.
  const Case cases[] = {
      {"not HTTP", "\x16\x03\x01\x02\x00\r\n\r\n", 400},
      {"a request line cut short", "GET\r\n\r\n", 400},
      {"an unknown path", "GET /nothing HTTP/1.1\r\n" + host + auth + "\r\n", 404},
      {"a bad colour", "GET /api/search?p=blu HTTP/1.1\r\n" + host + auth + "\r\n", 400},
      {"k=-1", "GET /api/search?p=red&k=-1 HTTP/1.1\r\n" + host + auth + "\r\n", 400},
      {"k=10^12", "GET /api/search?p=red&k=1000000000000 HTTP/1.1\r\n" + host + auth + "\r\n", 400},
      {"an id that does not exist", "GET /api/images/12 HTTP/1.1\r\n" + host + auth + "\r\n", 404},
      {"%00", "GET /api/search?p=red%00 HTTP/1.1\r\n" + host + auth + "\r\n", 400},
      {"NUL", std::string("GET /api/search?p=red\0 HTTP/1.1\r\n", 33) + host + auth + "\r\n", 400},
      {"..", "GET /api/images/../../etc/passwd HTTP/1.1\r\n" + host + auth + "\r\n", 404},
      {"encoded slashes",
       "GET /api/images/0%2F..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\n" + host + auth + "\r\n", 404},
      {"a 2 GB body",
       "POST /api/search HTTP/1.1\r\n" + host + auth + "Content-Length: 2147483648\r\n\r\n", 413},
      {"a body that is not an image",
       "POST /api/search HTTP/1.1\r\n" + host + auth + "Content-Length: 9\r\n\r\nnot image", 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = serve_testing::exchange(port, c.bytes);
    EXPECT_EQ(r.status, c.status) << r.body;
    // An answer with a body must explain itself as JSON, even when the request was too broken to
    // reach a handler.
    if (r.status >= 400 && !r.body.empty()) {
      EXPECT_TRUE(Json::parse(r.body).contains("error")) << r.body;
    }
  }
  const Reply original = get("/api/images/0/file");
  EXPECT_EQ(original.status, 200u);
  EXPECT_EQ(original.field("content-type"), "image/png");
  // The eight bytes every PNG file starts with.
  EXPECT_EQ(original.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  // An offset past the end is no error but an empty page.
  const Reply past = get("/api/search?p=red&offset=1000");
  EXPECT_EQ(past.status, 200u);
  EXPECT_EQ(Json::parse(past.body)["results"].size(), 0u);
  {  // gone mid-answer: the original's bytes asked for and not read
    // The block ends right after the send, so the destructor closes the socket with the answer
    // unread.
    serve_testing::Connection c(port);
    c.send("GET /api/images/0/file HTTP/1.1\r\n" + host + auth + "\r\n");
  }
  EXPECT_EQ(get("/api/status").status, 200u);
  EXPECT_EQ(testing_support::sql(library_->args({})[2], "SELECT count(*) FROM image"), before)
      << "nothing written to the collection";
}

// Whether process pid is blocked reading its standard input, under any
// descriptor of it (a list "-" is read through /dev/stdin).
bool readingInput(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // Linux shows here the system call a process is blocked in, its number first and then its
  // arguments in hexadecimal. On x86-64 number 0 is read, whose first argument is the descriptor.
  // A process that is running shows a single word instead, so the second extraction fails and the
  // answer is false.
  std::ifstream in(proc + "/syscall");
  std::string number, fd;
  if (!(in >> number >> fd) || number != "0") return false;
  const auto link = [](const std::string& path) {
    char target[256];
    // readlink does not end the text with a NUL, so the string is built from the length it
    // returns; a failure gives an empty string.
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  };
  // Descriptors are compared by what they point to, not by number, since opening /dev/stdin gives
  // another number for the same pipe. An empty link is turned down first, or two failed lookups
  // would count as equal.
  const std::string input = link(proc + "/fd/0");
  return !input.empty() &&
         link(proc + "/fd/" + std::to_string(std::stoul(fd, nullptr, 16))) == input;
}

TEST(ServeRun, SigtermDuringLoadEndsTheRunAndNoAddressIsPrinted) {
  Library library;
  // The list comes on standard input, which stays open: the run is
  // loading until it ends.
  ServerProcess server(library.images.dir.path(), {kRank, "--serve", "127.0.0.1:0", "-l", "-"});
  while (!readingInput(server.pid())) usleep(1000);
  // The signal is sent only once the process is seen waiting for its list, so it arrives during
  // the load and not before the program has set itself up.
  server.signal(SIGTERM);
  std::string out;
  // The shell's convention for an end by signal: 128 + 15 gives 143. Once it is serving, the same
  // signal ends the server with 0.
  EXPECT_EQ(server.wait(&out), 128 + SIGTERM);
  EXPECT_EQ(out, "");
}

TEST(ServeRun, APortInUseIsAClearErrorAndSigintEndsCleanly) {
  Library library;
  ServerProcess first(library.images.dir.path(), library.args({"--serve", "127.0.0.1:0"}));
  ASSERT_TRUE(first.ready()) << first.errors();
  // Asks for the very port the first server was given, while that one still holds it.
  ServerProcess second(library.images.dir.path(),
                       library.args({"--serve", "127.0.0.1:" + std::to_string(first.port())}));
  std::string out;
  EXPECT_EQ(second.wait(&out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(second.errors().find("cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                                 ": Address already in use"),
            std::string::npos)
      << second.errors();
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0) << first.errors();
  // A port above 65535 is a mistake in the arguments and ends with 2, where a port that is taken
  // ends with 1.
  ServerProcess bad(library.images.dir.path(), library.args({"--serve", "127.0.0.1:99999"}));
  EXPECT_EQ(bad.wait(), 2);
}

TEST(ServeRun, AWatchedFolderGainingChangingAndLosingAFileIsServedAsItIs) {
  Library library;
  ServerProcess server(library.images.dir.path(),
                       library.args({"--serve", "127.0.0.1:0", "-j", "2"}));
  ASSERT_TRUE(server.ready()) << server.errors();
  // Asks for the single image nearest to pure magenta, a colour that none of the library's twelve
  // has.
  const auto search = [&] {
    return Json::parse(fetch(server.port(), "GET", "/api/search?p=ff00ff&k=1",
                             {{"Authorization", "Bearer " + server.token()}})
                           .body);
  };
  const std::string added = library.images.path("new.png");
  const std::string hidden = library.images.path(".new.png");
  // Written under a hidden name and moved in, as a copy tool does.
  testing_support::writeImage(hidden, testing_support::flatImage(10, 10, {255, 0, 255}));
  // A rename within one folder is a single step, so the server cannot come upon a visible file
  // that is half written.
  ASSERT_EQ(std::rename(hidden.c_str(), added.c_str()), 0);
  ASSERT_TRUE(server.waitForError("serving 13 images", 1)) << server.errors();
  Json found = search();
  EXPECT_EQ(found["results"][0]["path"], added);
  // The new image is magenta in every pixel, (255, 0, 255), so it matches ff00ff exactly.
  EXPECT_EQ(found["results"][0]["distance"], 0);
  EXPECT_EQ(found["total"], 13);

  testing_support::writeImage(added, testing_support::flatImage(10, 10, {0, 255, 0}));
  // Changing a file leaves the count at 13, so the same message has to be waited for a second
  // time.
  ASSERT_TRUE(server.waitForError("serving 13 images", 2)) << server.errors();
  found = search();
  // With the file now green no image is all magenta; a distance of 0 would mean the old colours
  // were still served.
  EXPECT_NE(found["results"][0]["distance"], 0) << "the changed file is no longer magenta";

  ASSERT_EQ(std::remove(added.c_str()), 0);
  ASSERT_TRUE(server.waitForError("serving 12 images", 1)) << server.errors();
  found = search();
  // Both the count and the results must have dropped the file, not just one of them.
  EXPECT_EQ(found["total"], 12);
  EXPECT_NE(found["results"][0]["path"], added);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.errors();
}

}  // namespace
