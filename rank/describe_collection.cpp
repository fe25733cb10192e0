/*
 * Routes a run to one of three descriptor sources, chosen by the number of stores and whether a
 * lone one is a shard.
 */
#include "rank/describe_collection.h"

#include "rank/store/descriptor_store.h"

namespace Hueloom {

bool describeCollection(const std::vector<std::string>& paths, const DecodeOptions& options,
                        Reporter& reporter, const std::vector<DescriptorStore*>& stores,
                        const PackedSink& sink, StoreReport* report, std::string* error) {
  if (stores.size() == 1 && !stores.front()->shard())
    return stores.front()->describeEach(paths, options, reporter, sink, error, report);
  // A lone shard lands here too, not just several stores.
  if (!stores.empty())
    return DescriptorStore::describeEachOf(stores, paths, options, reporter, sink, error, report);
  describeEach(paths, options, reporter, sink);
  *report = StoreReport();
  // Counts paths, so an image that failed to decode is included.
  report->decoded = paths.size();
  return true;
}

}  // namespace Hueloom
