// The lines of a text file, for the two files a run reads: the image list
// and the query file.
//
// A line ends at a line feed only, so a carriage return before it stays in
// the line; text after the last line feed is one more line, and a final
// line feed adds none. A UTF-8 byte-order mark (EF BB BF) at the very start
// of the file is skipped: editors on Windows write one, and no path or
// query starts with one on purpose. Every other byte, NUL included, is kept.
//
// A reader may be given a bound on the length of a line, so that a file
// without line feeds (/dev/zero, a binary file given by mistake) is refused
// after a few bytes instead of filling memory: hueloom reads every line
// whatever its length, hueloom-rank refuses one past the bound.
//
// A reader may split at NUL bytes instead, for lists written by find
// -print0 or xargs -0: then any name a file system allows can be listed,
// line feeds included, and every byte of the file is part of some item
// (no mark is skipped), as the same rules give otherwise.
#ifndef HUELOOM_COMMON_LINE_READER_H_
#define HUELOOM_COMMON_LINE_READER_H_

#include <cstddef>
#include <string>

namespace Hueloom {

class LineReader {
 public:
  // Opens path for reading (blocking, as for a named pipe). A failure to
  // open is told by the first next().
  explicit LineReader(const std::string& path);
  // The same, refusing a line of more than longestLine bytes (its line feed
  // not counted): next() returns false at it, and lineTooLong() tells. A
  // line ends at the byte end ('\0' for NUL-separated items); the
  // byte-order mark is skipped only when end is a line feed.
  // REQUIRES: longestLine > 0.
  LineReader(const std::string& path, std::size_t longestLine, char end = '\n');
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into *line. Returns false at the end of the file,
  // at a line beyond the bound, or when opening or reading failed: then,
  // and only then, *error receives the system's reason ("No such file or
  // directory", "Is a directory", ...), so that a caller whose string
  // stays empty has read the whole file. A line cut short by a read error
  // is not returned; after a failure every call fails alike.
  // REQUIRES: error is not null.
  bool next(std::string* line, std::string* error);

  // Whether next() failed because path names nothing: no file (ENOENT), a
  // path through a file as if it were a folder (ENOTDIR), or a path that
  // holds a NUL byte (the system would see only the text before it, which
  // names another file). hueloom runs no query when its query file is
  // missing and warns when it cannot be read.
  bool missing() const;

  // Whether reading stopped at a line longer than the bound: the line after
  // the last one returned.
  bool lineTooLong() const { return lineTooLong_; }

 private:
  // Appends what the next read gives to buffer_, after dropping the lines
  // already returned. Returns false at the end of the file or on an error.
  bool fill();

  // next()'s false: *error receives strerror's text of a failure, if any.
  bool stop(std::string* error) const;

  int fd_ = -1;
  int errno_ = 0;                // of the failed open or read; 0 while nothing has failed
  std::size_t longestLine_ = 0;  // 0: no bound
  char end_ = '\n';
  bool lineTooLong_ = false;
  bool atEnd_ = false;
  bool started_ = false;  // the byte-order mark has been looked for
  std::string buffer_;    // bytes read and not yet returned start at pos_
  std::size_t pos_ = 0;
};

}  // namespace Hueloom

#endif  // HUELOOM_COMMON_LINE_READER_H_
