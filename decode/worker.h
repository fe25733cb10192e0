// A decoding worker: what runs in the child after the scheduler
// (scheduler.h) forks it, until it ends.
//
// The worker is a fork of the calling program, so it runs the program's
// own code with everything set up. It never returns into that code, never
// flushes the program's buffers and never runs its exit handlers: it ends
// with _exit, and a decoder that calls exit() ends it with that status at
// once. Its descriptors are these and no others:
//   0  /dev/null
//   1, 2  the output file: one in-memory file, which the program holds
//      too, that the decoders write their messages to; the worker reads
//      and clears it after each image, and the program reads it when the
//      worker dies (lastWordsOf)
//   3  the socket: requests in, replies out (protocol.h)
// It reads a request, which comes with the image file's descriptor (the
// program opens the file, scheduler.h), decodes it, judges what its
// decoders wrote (pixelComplaints, messages.h) and replies, one
// image at a time, until the socket ends or a reply cannot be sent. It
// arranges its descriptors after closing all others, so that a low
// descriptor limit costs it none; one that cannot set itself up all the
// same says why in its output file (kCannotStartWords and strerror's text)
// and ends with status kCannotStart, before any image.
//
// Its limits: an address space of limit bytes beyond what it has mapped at
// the fork (limits.h), no core file, the default handlers of the
// signals that ask a process to stop (crash signals keep the program's: a
// sanitizer reports through them), no OpenCV threads (the workers are the
// parallelism), and death by SIGKILL when the program ends. A worker whose
// allocator keeps more than half its limit mapped after an image asks in
// its reply to be replaced.
#ifndef HUELOOM_DECODE_WORKER_H_
#define HUELOOM_DECODE_WORKER_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "decode/descriptor_pool.h"
#include "decode/protocol.h"

namespace Hueloom {

// What a worker keeps of its decoders' output for one image, and what the
// program reads of a dead worker's last words: enough for any codec's
// complaints and for a sanitizer's report with its stack.
constexpr std::size_t kOutputKept = 64 * 1024;

constexpr char kCannotStartWords[] = "hueloom: cannot set up a decoder process: ";
constexpr int kCannotStart = 126;

// Becomes the worker in the child of a fork: program is the parent's
// process id (a worker whose parent is already gone ends at once), socket
// and output its ends of the socket and of the output file, decode what it
// runs for a descriptor, limit the bytes it may grow by.
[[noreturn]] void becomeWorker(pid_t program, int socket, int output, DecodeFunction decode,
                               std::size_t limit);

// Decodes the file open on fd as request asks, in this process, as a worker
// would, and says what came of it as a worker's reply; what the decoders
// write is left where they write it. The scheduler's last resort when no
// worker can be had. fd stays open.
wire::Reply decodeHere(const wire::Request& request, int fd, DecodeFunction decode);

// What a dead worker wrote last, read from its output file: at most
// kOutputKept bytes, then "\n[N more bytes]" when there were more.
std::string lastWordsOf(int output);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_WORKER_H_
