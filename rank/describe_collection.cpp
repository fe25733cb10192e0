#include "rank/describe_collection.h"

#include "rank/store/descriptor_store.h"

namespace Hueloom {

bool describeCollection(const std::vector<std::string>& paths, const DecodeOptions& options,
                        Reporter& reporter, DescriptorStore* store, const PackedSink& sink,
                        StoreReport* report, std::string* error) {
  if (store != nullptr) return store->describeEach(paths, options, reporter, sink, error, report);
  describeEach(paths, options, reporter, sink);
  *report = StoreReport();
  report->decoded = paths.size();
  return true;
}

}  // namespace Hueloom
