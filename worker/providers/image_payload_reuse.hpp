// Reuse of the image payload within one asset.
//
// Every operation about an asset (caption, question, up to 24 detections,
// up to 8 segmentations, the title question) sends the same image, and
// building its payload (decode, reduce, encode, Base64) costs far more than
// the rest of the operation. The per-asset sequence owns one PayloadReuse
// for the asset and hands it to every provider call about it;
// make_image_payload keeps in it the last payload it built from a file and
// returns it again for a build whose PayloadKey is equal: same image
// reference, same file stamp (device, inode, size, modification time in
// nanoseconds, taken from the open file at every build) and the same parsed
// settings. Equal keys build equal bytes, so a reused payload is the
// payload a new build would make.
//
// What a build still does every time: read and parse the settings (a bad
// value fails every build), open and examine the file (a missing or
// unreadable file fails every build, with the same failure). A changed key
// is built anew and replaces the kept payload. Residual risk: a file
// rewritten in place to the same size within the file system's timestamp
// granularity keeps its stamp, and its old payload would be reused until
// the object is dropped.
//
// An object holds at most one payload and frees it when it is destroyed;
// a fresh object keeps nothing, so a call with one builds anew. Not
// thread-safe: one thread uses an object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "worker/providers/image_file.hpp"
#include "worker/providers/image_reencode.hpp"

namespace lorvane {

// The three payload settings, parsed: LORVANE_RAW_IMAGE_BYTES on leaves
// `reencode` empty (the file's own bytes are sent); off, it holds
// LORVANE_MAX_IMAGE_SIDE and LORVANE_JPEG_QUALITY.
struct PayloadSettings {
  std::optional<JpegReencodeOptions> reencode;
  bool operator==(const PayloadSettings&) const = default;
};

// What a payload was built from.
struct PayloadKey {
  std::string image_ref;
  FileStamp file;
  PayloadSettings settings;
  bool operator==(const PayloadKey&) const = default;
};

class PayloadReuse {
 public:
  // Told the key of every payload that is built (not of one that is
  // reused); nothing is told when none is given.
  using BuildObserver = std::function<void(const PayloadKey&)>;

  PayloadReuse() = default;
  explicit PayloadReuse(BuildObserver on_build) : m_on_build(std::move(on_build)) {}
  PayloadReuse(const PayloadReuse&) = delete;
  PayloadReuse& operator=(const PayloadReuse&) = delete;

  // The payload kept under `key`, or, when another key or none is kept, the
  // result of `build()`, kept in place of the old one. A failure of `build`
  // propagates and leaves the kept payload as it was. The result is valid
  // until the next call or the object's end.
  [[nodiscard]] const std::string& payload_for(PayloadKey key,
                                               const std::function<std::string()>& build);

 private:
  BuildObserver m_on_build;
  std::optional<std::pair<PayloadKey, std::string>> m_kept;
};

}  // namespace lorvane
