// A store of an earlier version (1, 2 or 3) brought up to this version
// when it is opened (see descriptor_store.h), all in one write
// transaction, so that a run killed meanwhile leaves the earlier version
// as it was: of versions 1 and 2, the entries that still hold stay and the
// others go; then the table gains the rule and background columns, every
// entry marked as made with backgrounds kept (kBackgroundKept), which is
// how versions 1 to 3 made them; and the store is marked.
//
// Internal to rank/store.
#ifndef HUELOOM_RANK_STORE_STORE_UPGRADE_H_
#define HUELOOM_RANK_STORE_STORE_UPGRADE_H_

#include <string>

#include "rank/store/store_open.h"

namespace Hueloom {

// The step of opening after the check (openSound), for the store at path
// named name, whose database db holds what seen says: a store of an
// earlier version is brought up to this version, or refused when this run
// cannot write it. *note receives what was done, a message for
// Reporter::note, or "" when nothing was (the store is of this version or
// blank, or another run brought it up first). False, with *error set, when
// it is refused or cannot be brought up to date; the store is then as
// before.
bool upgradeIfOlder(sqlite3* db, const Inspection& seen, const std::string& path,
                    const std::string& name, std::string* note, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_STORE_STORE_UPGRADE_H_
