// Reuse of the image payload within one asset.
//
// Every operation about an asset (caption, question, up to 24 detections,
// up to 8 segmentations, the title question) sends the same image, and
// building its payload (decode, reduce, encode, Base64) costs far more than
// the rest of the operation. While a PayloadReuseScope is alive on the
// calling thread, make_image_payload keeps the last payload it built from a
// file and returns it again for a build whose PayloadKey is equal: same
// image reference, same file stamp (device, inode, size, modification time
// in nanoseconds, taken from the open file at every build) and the same
// texts of LORVANE_RAW_IMAGE_BYTES, LORVANE_MAX_IMAGE_SIDE and
// LORVANE_JPEG_QUALITY. Equal keys build equal bytes, so a reused payload is
// the payload a new build would make.
//
// What a build still does every time: read and parse the settings (a bad
// value fails every build), open and examine the file (a missing or
// unreadable file fails every build, with the same failure). A changed key
// is built anew and replaces the kept payload. Residual risk: a file
// rewritten in place to the same size within the file system's timestamp
// granularity keeps its stamp, and its old payload would be reused until
// the scope ends.
//
// A scope holds at most one payload, dropped (and freed memory handed back
// to the system) when it ends. Scopes nest: the innermost one is used.
// Outside any scope nothing is kept. Per thread; a scope must end on the
// thread that made it, in reverse order of creation.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "worker/providers/image_file.hpp"

namespace lorvane {

// What a payload was built from.
struct PayloadKey {
  std::string image_ref;
  FileStamp file;
  // The settings' texts as set (nothing when unset).
  std::optional<std::string> raw_image_bytes;
  std::optional<std::string> max_image_side;
  std::optional<std::string> jpeg_quality;
  bool operator==(const PayloadKey&) const = default;
};

class PayloadReuseScope {
 public:
  PayloadReuseScope();
  PayloadReuseScope(const PayloadReuseScope&) = delete;
  PayloadReuseScope& operator=(const PayloadReuseScope&) = delete;
  ~PayloadReuseScope();

  // The payload that the innermost scope keeps under `key`, or nullptr
  // (also when no scope is alive). Valid until the next keep() or the
  // scope's end.
  [[nodiscard]] static const std::string* find(const PayloadKey& key);

  // Keeps `payload` under `key` in the innermost scope, in place of what it
  // held; does nothing when no scope is alive.
  static void keep(PayloadKey key, const std::string& payload);

 private:
  PayloadReuseScope* m_outer;
  std::optional<std::pair<PayloadKey, std::string>> m_kept;
};

}  // namespace lorvane
