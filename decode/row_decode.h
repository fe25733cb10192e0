// What the decoders that read PNG and JPEG row by row (png_rows.h,
// jpeg_rows.h) say beside the pixels they count.
#ifndef HUELOOM_DECODE_ROW_DECODE_H_
#define HUELOOM_DECODE_ROW_DECODE_H_

#include <string>

namespace Hueloom {

enum class RowByRow {
  kCounted,   // the file gave pixels
  kFailed,    // the codec rejected the file; cv::imread rejects it too
  kNotTaken,  // not a file that is decoded this way
};

// What one row-by-row decode said.
struct RowNotes {
  // What the codec said that means the pixels may be missing or wrong, as
  // a note (Complaints::note, messages.h), or "".
  std::string complaints;
  std::string error;         // the message of the error that ended it, or ""
  bool readFailed = false;   // error is ours: the file could not be read
  std::string profileFault;  // why an embedded profile was not applied, or ""
};

}  // namespace Hueloom

#endif  // HUELOOM_DECODE_ROW_DECODE_H_
