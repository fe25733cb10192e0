// Where a run's collection gets its descriptors: the decoders, or a store
// and the decoders for what it lacks.
#ifndef HUELOOM_RANK_DESCRIBE_COLLECTION_H_
#define HUELOOM_RANK_DESCRIBE_COLLECTION_H_

#include <string>
#include <vector>

#include "decode/descriptor_pool.h"

namespace Hueloom {

class DescriptorStore;
class Reporter;
struct StoreReport;

// The collection's descriptors: one per path, handed to sink in list
// order (each image once, gone when the sink returns), each warning left
// to the sink. Without a store every image is decoded (describeEach); with
// one, only the images it holds no entry for, and their entries are added
// to it (rank/store/descriptor_store.h), *report saying how many; with
// shards (stores opened by DescriptorStore::openShard), only the images none
// of them holds an entry for, decoded for this run only
// (DescriptorStore::describeEachOf). Returns false with *error naming the
// store and the fault when its entries cannot be read; nothing has been
// decoded or handed on then.
bool describeCollection(const std::vector<std::string>& paths, const DecodeOptions& options,
                        Reporter& reporter, const std::vector<DescriptorStore*>& stores,
                        const PackedSink& sink, StoreReport* report, std::string* error);

}  // namespace Hueloom

#endif  // HUELOOM_RANK_DESCRIBE_COLLECTION_H_
