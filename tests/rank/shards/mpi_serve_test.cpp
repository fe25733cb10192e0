// hueloom-rank-mpi --serve under mpirun on this machine, over 127.0.0.1
// only: with 1, 2 and 3 processes over three shard stores, the API's
// searches (a palette, both distances, exclusions, a later page, an image
// of the collection by the id an answer gave it, the background left out
// of each image) are exactly the installed hueloom-rank's -f json over the
// same stores; a request without the token
// is refused; SIGTERM to process 0 ends the job with status 0; a port in
// use ends it with 1.
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "mpi_job.h"
#include "server_process.h"
#include "shard_library.h"
#include "test_support.h"

namespace {

using Json = nlohmann::json;
using serve_testing::distanceTexts;
using serve_testing::fetch;
using serve_testing::Reply;
using serve_testing::ServerProcess;

// The process of the job mpirun (a child of it) whose place is 0; -1 when
// there is none.
pid_t processZero(pid_t mpirun) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    // pid (comm) state ppid ...: the command may hold spaces, not ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != mpirun)
      continue;
    std::ifstream environ("/proc/" + name + "/environ");
    const std::string text((std::istreambuf_iterator<char>(environ)), {});
    const std::string place = std::string(1, '\0') + "OMPI_COMM_WORLD_RANK=0" + '\0';
    if (('\0' + text).find(place) != std::string::npos) found = static_cast<pid_t>(std::stol(name));
  }
  closedir(proc);
  return found;
}

using MpiServe = MpiTest;

TEST_F(MpiServe, AnyNumberOfProcessesServesTheCommandLinesAnswers) {
  const ShardLibrary library(kRank);
  const std::vector<std::string> storeArgs = shardStoreArgs(library, 3);
  const auto commandLine = [&](const std::vector<std::string>& query) {
    std::vector<std::string> args = storeArgs;
    args.insert(args.end(), {"-f", "json"});
    args.insert(args.end(), query.begin(), query.end());
    const testing_support::RunResult r = library.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  struct Case {
    const char* target;
    std::vector<std::string> query;  // of the command line
    std::size_t skip;                // ranks of the command line before the API's
  };
  const Case cases[] = {
      {"/api/search?p=red&k=5", {"-p", "red", "-k", "5"}, 0},
      {"/api/search?p=navy:70;white:30&k=6&d=rgb",
       {"-p", "navy:70;white:30", "-k", "6", "-d", "rgb"},
       0},
      {"/api/search?p=white:50&x=red&k=5", {"-p", "white:50", "-x", "red", "-k", "5"}, 0},
      {"/api/search?p=red&k=3&offset=2", {"-p", "red", "-k", "5"}, 2},
      {"/api/search?p=any%20blue:60&k=5", {"-p", "any blue:60", "-k", "5"}, 0},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(commandLine(c.query));
  const std::string pink = library.path("pink.bmp");
  const std::string byImage = commandLine({pink, "-k", "6"});
  const std::string everything = commandLine({"-p", "white", "-k", "50"});

  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    std::vector<std::string> args = storeArgs;
    args.insert(args.end(), {"-j", "2", "--serve", "127.0.0.1:0"});
    const std::vector<std::string> argv = mpirunArgv(processes, args);
    ServerProcess server(library.dir.path(), argv);
    ASSERT_TRUE(server.ready()) << server.errors();
    const auto get = [&server](const std::string& target) {
      return fetch(server.port(), "GET", target, {{"Authorization", "Bearer " + server.token()}});
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.target);
      const Reply r = get(c.target);
      ASSERT_EQ(r.status, 200u) << r.body;
      const Json api = Json::parse(r.body);
      const Json cli = Json::parse(expected[i]);
      std::vector<std::string> cliDistances = distanceTexts(expected[i]);
      cliDistances.erase(cliDistances.begin(), cliDistances.begin() + static_cast<long>(c.skip));
      EXPECT_EQ(distanceTexts(r.body), cliDistances);
      ASSERT_EQ(api["results"].size(), cli["results"].size() - c.skip);
      for (std::size_t k = 0; k < api["results"].size(); ++k) {
        EXPECT_EQ(api["results"][k]["rank"], cli["results"][k + c.skip]["rank"]);
        EXPECT_EQ(api["results"][k]["path"], cli["results"][k + c.skip]["path"]);
      }
    }
    // Every file of the list, every one but the file that is no image
    // searched, on any process.
    const Json status = Json::parse(get("/api/status").body);
    EXPECT_EQ(status["images"], library.list.size());
    EXPECT_EQ(status["searchable"], library.list.size() - 1);
    const Json all = Json::parse(get("/api/search?p=white&k=50").body);
    EXPECT_EQ(all["total"], library.list.size() - 1);
    ASSERT_EQ(all["results"].size(), Json::parse(everything)["results"].size());
    // The id an answer gave an image is that image, as a query and as a
    // file, whichever process holds it, with what was left out of it as
    // the command line says it.
    const Json allOfCli = Json::parse(everything)["results"];
    std::string id;
    std::size_t leftOut = 0;
    for (std::size_t k = 0; k < all["results"].size(); ++k) {
      const Json& result = all["results"][k];
      if (result["path"] == pink) id = std::to_string(result["id"].get<int>());
      ASSERT_EQ(result["path"], allOfCli[k]["path"]);
      const Json info =
          Json::parse(get("/api/images/" + std::to_string(result["id"].get<int>())).body);
      EXPECT_EQ(info.value("background", Json()), allOfCli[k].value("background", Json()))
          << result["path"];
      if (info.contains("background")) ++leftOut;
    }
    EXPECT_GE(leftOut, 1u) << "the pages' backgrounds are said";
    ASSERT_NE(id, "");
    EXPECT_EQ(distanceTexts(get("/api/search?image=" + id + "&k=6").body), distanceTexts(byImage));
    EXPECT_EQ(Json::parse(get("/api/images/" + id).body)["path"], pink);
    const Reply file = get("/api/images/" + id + "/file");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, testing_support::readFile(pink));
    EXPECT_EQ(get("/api/images/99").status, 404u);
    // Nothing of the collection without the token.
    const Reply refused = fetch(server.port(), "GET", "/api/search?p=red");
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(refused.body.find(".bmp"), std::string::npos);

    const pid_t zero = processZero(server.pid());
    ASSERT_GT(zero, 0);
    kill(zero, SIGTERM);
    std::string rest;
    EXPECT_EQ(server.wait(&rest), 0) << server.errors();
    EXPECT_EQ(rest, "") << "one line on standard output";
  }
}

// A port in use is process 0's clear error, and the whole job ends with 1
// before any address is printed.
TEST_F(MpiServe, APortInUseEndsTheJobWithItsMessage) {
  const ShardLibrary library(kRank);
  const std::string store = library.path("shard.db");
  library.index(store);
  const auto job = [&](int processes, const std::string& address) {
    return std::make_unique<ServerProcess>(
        library.dir.path(), mpirunArgv(processes, {"-s", store, "-s", store, "--serve", address}));
  };
  const std::unique_ptr<ServerProcess> first = job(1, "127.0.0.1:0");
  ASSERT_TRUE(first->ready()) << first->errors();
  const std::string address = "127.0.0.1:" + std::to_string(first->port());
  const std::unique_ptr<ServerProcess> second = job(2, address);
  std::string out;
  EXPECT_EQ(second->wait(&out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(second->errors().find("hueloom-rank-mpi: cannot listen on " + address),
            std::string::npos)
      << second->errors();
  kill(processZero(first->pid()), SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->errors();
}

}  // namespace
