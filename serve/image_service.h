// What the server asks of the decoders while it serves: an uploaded
// image's descriptor and the thumbnails of the collection's images. Both
// are made in the isolated workers (decode/descriptor_pool.h), which fork:
// the implementation the program uses runs them in a helper process of its
// own, started before any thread (decode_helper.h).
#ifndef HUELOOM_SERVE_IMAGE_SERVICE_H_
#define HUELOOM_SERVE_IMAGE_SERVICE_H_

#include <string>
#include <vector>

namespace Hueloom {

class ImageService {
 public:
  virtual ~ImageService() = default;
  // The descriptor (hueloom-rank's, kSeenPixels) of an image file's bytes,
  // decoded within the workers' limits and kept nowhere. False with
  // *error saying why when they give no image (not an image, damaged, no
  // visible pixel, the helper gone).
  virtual bool describeBytes(const std::string& bytes, std::vector<int>* descriptor,
                             std::string* error) = 0;
  // The JPEG thumbnail of the collection's file at path. False with
  // *error when it cannot be made.
  virtual bool thumbnail(const std::string& path, std::string* jpeg, std::string* error) = 0;
};

}  // namespace Hueloom

#endif  // HUELOOM_SERVE_IMAGE_SERVICE_H_
