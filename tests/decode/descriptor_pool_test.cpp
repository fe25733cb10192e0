// The worker processes: faults injected through a decoder that crashes,
// hangs, exits, eats memory or complains on command; real decoders under
// the memory limit; results independent of the number of workers;
// thumbnails; the progress line on a terminal.
#include "decode/descriptor_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/reporter.h"
#include "common/text.h"
#include "decode/limits.h"
#include "gendescriptor.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

namespace {

using Hueloom::DecodeOptions;
using Hueloom::ImageDescriptor;
using testing_support::pixelsImage;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeImage;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Where the tests that look at descriptors, not at warnings, report.
Hueloom::RecordingReporter quiet;

// A decoder run by a script, the file's content, one command a line:
//   say TEXT     writes TEXT and a line feed to standard error
//   note TEXT    sets the note
//   eat N        holds N MiB, written to, until the decode ends
//   keep N       holds N MiB, written to, for the rest of the worker's life
//   pid          gives the descriptor with the worker's process id in bin 0
//   burn MS      spins for MS milliseconds of processor time
//   abort | segv | exit N (_exit) | quit N (std::exit) | hang | overflow | fail
//   bin B        gives the descriptor with 100 in bin B
bool scriptedDecode(int fd, std::vector<int>* descriptor, std::string* note, Hueloom::Background*) {
  descriptor->assign(kBins, 0);
  note->clear();
  std::string script;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    script.append(buf, static_cast<std::size_t>(n));
  std::vector<std::vector<char>> held;
  std::string line;
  for (std::size_t at = 0; at < script.size(); at += line.size() + 1) {
    line = script.substr(at, script.find('\n', at) - at);
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "say") {
      const std::string text = rest + "\n";
      if (write(STDERR_FILENO, text.data(), text.size()) < 0) return false;
    } else if (word == "note") {
      *note = rest;
    } else if (word == "eat") {
      for (int k = 0; k < std::atoi(rest.c_str()); ++k) held.emplace_back(kMiB, 1);
    } else if (word == "keep") {
      for (int k = 0; k < std::atoi(rest.c_str()); ++k) new std::vector<char>(kMiB, 1);
    } else if (word == "pid") {
      (*descriptor)[0] = static_cast<int>(getpid());
      return true;
    } else if (word == "burn") {
      const std::clock_t until = std::clock() + std::atoi(rest.c_str()) * (CLOCKS_PER_SEC / 1000);
      while (std::clock() < until) {
      }
    } else if (word == "abort") {
      std::abort();
    } else if (word == "segv") {
      std::raise(SIGSEGV);
    } else if (word == "exit") {
      _exit(std::atoi(rest.c_str()));
    } else if (word == "quit") {
      std::exit(std::atoi(rest.c_str()));
    } else if (word == "hang") {
      for (;;) pause();
    } else if (word == "overflow") {
      char* volatile bytes = new char[8];
      bytes[8] = 1;
      delete[] bytes;
    } else if (word == "fail") {
      return false;
    } else if (word == "bin") {
      (*descriptor)[std::atoi(rest.c_str())] = 100;
      return true;
    }
  }
  return false;
}

std::vector<int> oneBin(int bin) {
  std::vector<int> values(kBins, 0);
  if (bin >= 0) values[bin] = 100;
  return values;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A static object of the program: its destructor is one of the exit
// handlers that must never run in a worker.
struct ProgramState {
  const pid_t owner = getpid();
  ~ProgramState() {
    if (getpid() != owner) {
      const char text[] = "the program's exit handler ran in a worker\n";
      if (write(STDERR_FILENO, text, sizeof text - 1) < 0) _exit(99);
    }
  }
} programState;

// Every kind of fault among good images: each costs its own image only,
// with its cause; results come in list order, each once.
TEST(DescriptorPool, EachFaultCostsItsImageOnly) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string script;
    bool decoded;
    int bin;  // the descriptor's one full bin, -1 for all zeros
    std::string note;
    std::string lastWords;  // a part of them
    bool underAsan;         // the case holds in sanitizer builds
  } cases[] = {
      {"bin 7", true, 7, "", "", true},
      {"say about to abort\nabort", false, -1, "the decoder crashed (signal 6)", "about to abort",
       true},
      {"bin 8", true, 8, "", "", true},
      {"exit 3", false, -1, "the decoder crashed (exit status 3)", "", true},
      {"say quitting\nquit 4", false, -1, "the decoder crashed (exit status 4)", "quitting", true},
      {"segv", false, -1, "the decoder crashed (signal 11)", "", false},
      {"say Premature end of JPEG file\nbin 9", true, 9,
       "the decoder reported \"Premature end of JPEG file\"; indexed from the pixels it gave", "",
       true},
      // Metadata only: nothing to say.
      {"say libpng warning: iCCP: known incorrect sRGB profile\nbin 10", true, 10, "", "", true},
      {"say libpng warning: iCCP: known incorrect sRGB profile\n"
       "say Corrupt JPEG data: 3 extraneous bytes before marker 0xd9\n"
       "say Corrupt JPEG data: 3 extraneous bytes before marker 0xd9\n"
       "say Premature end of JPEG file\nbin 11",
       true, 11,
       "the decoder reported \"Corrupt JPEG data: 3 extraneous bytes before marker "
       "0xd9\" and 1 more complaint; indexed from the pixels it gave",
       "", true},
      {"say [ WARN:0@0.235] global ./modules/x.cpp (299) callback OpenJPEG2000: Stream too short\n"
       "say imread_('/proc/self/fd/5'): can't read data: OpenCV(4.6.0) x.cpp:1: error\nfail",
       false, -1, "the decoder reported \"OpenJPEG2000: Stream too short\"", "", true},
      // The decoder's own note comes first.
      {"say Premature end of JPEG file\nnote its own words\nbin 12", true, 12, "its own words", "",
       true},
      {"fail", false, -1, "", "", true},
      // 96 MiB fails under the 64 MiB share and succeeds alone with 128.
      {"eat 96\nbin 13", true, 13, "", "", false},
      {"eat 200\nbin 14", false, -1, "the decoder needed more than 128 MiB", "", false},
      {"bin 15", true, 15, "", "", true},
  };
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    paths.push_back(dir.file("case" + std::to_string(k)));
    writeFile(paths.back(), cases[k].script);
  }
  const std::size_t scripted = paths.size();
  paths.push_back(dir.file("missing"));
  paths.push_back(dir.path());
  paths.push_back(dir.file("fifo"));
  paths.push_back(std::string("case0\0x", 7));

  // No image here may meet the time limit: the default one lies far beyond
  // what load can stretch any of them to (the one that eats 200 MiB once
  // took longer than a limit of 0.5 s on a busy machine, and was said to
  // have timed out). The time limit has a test of its own.
  DecodeOptions options;
  options.workers = 3;
  options.memoryShare = 64 * kMiB;
  options.memoryBudget = 128 * kMiB;
  options.decode = scriptedDecode;
  std::vector<std::size_t> order;
  const std::vector<ImageDescriptor> images = Hueloom::describeImages(
      paths, options, quiet,
      [&order](std::size_t index, const ImageDescriptor&) { order.push_back(index); });

  ASSERT_EQ(images.size(), paths.size());
  std::vector<std::size_t> listOrder(paths.size());
  for (std::size_t i = 0; i < listOrder.size(); ++i) listOrder[i] = i;
  EXPECT_EQ(order, listOrder);
  for (std::size_t k = 0; k < scripted; ++k) {
    const auto& c = cases[k];
#ifdef POOL_TEST_ASAN
    if (!c.underAsan) continue;
#endif
    EXPECT_EQ(images[k].decoded, c.decoded) << c.script;
    EXPECT_EQ(images[k].values, oneBin(c.bin)) << c.script;
    EXPECT_EQ(images[k].note, c.note) << c.script;
    EXPECT_TRUE(contains(images[k].lastWords, c.lastWords)) << c.script;
    EXPECT_FALSE(contains(images[k].lastWords, "exit handler")) << c.script;
    if (c.lastWords.empty()) {
      EXPECT_EQ(images[k].lastWords, "") << c.script;
    }
  }
  const std::string causes[] = {"No such file or directory", "not a regular file",
                                "not a regular file", "the path holds a NUL byte"};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(::testing::PrintToString(paths[scripted + k]));
    EXPECT_FALSE(images[scripted + k].decoded);
    EXPECT_EQ(images[scripted + k].values, oneBin(-1));
    EXPECT_EQ(images[scripted + k].note, causes[k]);
  }
}

// A decoder that never ends costs its image, whatever the limit; the
// others are decoded. Only images that never end meet the limit here, so
// the test holds however long load makes anything take.
TEST(DescriptorPool, ADecoderThatNeverEndsCostsItsImageAtTheTimeLimit) {
  TempDir dir;
  writeFile(dir.file("hang1"), "hang");
  writeFile(dir.file("hang2"), "say stuck\nhang");
  DecodeOptions options;
  options.workers = 2;
  options.timeoutSeconds = 0.5;
  options.decode = scriptedDecode;
  const std::vector<ImageDescriptor> images =
      Hueloom::describeImages({dir.file("hang1"), dir.file("hang2")}, options, quiet);
  ASSERT_EQ(images.size(), 2u);
  for (const ImageDescriptor& image : images) {
    EXPECT_FALSE(image.decoded);
    EXPECT_EQ(image.values, oneBin(-1));
    EXPECT_EQ(image.note, "the decoder took longer than 0.5 s");
    EXPECT_EQ(image.lastWords, "");
  }
}

#ifndef POOL_TEST_ASAN
// The J2K codestream of the hard inputs: a header that declares 32768 x
// 32768 pixels in three components, and no data.
std::string hugeJpeg2000() {
  auto u16 = [](unsigned v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto u32 = [&](unsigned v) { return u16(v >> 16) + u16(v & 0xffff); };
  auto segment = [&](unsigned marker, const std::string& body) {
    return u16(marker) + u16(static_cast<unsigned>(body.size() + 2)) + body;
  };
  std::string siz = u16(0) + u32(32768) + u32(32768) + u32(0) + u32(0) + u32(32768) + u32(32768) +
                    u32(0) + u32(0) + u16(3);
  for (int c = 0; c < 3; ++c) siz += std::string("\x07\x01\x01", 3);
  const std::string cod("\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 10);
  const std::string qcd(17, '\x40');
  const std::string sot = u16(0) + u32(0) + std::string("\x00\x01", 2);
  return u16(0xff4f) + segment(0xff51, siz) + segment(0xff52, cod) + segment(0xff5c, qcd) +
         segment(0xff90, sot) + u16(0xff93) + u16(0xffd9);
}

// OpenCV's own decoder, asked for 3 GiB of pixels, under a small budget:
// both tries fail, and the warning says how much it was allowed.
TEST(DescriptorPool, RealDecoderBeyondTheBudget) {
  TempDir dir;
  writeFile(dir.file("huge.j2k"), hugeJpeg2000());
  writeImage(dir.file("good.png"), pixelsImage(2, 2, {{cv::Vec3b(0, 0, 255), 4}}));
  DecodeOptions options;
  options.workers = 2;
  options.memoryBudget = 256 * kMiB;
  const std::vector<ImageDescriptor> images =
      Hueloom::describeImages({dir.file("huge.j2k"), dir.file("good.png")}, options, quiet);
  EXPECT_FALSE(images[0].decoded);
  EXPECT_EQ(images[0].note, "the decoder needed more than 256 MiB");
  EXPECT_EQ(images[1].values, oneBin(448));
}
#endif

#ifdef POOL_TEST_ASAN
// The sanitizer runs in the workers too, and its report reaches the user.
TEST(DescriptorPool, SanitizerReportIsTheLastWords) {
  TempDir dir;
  writeFile(dir.file("overflow"), "overflow\nbin 1");
  DecodeOptions options;
  options.decode = scriptedDecode;
  const auto images = Hueloom::describeImages({dir.file("overflow")}, options, quiet);
  EXPECT_EQ(images[0].note.rfind("the decoder crashed", 0), 0u) << images[0].note;
  EXPECT_TRUE(contains(images[0].lastWords, "AddressSanitizer: heap-buffer-overflow"))
      << images[0].lastWords;
}
#endif

// A collection of real images with bad entries among them: the same
// descriptors, notes and order on any number of workers, and the same as
// decoding in this process.
TEST(DescriptorPool, AnyNumberOfWorkersGivesTheSameResults) {
  TempDir dir;
  std::mt19937 random(3);
  std::vector<std::string> paths;
  for (int k = 0; k < 240; ++k) {
    if (k % 37 == 5) {
      paths.push_back(dir.file("missing" + std::to_string(k)));
      continue;
    }
    const int rows = 1 + static_cast<int>(random() % 40);
    const int cols = 1 + static_cast<int>(random() % 40);
    cv::Mat image(rows, cols, CV_8UC3);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j)
        image.at<cv::Vec3b>(i, j) =
            cv::Vec3b(static_cast<uchar>(random()), static_cast<uchar>(random() % 64),
                      static_cast<uchar>(i * 6));
    paths.push_back(dir.file(std::to_string(k) + (k % 2 ? ".png" : ".jpg")));
    writeImage(paths.back(), image);
  }
  auto run = [&paths](unsigned workers) {
    DecodeOptions options;
    options.workers = workers;
    return Hueloom::describeImages(paths, options, quiet);
  };
  const std::vector<ImageDescriptor> one = run(1);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    bool decoded = false;
    EXPECT_EQ(one[i].values, gendescriptor(paths[i], &decoded)) << paths[i];
    EXPECT_EQ(one[i].decoded, decoded) << paths[i];
  }
  // Packed and batch by batch (any batch size), every image once, in
  // list order, as the whole list at once gives it.
  for (std::size_t batch : {1u, 7u, 100u, 1000u}) {
    DecodeOptions options;
    options.workers = 3;
    options.batch = batch;
    std::size_t next = 0;
    Hueloom::describeEach(paths, options, quiet,
                          [&](std::size_t i, const Hueloom::PackedImage& image) {
                            ASSERT_EQ(i, next++);
                            EXPECT_EQ(Hueloom::unpackDescriptor(image), one[i].values);
                            EXPECT_EQ(image.decoded, one[i].decoded);
                            EXPECT_EQ(image.note, one[i].note);
                          });
    EXPECT_EQ(next, paths.size()) << batch;
  }
  for (unsigned workers : {2u, 7u}) {
    const std::vector<ImageDescriptor> many = run(workers);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(many[i].values, one[i].values) << workers << " " << paths[i];
      EXPECT_EQ(many[i].decoded, one[i].decoded) << workers << " " << paths[i];
      EXPECT_EQ(many[i].note, one[i].note) << workers << " " << paths[i];
    }
  }
}

#ifndef POOL_TEST_ASAN
// A worker that keeps memory after an image (a leaking codec) is replaced
// once it holds half its share, before its limit fails an innocent image;
// one that keeps nothing decodes every image.
TEST(DescriptorPool, WorkerThatKeepsMemoryIsReplaced) {
  TempDir dir;
  std::vector<std::string> keeping, clean;
  for (int i = 0; i < 4; ++i) {
    keeping.push_back(dir.file("keep" + std::to_string(i)));
    writeFile(keeping.back(), "keep 40\npid\n");
    clean.push_back(dir.file("clean" + std::to_string(i)));
    writeFile(clean.back(), "pid\n");
  }
  DecodeOptions options;
  options.workers = 1;
  options.memoryShare = 64 * kMiB;
  options.memoryBudget = 64 * kMiB;
  options.decode = scriptedDecode;
  auto workersOf = [&](const std::vector<std::string>& paths) {
    std::set<int> pids;
    for (const ImageDescriptor& image : Hueloom::describeImages(paths, options, quiet)) {
      EXPECT_TRUE(image.decoded) << image.note;
      pids.insert(image.values[0]);
    }
    return pids.size();
  };
  EXPECT_EQ(workersOf(keeping), keeping.size());
  EXPECT_EQ(workersOf(clean), 1u);
}
#endif

// The lowest descriptor limit under which this process can open `spare`
// more descriptors than it has open.
rlim_t limitLeaving(int spare) {
  rlim_t limit = 0;
  for (int free = 0; free < spare; ++limit)
    if (fcntl(static_cast<int>(limit), F_GETFD) < 0) ++free;
  return limit;
}

// The hunt's: with few descriptors to spare, every image was "the decoder
// crashed (exit status 127)", and with no process to be had the run was
// lost. A worker the system refuses (here for want of descriptors; a
// process limit refuses a fork the same way) leaves its images to the
// others, and in the end to this process: every image is decoded, in list
// order, with one warning.
TEST(DescriptorPool, WorkersTheSystemRefusesCostNoImage) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int k = 0; k < 12; ++k) {
    paths.push_back(dir.file(std::to_string(k)));
    writeFile(paths.back(), "bin " + std::to_string(20 + k));
  }
  const std::string fewer =
      "the system refused a decoder process (Too many open files); decoding on ";
  const struct {
    int spare;            // descriptors left to this process
    std::string warning;  // its start, or "" for none
  } cases[] = {
      {64, ""},
      {7, fewer},
      // A worker keeps two (its socket and its output file), and the
      // program keeps four for itself.
      {5,
       "the system refused every decoder process (Too many open files); "
       "decoding in this process, where a decoder that crashes ends the run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spare);
    DecodeOptions options;
    options.workers = 4;
    options.decode = scriptedDecode;
    Hueloom::RecordingReporter reporter;
    std::vector<std::size_t> order;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlimit few{limitLeaving(c.spare), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const std::vector<ImageDescriptor> images = Hueloom::describeImages(
        paths, options, reporter,
        [&order](std::size_t index, const ImageDescriptor&) { order.push_back(index); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_EQ(images.size(), paths.size());
    ASSERT_EQ(order.size(), paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
      EXPECT_EQ(order[k], k);
      EXPECT_TRUE(images[k].decoded) << k << ": " << images[k].note;
      EXPECT_EQ(images[k].values, oneBin(20 + static_cast<int>(k))) << k;
    }
    if (c.warning.empty()) {
      EXPECT_EQ(reporter.text(), "");
    } else {
      ASSERT_EQ(reporter.messages().size(), 1u) << reporter.text();
      EXPECT_EQ(reporter.messages()[0].text.substr(0, c.warning.size()), c.warning);
    }
  }
}

// The workers decode the files this process opens: a path that names one
// of its descriptors (hueloom-rank holds standard input in memory so) is
// that file, not the worker's descriptor of that number.
TEST(DescriptorPool, APathOfTheCallersDescriptorIsTheCallersFile) {
  const int script = memfd_create("script", MFD_CLOEXEC);
  ASSERT_GE(script, 0);
  ASSERT_EQ(write(script, "bin 5", 5), 5);
  TempDir dir;
  writeImage(dir.file("red.png"), pixelsImage(4, 4, {{cv::Vec3b(0, 0, 255), 16}}));
  const std::string png = readFile(dir.file("red.png"));
  const int image = memfd_create("image", MFD_CLOEXEC);
  ASSERT_GE(image, 0);
  ASSERT_EQ(write(image, png.data(), png.size()), static_cast<ssize_t>(png.size()));

  DecodeOptions options;
  options.workers = 2;
  options.decode = scriptedDecode;
  const std::string path = "/proc/self/fd/" + std::to_string(script);
  const std::vector<ImageDescriptor> images = Hueloom::describeImages({path, path}, options, quiet);
  ASSERT_EQ(images.size(), 2u);
  for (const ImageDescriptor& d : images) {
    EXPECT_TRUE(d.decoded) << d.note;
    EXPECT_EQ(d.values, oneBin(5));
  }
  const std::vector<Hueloom::Thumbnail> thumbnails = Hueloom::makeThumbnails(
      {"/proc/self/fd/" + std::to_string(image)}, 200, DecodeOptions(), quiet);
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_TRUE(thumbnails[0].made) << thumbnails[0].reason;
  EXPECT_EQ(thumbnails[0].width, 8);  // 4 pixels, enlarged twice
  close(script);
  close(image);
}

TEST(DescriptorPool, ProcessorClockCountsTheWorkers) {
  TempDir dir;
  writeFile(dir.file("a"), "burn 300\nbin 1");
  writeFile(dir.file("b"), "burn 300\nbin 2");
  DecodeOptions options;
  options.workers = 2;
  options.decode = scriptedDecode;
  const std::clock_t ownStart = std::clock();
  const std::clock_t start = Hueloom::processorClock();
  Hueloom::describeImages({dir.file("a"), dir.file("b")}, options, quiet);
  EXPECT_GE(Hueloom::processorClock() - start, CLOCKS_PER_SEC * 6 / 10);
  EXPECT_LT(std::clock() - ownStart, CLOCKS_PER_SEC * 3 / 10);
}

TEST(DescriptorPoolDeathTest, CallerMustHaveNoOtherThread) {
  TempDir dir;
  writeFile(dir.file("a"), "bin 1");
  EXPECT_DEATH(
      {
        std::atomic<bool> stop{false};
        std::thread searching([&stop] {
          while (!stop) std::this_thread::yield();
        });
        DecodeOptions options;
        options.decode = scriptedDecode;
        Hueloom::describeImages({dir.file("a")}, options, quiet);
        stop = true;
        searching.join();
      },
      "invariant failed: onlyThreadLeft\\(\\)");
}

// A thread just joined may still be counted by the kernel for a moment
// (after one join in about 2,000): the check before the fork waits for it
// rather than fail. Here a thread is held until the check has counted it,
// then ends while the check waits; the check must have seen it, and must
// see it go.
TEST(OnlyThreadLeft, WaitsForAThreadThatIsEnding) {
  std::mutex lock;
  std::condition_variable seen;
  bool counted = false;  // the check has counted the held thread
  std::vector<int> counts;
  std::thread ending([&] {
    std::unique_lock<std::mutex> hold(lock);
    seen.wait(hold, [&] { return counted; });
  });
  const bool alone = Hueloom::onlyThreadLeft([&](int threads) {
    std::lock_guard<std::mutex> hold(lock);
    counts.push_back(threads);
    if (threads > 1 && !counted) {
      counted = true;
      seen.notify_one();
    }
  });
  ending.join();
  EXPECT_TRUE(alone);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), 2);
  EXPECT_EQ(counts.back(), 1);
}

// Thumbnails at most 200 pixels a side: larger images scaled down, smaller
// ones enlarged at most twice (exactly twice by repeating pixels), clear
// areas over the checkerboard, not their stored colour.
TEST(Thumbnails, ScaledCompositedEncodedAndEachPathOnce) {
  TempDir dir;
  const cv::Vec3b red(0, 0, 255), blue(255, 0, 0), light(0xf0, 0xf0, 0xf0), dark(0xcc, 0xcc, 0xcc);
  cv::Mat halves(300, 400, CV_8UC3, cv::Scalar(0, 0, 255));
  halves(cv::Rect(200, 0, 200, 300)).setTo(cv::Scalar(255, 0, 0));
  writeImage(dir.file("halves.png"), halves);
  // Made without OpenCV's parallel functions, whose threads would outlive
  // them in this process.
  cv::Mat large(1200, 1600, CV_8UC3, cv::Scalar(0, 0, 255));
  large(cv::Rect(800, 0, 800, 1200)).setTo(cv::Scalar(255, 0, 0));
  writeImage(dir.file("large.jpg"), large);  // decoded at 1/8 of its size
  writeImage(dir.file("small.jpg"), pixelsImage(50, 100, {{blue, 5000}}));
  cv::Mat icon(16, 16, CV_8UC3, cv::Scalar(0, 0, 255));
  icon(cv::Rect(8, 0, 8, 16)).setTo(cv::Scalar(255, 0, 0));
  writeImage(dir.file("icon.png"), icon);
  cv::Mat middling(100, 150, CV_8UC3, cv::Scalar(0, 0, 255));
  middling(cv::Rect(75, 0, 75, 100)).setTo(cv::Scalar(255, 0, 0));
  writeImage(dir.file("middling.png"), middling);
  // Red on the left, clear on the right, black stored under the clear.
  cv::Mat clear(64, 64, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  clear(cv::Rect(0, 0, 32, 64)).setTo(cv::Scalar(0, 0, 255, 255));
  writeImage(dir.file("clear.png"), clear);
  writeFile(dir.file("text.png"), "no image");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::vector<std::string> paths = {dir.file("halves.png"),   dir.file("large.jpg"),
                                          dir.file("small.jpg"),    dir.file("icon.png"),
                                          dir.file("middling.png"), dir.file("clear.png"),
                                          dir.file("missing.png"),  dir.file("fifo"),
                                          dir.file("text.png"),     dir.file("halves.png")};
  DecodeOptions options;
  options.workers = 3;
  const std::vector<Hueloom::Thumbnail> thumbnails =
      Hueloom::makeThumbnails(paths, 200, options, quiet);
  ASSERT_EQ(thumbnails.size(), paths.size());

  const struct {
    int width, height;
    cv::Vec3b left, right;
  } made[] = {{200, 150, red, blue}, {200, 150, red, blue}, {200, 100, blue, blue},
              {32, 32, red, blue},   {200, 133, red, blue}, {128, 128, red, light}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(paths[k]);
    const Hueloom::Thumbnail& t = thumbnails[k];
    ASSERT_TRUE(t.made) << t.reason;
    EXPECT_EQ(t.width, made[k].width);
    EXPECT_EQ(t.height, made[k].height);
    const std::vector<uchar> bytes(t.jpeg.begin(), t.jpeg.end());
    const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_EQ(back.cols, t.width);
    ASSERT_EQ(back.rows, t.height);
    // Probes in the middle of a checker square.
    for (const auto& probe : {std::make_pair(t.width / 4, made[k].left),
                              std::make_pair(3 * t.width / 4 + 4, made[k].right)}) {
      const cv::Vec3b pixel = back.at<cv::Vec3b>(t.height / 2 + 4, probe.first);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], probe.second[c], 12) << probe.first;
    }
  }
  // The checkerboard's squares are 8 pixels of the thumbnail.
  const std::vector<uchar> bytes(thumbnails[5].jpeg.begin(), thumbnails[5].jpeg.end());
  const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
  for (const auto& [x, y, want] : {std::make_tuple(100, 68, light), std::make_tuple(108, 68, dark),
                                   std::make_tuple(108, 76, light)})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(back.at<cv::Vec3b>(y, x)[c], want[c], 12) << x << ", " << y;
  EXPECT_EQ(thumbnails[6].reason, "No such file or directory");
  EXPECT_EQ(thumbnails[7].reason, "not a regular file");
  EXPECT_EQ(thumbnails[8].reason, "");
  for (int k = 6; k < 9; ++k) EXPECT_FALSE(thumbnails[k].made) << paths[k];
  EXPECT_EQ(thumbnails[9].jpeg, thumbnails[0].jpeg);
}

// On a terminal, every warning starts on a cleared line, and the progress
// line comes back after it.
TEST(DescriptorPool, WarningsNeverLandOnTheProgressLine) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int k = 0; k < 12; ++k) {
    paths.push_back(dir.file(std::to_string(k) + ".png"));
    if (k % 3 != 1) writeImage(paths.back(), pixelsImage(1, 1, {{cv::Vec3b(1, 2, 3), 1}}));
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios mode{};
  tcgetattr(terminal, &mode);
  cfmakeraw(&mode);  // bytes pass as written
  tcsetattr(terminal, TCSANOW, &mode);

  const int saved = dup(STDERR_FILENO);
  dup2(terminal, STDERR_FILENO);
  DecodeOptions options;
  options.workers = 3;
  options.progressLabel = "indexing images";
  Hueloom::ConsoleReporter console;  // after the dup2: it asks isatty then
  Hueloom::describeImages(paths, options, console);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(terminal);

  std::string shown;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<std::size_t>(n));
  close(master);

  const std::string clear = "\r\033[K";
  std::size_t warnings = 0;
  for (std::size_t at = shown.find("warning: "); at != std::string::npos;
       at = shown.find("warning: ", at + 1)) {
    ++warnings;
    ASSERT_GE(at, clear.size());
    EXPECT_EQ(shown.substr(at - clear.size(), clear.size()), clear) << Hueloom::quoted(shown);
    const std::size_t end = shown.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(shown.substr(end + 1, clear.size() + 16), clear + "indexing images:")
        << Hueloom::quoted(shown);
  }
  EXPECT_EQ(warnings, 4u) << Hueloom::quoted(shown);
  EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear);
}

}  // namespace
