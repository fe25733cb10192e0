// What the system has granted the calls of one run so far: the decode
// calls (DecodeOptions::grant, descriptor_pool.h) and hueloom-rank's search
// threads (SearchOptions::grant, rank/search/ranking.h; SearchThreads).
// Processes and threads count against the same limits (a container's pids
// limit, ulimit -u), so a call asks for no more helpers than an earlier one
// could have, and a run says once that it has fewer.
//
// A run keeps one SystemGrant and hands it to each call; a call handed
// none keeps its own. The calls are one after another on one thread (the
// decoding workers are forked with no other thread alive), so the grant
// needs no lock.
#ifndef HUELOOM_DECODE_SYSTEM_GRANT_H_
#define HUELOOM_DECODE_SYSTEM_GRANT_H_

#include <string>

namespace Hueloom {

struct SystemGrant {
  // The most helpers (decoder processes, or search threads beside the
  // calling one) that a call had when the system refused one more; 0 when
  // it refused every one. Unlimited until a refusal.
  unsigned helpers = ~0u;
  std::string cause;       // of the first refusal (strerror's text)
  bool saidFewer = false;  // the run has been told it runs on fewer
  bool saidNone = false;   // the run has been told it decodes in process
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_SYSTEM_GRANT_H_
