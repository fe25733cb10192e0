// The file that hueloom-rank -o FILE writes its results to: replaced whole
// or not at all.
//
// The results go to a file without a name (O_TMPFILE) in FILE's directory,
// so that the rename which ends the run stays on one file system; commit()
// names it ".NAME.XXXXXX" beside FILE and puts it in FILE's place at once.
// Until then FILE is as it was, so a run that fails part way (an
// unreadable list, a full disk, a write refused) leaves no half page
// behind, and a reader never sees one; a run that a signal ends leaves
// nothing at all. A file system without nameless files gets the named
// temporary from the start, removed when the object goes uncommitted, so
// there only a run killed by a signal can leave it.
//
// FILE keeps its permissions when it exists; a new FILE gets 0666 less the
// umask, as the shell's > gives it. A symbolic link keeps pointing where it
// did: the file it names is replaced. A FILE that exists and is neither a
// regular file nor a directory (a terminal, /dev/null, a FIFO) cannot be
// replaced, and is written directly, at its end; so is anything under /dev
// (/dev/stdout, /dev/fd/N: a descriptor that is already open).
//
// Where results land decides how a contact sheet links its images
// (relatively when it lies in the working directory): inDirectory() for
// the file of -o, outputInDirectory() for a descriptor such as standard
// output.
#ifndef HUELOOM_RANK_OUTPUT_OUTPUT_FILE_H_
#define HUELOOM_RANK_OUTPUT_OUTPUT_FILE_H_

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace Hueloom {

// Whether fd is a regular file whose directory is directory (the same
// directory, by device and inode, whatever names lead to them): the name
// the file was opened under, as /proc/self/fd tells it, still names that
// file. False for what is no regular file (a pipe, a terminal,
// /dev/null), and for a file removed or replaced since.
bool outputInDirectory(int fd, const std::string& directory);

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary beside path (or opens path itself, above). Returns
  // false with *error set to the system's reason when it cannot: no such
  // directory, no permission, a directory at path.
  // REQUIRES: open() has not succeeded before.
  bool open(const std::string& path, std::string* error);

  // Where the results go. REQUIRES: open() succeeded.
  std::ostream& stream();

  // Whether the results land in directory (the same one, by device and
  // inode): the directory of the file replaced, or of the one written
  // directly. How a page learns that it may link relatively.
  // REQUIRES: open() succeeded.
  bool inDirectory(const std::string& directory) const;

  // Writes out what stream() holds, syncs it to the disk, and puts the
  // temporary in the target's place. Returns false with *error set to the
  // system's reason when any of it fails; the target is then as it was.
  // REQUIRES: open() succeeded; commit() has not been called.
  bool commit(std::string* error);

 private:
  class Buffer;

  // Links the nameless file open on fd_ to a free name of namePattern_'s
  // form, kept in temporary_; false with errno set when it cannot.
  bool nameTemporary();

  std::string target_;       // what the temporary replaces
  std::string namePattern_;  // ".NAME.XXXXXX" beside target_
  std::string temporary_;    // its name; "" while it has none
  bool unnamed_ = false;     // fd_ is a file without a name yet
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace Hueloom

#endif  // HUELOOM_RANK_OUTPUT_OUTPUT_FILE_H_
