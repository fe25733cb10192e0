// The image files a decoder may open, and what their first bytes say
// before anything is decoded.
//
// One rule says what is decoded: a regular file, named by a path without a
// NUL byte. Both decode paths (the descriptor pool's workers and the
// in-process gendescriptor) open files through openRegular, and the
// descriptor store states them through statRegular, so that no FIFO,
// device or directory ever reaches a decoder and every refusal gives the
// same error.
//
// Opening never blocks and never acts on a device: the type is looked at
// before the open and again on what was opened.
#ifndef HUELOOM_DECODE_FILES_H_
#define HUELOOM_DECODE_FILES_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Hueloom {

// Whether path names a regular file, links followed; *info receives its
// status. When it does not and error is not null, *error says why, as a
// clause of a warning:
//   "the path holds a NUL byte"   the system would see only the text
//                                 before it, which names another file
//   the system's reason           the status cannot be read ("No such file
//                                 or directory", "Permission denied")
//   "not a regular file"          a directory, a FIFO, a device, a socket
bool statRegular(const std::string& path, struct stat* info, std::string* error);

// Opens the regular file at path for reading, close-on-exec, without
// blocking and without becoming the controlling terminal, and returns its
// descriptor; -1 when path names no regular file or the open fails, with
// *error (when error is not null) as statRegular's or the system's reason
// the open failed. The path is stated first, since opening some devices
// acts on them, and what was opened is stated again, since the path may
// name something else by then. When info is not null it receives the
// status of what was opened. When lackedDescriptor is not null, it tells
// whether the open failed for want of a descriptor (EMFILE, ENFILE), which
// a caller that holds many may get back by closing some: the file itself
// may well open then.
int openRegular(const std::string& path, std::string* error, struct stat* info = nullptr,
                bool* lackedDescriptor = nullptr);

// Reads up to size bytes of the file open on fd from offset into into, by
// pread, so that fd's offset stays, again after a signal; *got receives how
// many, fewer only at the end of the file. False, with *error the system's
// reason, when a read fails.
bool readAt(int fd, uint64_t offset, void* into, std::size_t size, std::size_t* got,
            std::string* error);

// Every byte of the regular file open on fd, into *bytes, for the
// libraries that take a file whole. False, with *error set, when a read
// fails or the file is larger than maxBytes ("the file is larger than N
// MiB"), before anything is read.
bool readWhole(int fd, uint64_t maxBytes, std::string* bytes, std::string* error);

// The two formats that cv::imread knows by a signature it tests before any
// other format's: a file that begins with one goes to that codec, whatever
// follows.
enum class Signature { kNone, kPng, kJpeg };

// The signature the first size bytes of a file, at head, begin with:
// PNG's eight bytes (89 50 4E 47 0D 0A 1A 0A) or JPEG's three (FF D8 FF).
Signature signatureOf(const unsigned char* head, std::size_t size);

// The size the PNG or JPEG file open on fd declares, read from its header
// chunk or its frame header with a few small reads, decoding nothing; *jpeg
// tells which of the two it is. False for other files, or when no size (or
// a size of 0) is found. fd's offset is left as it was.
bool declaredSize(int fd, uint32_t* width, uint32_t* height, bool* jpeg);

// Whether the file's two descriptors (describe.h) are provably one, by its
// headers alone: a PNG with no alpha channel (colour types 4 and 6) and no
// tRNS or iCCP chunk before its image data, or a JPEG with no APP2
// ICC_PROFILE segment before its first scan. False for every other file
// and for one whose headers cannot be walked. Only chunk and segment
// headers are read (no library parses anything), so it is safe outside the
// decoding workers; the descriptor store decides by it which descriptors
// of an earlier version still hold.
bool storedPixelsAreSeen(int fd);

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_FILES_H_
