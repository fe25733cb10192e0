// The lines of an image list or a queries file, read whole and bounded,
// so that an endless input (-l /dev/zero) ends with a message and not with
// memory gone.
#ifndef HUELOOM_RANK_COLLECTION_LIST_FILE_H_
#define HUELOOM_RANK_COLLECTION_LIST_FILE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace Hueloom {

// Reads the lines of a file ("-": standard input) as LineReader splits
// them (common/line_reader.h), at line feeds or, with end '\0', at NUL bytes.
// No line may be longer than 64 KiB, and the lines together may cost the
// run at most memoryBound bytes (0: half of defaultMemoryBudget()), each
// counted as its bytes and the descriptor it will be given. On failure
// returns false, leaves *lines as it was and sets *error to the system's
// reason, or to "line N: ..." or "line N is longer than ..." for the line
// where a bound was passed.
bool readLines(const std::string& path, std::vector<std::string>* lines, std::string* error,
               std::size_t memoryBound = 0, char end = '\n');

// Why the file at path ("-": standard input) is no list of images, by its
// first bytes (file_format.h), as a clause that follows its name: "is an
// image (JPEG), not a list of images", "is a file in another format
// (PDF), not a list of images", or, for a list whose items end at line
// feeds (nullSeparated false), "holds NUL bytes, which no path does (a
// list whose names end at NUL bytes, as find -print0 writes them, needs
// -0)".
// "" when it may be a list, and when its first bytes cannot be read
// without taking them from whoever writes them (a pipe, a terminal).
std::string notAListCause(const std::string& path, bool nullSeparated);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_LIST_FILE_H_
