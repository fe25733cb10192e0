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

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_LIST_FILE_H_
