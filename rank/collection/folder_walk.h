// The images of a folder as a collection: every image below it, found by
// walking it whole.
//
// The rules of a walk:
// - Every folder below the root is walked, however deep, and the paths
//   come in byte order (as LC_ALL=C sort orders them), the root's spelling
//   first: "ROOT/a.png", "ROOT/a/b.png", "ROOT/a0.png" ('.' 2E < '/' 2F <
//   '0' 30).
// - An entry whose name starts with '.' is skipped, with all below it:
//   dot-files and dot-folders are the system's and the programs' (.git,
//   .thumbnails, .DS_Store), not the collection's. The root is walked
//   whatever its name.
// - A symbolic link to a folder is not followed, so a walk stays within
//   its tree and no loop of links can hold it. A symbolic link to a file is
//   that file, under the link's name. A folder met twice (a bind mount of
//   one of its ancestors, a loop made by mounts) is walked once.
// - Of the regular files, those that are images by their first bytes
//   (file_format.h) are the collection, whatever their names; the others
//   are counted and passed over without a word. A file the caller knows
//   as an image without reading it (a descriptor store's entry of its
//   size and modification time: see KnownImages) is one without being
//   opened.
// - What cannot be looked at gives one warning with its cause, and the
//   walk goes on: a folder that cannot be read (the files below it are
//   left out), a file that cannot be opened or read, a link that leads
//   nowhere or into a loop of links, a FIFO, socket or device (never
//   opened, since opening some devices acts on them).
// Names may hold any byte; a path is kept as the bytes the system gave.
//
// A walk reads each folder once, closing it before the next one is opened,
// so that its depth costs no descriptors; the warnings come once the walk
// is done, in the byte order of the paths they name. Then it opens each
// regular file once to read its first bytes, on every CPU: threads that
// are all joined when it returns (so not while decoding workers are
// forked, decode/descriptor_pool.h). With KnownImages, each of these threads
// asks first about its part of the files, and opens only those it is not
// told of.
#ifndef HUELOOM_RANK_COLLECTION_FOLDER_WALK_H_
#define HUELOOM_RANK_COLLECTION_FOLDER_WALK_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Hueloom {

class Reporter;

// Which of a walk's regular files are known to be images, so that their
// first bytes need not be read: sets known[i] for each of paths[0..count)
// (as the walk spells them, in byte order) that is, and leaves the others
// false. It may look at the files' status, never open them. A file it
// leaves false is opened and looked into as any other, with the same
// warnings. Called from any of the walk's threads at once, each with a
// part of the walk's files.
using KnownImages = std::function<void(const std::string* paths, std::size_t count, bool* known)>;

// What a walk passed over besides the images it found.
struct WalkCounts {
  std::size_t images = 0;       // paths added
  std::size_t folders = 0;      // folders read, the root included
  std::size_t notImages = 0;    // regular files whose first bytes are no image
  std::size_t hidden = 0;       // entries skipped for their leading '.'
  std::size_t folderLinks = 0;  // symbolic links to folders, not followed
  std::size_t warnings = 0;     // entries that could not be looked at
};

// Appends to *paths the images below the folder root (links followed for
// the root itself, which the user named), by the rules above; warnings go
// to reporter, and *counts (when not null) is added to. stopped, when set,
// is asked as the walk goes (before each folder and entry, and every few
// hundred files whose first bytes it reads, from any of its threads): once
// it returns true the walk ends, with the images found so far. known, when
// set, spares the opens of the files it knows (see KnownImages). Returns
// false, with *error set to the system's reason, when root cannot be
// opened as a folder; nothing is added then.
bool walkFolder(const std::string& root, Reporter& reporter, const std::function<bool()>& stopped,
                const KnownImages& known, std::vector<std::string>* paths, WalkCounts* counts,
                std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_COLLECTION_FOLDER_WALK_H_
