// Whole runs of the installed hueloom-rank beyond one machine: a list
// indexed shard by shard into stores equals one store of it, entries and
// results byte for byte; several stores searched together equal one;
// --merge of the shards' results equals the run over their union, ties
// included, under both distances; GNU parallel running the documented
// recipe; and the bad input of each, refused with a message and nothing
// on standard output.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rank/store/store_format.h"
#include "rank_run.h"
#include "shard_library.h"
#include "test_support.h"

namespace {

using testing_support::readFile;
using testing_support::RunResult;
using testing_support::writeFile;

// -s for each store, in the order given.
std::vector<std::string> storeArgs(const std::vector<std::string>& stores) {
  // One path gives a plain single-store run; a second "-s" makes it a run over stores searched
  // together, which are read but not written.
  std::vector<std::string> args;
  for (const std::string& store : stores) args.insert(args.end(), {"-s", store});
  return args;
}

// Takes a by value, so a braced list or another call's result can be extended in place and calls
// can be nested; a vector the caller still holds is left as it was. The arguments of a stay before
// those of b, which keeps an option next to its value.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Stores of the library split N ways, shard K in "shard-K-of-N.db".
std::vector<std::string> splitStores(const ShardLibrary& library, std::size_t n) {
  std::vector<std::string> stores;
  // K counts from 1 to N, as --shard takes it. n must be at least 1, because index() reads an n of
  // 0 as no --shard at all; with n = 1 the single store is still made with "--shard 1/1".
  for (std::size_t k = 1; k <= n; ++k) {
    stores.push_back(
        library.path("shard-" + std::to_string(k) + "-of-" + std::to_string(n) + ".db"));
    library.index(stores.back(), k, n);
  }
  return stores;
}

// The store of the whole list is the reference. For each way of splitting, first the rows of the
// shard stores and then the output of a search over all of them are compared with it, so a
// difference in the results can be told from a difference in what was indexed.
TEST(RankShards, AListSplitAnyWayIsOneStore) {
  const ShardLibrary library(kRank);
  const std::string one = library.path("one.db");
  library.index(one);
  const std::vector<std::string> whole = ShardLibrary::entries({one});
  // The list has 15 names, among them notes.txt, which is no image: it must have a row too, so
  // that a shard holding it can be compared like the others.
  ASSERT_EQ(whole.size(), library.list.size());
  for (std::size_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(std::to_string(n) + " shards");
    std::vector<std::string> stores = splitStores(library, n);
    // entries() sorts the rows of all the stores together, so it does not matter which shard holds
    // which path. A path left out of every shard, or indexed in two, changes the number of rows
    // and fails here.
    EXPECT_EQ(ShardLibrary::entries(stores), whole);
    // The stores in another order than their shards'.
    std::reverse(stores.begin(), stores.end());
    // The results must not depend on the order of the -s options. With n = 4, reversing gives 4,
    // 3, 2, 1, and rotating by 4 / 2 = 2 gives 2, 1, 4, 3.
    std::rotate(stores.begin(), stores.begin() + static_cast<long>(n / 2), stores.end());
    for (const char* distance : {"perceptual", "rgb"})
      for (const char* format : {"text", "tsv", "json"}) {
        SCOPED_TRACE(std::string(distance) + ", " + format);
        std::vector<std::string> args =
            joined(library.queries("5"), {"-d", distance, "-f", format});
        // The flows too, where the format has a place for them.
        if (std::string(format) != "tsv") args.push_back("-e");
        // The same args go to both runs, so the stores are the one difference between them. The
        // library holds four images of one red and three of one navy, so the order among equal
        // distances is part of what is compared.
        const RunResult expected = library.run(joined({"-s", one}, args));
        ASSERT_EQ(expected.status, 0) << expected.err;
        const RunResult got = library.run(joined(storeArgs(stores), args));
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out);
      }
  }
}

// Searches pairs of stores that share paths, and expects exactly what one up-to-date store gives:
// a shared path must not show twice, and an entry out of date must not win over a current one.
TEST(RankShards, APathInTwoStoresIsOneImageOfTheEntryThatMatchesItsFile) {
  ShardLibrary library(kRank);
  const std::string old = library.path("old.db");
  library.index(old);
  // "z red.bmp" turns navy after old.db was made: its entry there no
  // longer matches, the one of the store made since does.
  library.rewrite("z red.bmp", testing_support::flatImage(4, 4, {128, 0, 0}),
                  testing_support::kPast + 1000);
  const std::string fresh = library.path("fresh.db");
  library.index(fresh);
  // Made after the rewrite, like fresh.db, so its entries are current; each path in it is in
  // fresh.db as well.
  const std::string shard = library.path("shard.db");
  library.index(shard, 1, 2);
  const std::vector<std::string> args = joined(library.queries("0"), {"-f", "tsv"});
  // Run once, after the rewrite, on the store that knows the navy "z red.bmp"; it is the reference
  // for every case below.
  const RunResult expected = library.run(joined({"-s", fresh}, args));
  ASSERT_EQ(expected.status, 0) << expected.err;
  struct Case {
    const char* name;
    std::vector<std::string> stores;
    std::string warning;  // "" for none
  };
  // The first two cases swap the order, so neither the first nor the last store can simply win.
  // The last gives one store twice, which makes it a run over several stores, and these are only
  // read; the changed file is in both, yet the warning counts 1 image.
  const std::vector<Case> cases = {
      {"an old store and the store made since", {old, fresh}, ""},
      {"the same, the other way round", {fresh, old}, ""},
      {"a shard with its whole store", {shard, fresh}, ""},
      {"only the old stores: the changed file decoded",
       {old, old},
       "warning: 1 image changed since its store was made is decoded for this run only (stores "
       "searched together are only read; index them again with -s FILE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult got = library.run(joined(storeArgs(c.stores), args));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, expected.out);
    // The whole of standard error is compared, with the warning first and then whatever the
    // single-store run says. In a case with no warning, any extra line is a failure.
    EXPECT_EQ(got.err, c.warning + expected.err);
  }
}

// Stores searched together are only read: an entry made under the other
// --background is decoded for the run, and said so; the results are those
// of a store made under the run's own.
TEST(RankShards, EntriesOfTheOtherBackgroundRuleAreDecodedForTheRun) {
  const ShardLibrary library(kRank);
  const std::vector<std::string> keep = {"--background", "keep"};
  const std::string oneKept = library.path("one-kept.db"), one = library.path("one.db");
  // The zeros for k and n leave out --shard, so this store holds the whole list, with the option
  // in keep passed on.
  library.index(oneKept, 0, 0, keep);
  library.index(one);
  std::vector<std::string> kept, ignored;
  // Each round makes shard K of 2 twice, once with "--background keep" and once with the default
  // rule, so the two pairs differ in nothing but the rule.
  for (std::size_t k = 1; k <= 2; ++k) {
    kept.push_back(library.path("kept-" + std::to_string(k) + ".db"));
    library.index(kept.back(), k, 2, keep);
    ignored.push_back(library.path("ignored-" + std::to_string(k) + ".db"));
    library.index(ignored.back(), k, 2);
  }
  // The count comes with its noun, as in "14 images", because the rest of the sentence is fixed
  // text.
  const auto warning = [](const std::string& count) {
    return "warning: " + count +
           " indexed with the other --background are decoded for this run only (stores "
           "searched together are only read; index them again with -s FILE and this run's "
           "--background)\n";
  };
  const std::vector<std::string> asked = joined(library.queries("0"), {"-f", "json"});
  // The counts follow from the library. Of 15 names, notes.txt is no image, which leaves 14 kept
  // entries to decode. In the other direction just the three pages had a background left out: "f
  // page.png", "f page_24x24.png" and "g grey page.png". Adding an image to ShardLibrary changes
  // these numbers.
  const struct {
    const char* name;
    std::vector<std::string> stores, options;
    std::string store;    // made under the run's rule: what the run gives
    std::string warning;  // "" for none
  } cases[] = {
      {"kept, searched so", kept, keep, oneKept, ""},
      {"kept, searched leaving backgrounds out: every image", kept, {}, one, warning("14 images")},
      {"left out, searched keeping them: the pages", ignored, keep, oneKept, warning("3 images")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference store was made under the rule this run asks for, so it can answer from its
    // entries; the options are the same in both runs.
    const RunResult expected = library.run(joined(joined({"-s", c.store}, asked), c.options));
    ASSERT_EQ(expected.status, 0) << expected.err;
    const RunResult got = library.run(joined(joined(storeArgs(c.stores), asked), c.options));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, c.warning + expected.err);
  }
}

// Searches each shard by itself into a results file, merges the files, and compares the outcome
// with one run over all the shard stores.
TEST(RankShards, MergedShardResultsAreTheUnionsRun) {
  const ShardLibrary library(kRank);
  const std::vector<std::string> stores = splitStores(library, 3);
  for (const char* distance : {"perceptual", "rgb"})
    for (const char* format : {"tsv", "json"})
      for (const char* k : {"1", "4", "0"}) {
        SCOPED_TRACE(std::string(distance) + ", " + format + ", -k " + k);
        // The part runs and the union run share these arguments, since --merge refuses files whose
        // queries differ.
        const std::vector<std::string> asked =
            joined(library.queries(k), {"-d", distance, "-f", format});
        std::vector<std::string> files;
        for (std::size_t s = 0; s < stores.size(); ++s) {
          // The names carry the shard and the format but not the distance or k, so a later round
          // writes over the files of an earlier one before it merges them.
          files.push_back(library.path("part-" + std::to_string(s) + "." + format));
          const RunResult part = library.run(joined({"-s", stores[s], "-o", files.back()}, asked));
          ASSERT_EQ(part.status, 0) << part.err;
        }
        // Merges the parts in the order 1, 2, 0, so a result that depended on the order of the
        // files would show among the ties.
        std::rotate(files.begin(), files.begin() + 1, files.end());
        // The trailing underscore is needed because union is a C++ keyword.
        const RunResult union_ = library.run(joined(storeArgs(stores), asked));
        ASSERT_EQ(union_.status, 0) << union_.err;
        // The shards' -k: whole shards of fewer images than k look the same
        // as runs cut at k.
        const RunResult merged = library.run(joined(joined({"--merge"}, files), {"-k", k}));
        EXPECT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.err, "");
        EXPECT_EQ(merged.out, union_.out);
        // TSV is left out because it holds query numbers and not the queries, and turning it into
        // text is refused, as the last test checks.
        if (std::string(format) == "json") {
          // The JSON Lines hold all the other formats need.
          const RunResult text = library.run(
              joined(joined({"--merge"}, files), {"-f", "text", "-d", distance, "-k", k}));
          EXPECT_EQ(text.out,
                    library
                        .run(joined(storeArgs(stores),
                                    joined(library.queries(k), {"-d", distance, "-f", "text"})))
                        .out);
        }
      }
}

TEST(RankShards, GnuParallelRunsTheDocumentedRecipe) {
  // The shell's status is not 0 when it finds no such command, and the test is then skipped, not
  // failed.
  if (system("command -v parallel >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (scripts/setup-deps.sh test)";
  const ShardLibrary library(kRank);
  const std::string one = library.path("one.db");
  library.index(one);
  // docs/beyond-one-machine.md's recipe, on local jobs in place of
  // --sshlogin's hosts; run again with --resume-failed, it has nothing left.
  const std::string shard =
      kRank + " -l " + library.listFile + " --shard {}/4 -s shard-{}.db -j 2 ::: $(seq 4)";
  // The first round indexes the four shards, and the second reads the same log. The shell expands
  // $(seq 4) and parallel puts each number in place of {}; the relative names of the log and the
  // stores fall in the library's folder, where the shell is started.
  for (const char* again : {"", "--resume-failed "}) {
    SCOPED_TRACE(again);
    const std::string recipe =
        std::string("parallel --will-cite -j 4 --retries 3 --joblog log ") + again + shard;
    const RunResult r =
        testing_support::ChildProcess(library.dir.path(), {"/bin/sh", "-c", recipe}).wait();
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Both rounds share this log, so a shard indexed again in the second would add a sixth line.
  const std::string log = readFile(library.path("log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;  // a header, each shard once
  std::vector<std::string> stores;
  for (int k = 1; k <= 4; ++k) stores.push_back(library.path("shard-" + std::to_string(k) + ".db"));
  EXPECT_EQ(ShardLibrary::entries(stores), ShardLibrary::entries({one}));
  const RunResult expected = library.run(joined({"-s", one}, library.queries()));
  EXPECT_EQ(library.run(joined(storeArgs(stores), library.queries())).out, expected.out);
}

// First makes one bad file for each kind of refusal, then runs the table of cases, where a good
// store or results file mostly stands beside the bad one, so the message has to name the right
// one.
TEST(RankShards, BadInputIsRefusedNamingItBeforeAnyOutput) {
  const ShardLibrary library(kRank);
  const std::vector<std::string> stores = splitStores(library, 2);
  const std::string a = stores[0], b = stores[1];
  // Copies the bytes of store a and then changes the copy with SQL, so it differs from a readable
  // store just in what the statement does, and a itself stays usable.
  const auto copied = [&](const std::string& name, const std::string& statement) {
    const std::string copy = library.path(name);
    writeFile(copy, readFile(a));
    if (!statement.empty()) testing_support::sql(copy, statement);
    return copy;
  };
  // user_version is SQLite's own number in the file's header; setting it leaves the tables as they
  // were, so it is the version alone that gets these two refused.
  const std::string old = copied("old.db", "PRAGMA user_version = 1");
  const std::string newer = copied("newer.db", "PRAGMA user_version = 99");
  // Worked out from kStoreVersion, so the case keeps testing the version just before when that
  // constant is raised.
  const int before = Hueloom::kStoreVersion - 1;
  const std::string last = copied("last.db", testing_support::olderStoreSql(before));
  const std::string text = library.path("text.db");
  writeFile(text, "not a store\n");
  const auto results = [&](const std::string& name, const std::vector<std::string>& query,
                           const std::string& format) {
    const std::string file = library.path(name);
    const RunResult r = library.run(joined({"-s", a, "-o", file, "-f", format}, query));
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
  };
  // The first two files hold the same queries in two formats. The next differs from a.json in its
  // second query, and k1.tsv from a.tsv in its -k, so each merge below has one thing to object to.
  const std::string tsv = results("a.tsv", {"-p", "red", "-p", "navy"}, "tsv");
  const std::string json = results("a.json", {"-p", "red", "-p", "navy"}, "json");
  const std::string otherQueries = results("other.json", {"-p", "red", "-p", "white"}, "json");
  const std::string k1 = results("k1.tsv", {"-p", "red", "-p", "navy", "-k", "1"}, "tsv");
  const std::string cut = library.path("cut.json");
  writeFile(cut, readFile(json).substr(0, readFile(json).size() / 2 + 3));  // within a line
  // A file's name in hex that is no hex: read as NUL bytes, it named no file.
  const std::string badHex = library.path("bad-hex.json");
  std::string lines = readFile(json);
  // The pattern is 8 characters long, so quoted + 8 is where the path's value begins. The new
  // field goes in before the next comma, giving "path":"...","path_hex":"zz", and the line is
  // still valid JSON. This counts on there being no comma in the path.
  const std::size_t quoted = lines.find("\"path\":\"");
  lines.insert(lines.find(',', quoted + 8), ",\"path_hex\":\"zz\"");
  writeFile(badHex, lines);
  // In these cases status 2 goes with a command line that is wrong by itself, and 1 with a refusal
  // that depends on what a file holds or whether it opens. The message is a part of the expected
  // text, looked for anywhere in standard error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shard 0/4",
       {"-l", library.listFile, "--shard", "0/4", "-p", "red"},
       2,
       "--shard \"0/4\": not K/N, whole numbers with 1 <= K <= N"},
      {"shard 5/4",
       {"-l", library.listFile, "--shard", "5/4", "-p", "red"},
       2,
       "--shard \"5/4\": not K/N"},
      {"shard a/b",
       {"-l", library.listFile, "--shard", "a/b", "-p", "red"},
       2,
       "--shard \"a/b\": not K/N"},
      {"a store missing",
       {"-s", a, "-s", library.path("gone.db"), "-p", "red"},
       1,
       "cannot open store \"" + library.path("gone.db") + "\": No such file or directory"},
      {"not a store",
       {"-s", a, "-s", text, "-p", "red"},
       1,
       "store \"" + text + "\" is not a SQLite database"},
      {"a store of version 1",
       {"-s", old, "-s", b, "-p", "red"},
       1,
       "store \"" + old + "\" has version 1, and only a run that may write it"},
      {"a store of the version before this one",
       {"-s", a, "-s", last, "-p", "red"},
       1,
       "store \"" + last + "\" has version " + std::to_string(before) +
           ", and only a run that may write it"},
      {"a store of another build",
       {"-s", b, "-s", newer, "-p", "red"},
       1,
       "store \"" + newer + "\" has version 99, and this build reads only version"},
      {"a list with several stores",
       {"-s", a, "-s", b, "-l", library.listFile, "-p", "red"},
       2,
       "-s given 2 times: the stores are the collection, read only, and take no --list"},
      {"several stores, no query", {"-s", a, "-s", b}, 2, "the stores are only read"},
      {"merge of other queries",
       {"--merge", json, otherQueries},
       1,
       "results file \"" + otherQueries + "\" holds other queries than \"" + json + "\""},
      {"merge of a file cut short",
       {"--merge", json, cut},
       1,
       "results file \"" + cut + "\": it is cut short"},
      {"merge of a name in hex that is no hex",
       {"--merge", json, badHex},
       1,
       "results file \"" + badHex + "\": line 1: not a query's results"},
      {"merge of two formats",
       {"--merge", tsv, json},
       1,
       "results file \"" + json + "\" is JSON Lines, and \"" + tsv + "\" is not"},
      {"merge of another -k",
       {"--merge", tsv, k1},
       1,
       "results file \"" + k1 + "\" has 1 results a query where others have"},
      {"merge for more than the files hold",
       {"--merge", k1, "-k", "3"},
       1,
       "-k 3: results file \"" + k1 + "\" has only 1 results a query"},
      {"merge of TSV into text",
       {"--merge", tsv, "-f", "text"},
       1,
       "TSV results hold only query numbers"},
      {"merge with a list", {"--merge", tsv, "-l", library.listFile}, 2, "it takes no --list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = library.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal must come before the first result, even when the first store or file given is
    // good.
    EXPECT_EQ(r.out, "");
  }
  // Nothing refused was written.
  EXPECT_EQ(readFile(text), "not a store\n");
}

}  // namespace
