// A run of the descriptor store as a program would make it, for the tests
// that need processes of their own: two runs at once, a run killed while
// it writes, a run by a user who may not write the store.
//
// usage: store_runner [--store FILE [--prune] [--batch B]]
//                     [--ready-fd N [--go-fd M | --ready-at K]] LIST
//
// LIST holds one path per line (split at line feeds only). Without --store
// the images are described by describeImages alone, as hueloom-rank
// describes them (DescriptorKind::kSeenPixels). Standard output gets
// one line per image, "INDEX DECODED NOTE BIN:VALUE...", with the note
// quoted; with --store, then "reused R decoded D written W unsaved U", and
// with --prune, "pruned N". Standard error gets the warnings. With
// --ready-fd, the runner writes one byte to descriptor N once the last
// image is known, just before the store writes its last batch, and with
// --go-fd waits there for one byte from descriptor M; with --ready-at, it
// writes the byte once K images have finished decoding instead (the
// batches due by then are written). --batch writes a batch every B entries
// and never by time. A store brought up to date says so on standard error
// first.
//
// Exit status: 0; 1 when the store cannot be opened, read or pruned (the
// message on standard error); 2 on a bad command line.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/reporter.h"
#include "common/text.h"
#include "decode/descriptor_pool.h"
#include "rank/store/descriptor_store.h"

namespace {

// Standard error, in this program's own voice.
Hueloom::Reporter& console() {
  static Hueloom::ConsoleReporter reporter("store_runner: ");
  return reporter;
}

int usage() {
  console().error(
      "usage: store_runner [--store FILE [--prune] [--batch B]] "
      "[--ready-fd N [--go-fd M | --ready-at K]] LIST");
  return 2;
}

int fail(const std::string& message) {
  console().error(message);
  return 1;
}

// What the command line asks for.
struct Command {
  std::string storePath, listPath;
  bool prune = false;
  int readyFd = -1, goFd = -1;
  long batch = -1, readyAt = -1;
};

// False on a bad command line.
bool parse(int argc, char** argv, Command* command) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--store" && a + 1 < argc) {
      command->storePath = argv[++a];
    } else if (arg == "--prune") {
      command->prune = true;
    } else if (arg == "--ready-fd" && a + 1 < argc) {
      command->readyFd = std::atoi(argv[++a]);
    } else if (arg == "--go-fd" && a + 1 < argc) {
      command->goFd = std::atoi(argv[++a]);
    } else if (arg == "--batch" && a + 1 < argc) {
      command->batch = std::atol(argv[++a]);
    } else if (arg == "--ready-at" && a + 1 < argc) {
      command->readyAt = std::atol(argv[++a]);
    } else if (command->listPath.empty() && arg.compare(0, 2, "--") != 0) {
      command->listPath = arg;
    } else {
      return false;
    }
  }
  return !command->listPath.empty();
}

// One line an image on standard output.
void print(const std::vector<Hueloom::ImageDescriptor>& images) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::cout << i << ' ' << images[i].decoded << ' ' << Hueloom::quoted(images[i].note);
    for (std::size_t b = 0; b < images[i].values.size(); ++b)
      if (images[i].values[b] != 0) std::cout << ' ' << b << ':' << images[i].values[b];
    std::cout << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  if (!parse(argc, argv, &command)) return usage();
  const std::string& listPath = command.listPath;
  const int readyFd = command.readyFd, goFd = command.goFd;
  const long readyAt = command.readyAt;

  std::ifstream in(listPath, std::ios::binary);
  if (!in) return fail("cannot read " + listPath);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) paths.push_back(line);

  auto ready = [&]() {
    char byte = 'r';
    if (write(readyFd, &byte, 1) != 1) std::_Exit(3);
  };
  Hueloom::DecodeOptions options;
  options.kind = Hueloom::DescriptorKind::kSeenPixels;
  if (readyFd >= 0 && readyAt >= 0) {
    std::size_t finished = 0;
    options.finished = [&, finished](std::size_t, const Hueloom::PackedImage&) mutable {
      if (++finished == static_cast<std::size_t>(readyAt)) ready();
    };
  }
  Hueloom::DescriptorSink sink;
  if (readyFd >= 0 && readyAt < 0) {
    sink = [&](std::size_t i, const Hueloom::ImageDescriptor& image) {
      const std::string warning = Hueloom::decodeWarning(paths[i], image);
      if (!warning.empty()) console().warning(warning);
      if (i + 1 != paths.size()) return;
      ready();
      char byte;
      if (goFd >= 0 && read(goFd, &byte, 1) != 1) std::_Exit(3);
    };
  }

  std::vector<Hueloom::ImageDescriptor> images;
  std::unique_ptr<Hueloom::DescriptorStore> store;
  Hueloom::StoreReport report;
  std::string error;
  if (command.storePath.empty()) {
    images = Hueloom::describeImages(paths, options, console(), sink);
  } else {
    if (!Hueloom::DescriptorStore::open(command.storePath, &store, &error)) return fail(error);
    if (command.batch >= 0) store->setBatch({static_cast<std::size_t>(command.batch), 1e9});
    if (!store->upgradeNote().empty()) console().note(store->upgradeNote());
    if (!store->describe(paths, options, console(), &images, &error, sink, &report))
      return fail(error);
  }

  print(images);
  if (store) {
    std::cout << "reused " << report.reused << " decoded " << report.decoded << " written "
              << report.written << " unsaved " << report.unsaved << '\n';
    if (command.prune) {
      std::size_t removed = 0;
      if (!store->prune(&removed, &error)) return fail(error);
      std::cout << "pruned " << removed << '\n';
    }
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
