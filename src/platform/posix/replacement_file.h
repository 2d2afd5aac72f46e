/// A file written beside the one it replaces and renamed over it only once it
/// is whole and on the disk, so a kill, a full disk or a failed flush never
/// leaves a part-written file under the target's name: the target keeps what
/// it held until the one rename. The new file is made unnamed (O_TMPFILE)
/// where the file system allows, so a process killed while writing leaves
/// nothing behind; elsewhere it gets a hidden temporary name, which a failure
/// removes. Everything is reached from the open folder, never by its path.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {

class ReplacementFile {
 public:
  /// A new, empty file in the open folder `dir`, to replace `name` there. It
  /// gets `mode` exactly when given (an older file's bits), else the usual
  /// 0666 less the umask. Errors are the bare OS description.
  static Result<ReplacementFile> create(int dir, std::string name, std::optional<unsigned> mode);

  ReplacementFile(ReplacementFile&& other) noexcept
      : dir_(std::move(other.dir_)),
        file_(std::move(other.file_)),
        name_(std::move(other.name_)),
        temporary_(std::exchange(other.temporary_, std::string())) {}
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  /// An unfinished file is closed and its temporary name, if any, removed.
  ~ReplacementFile();

  /// The new file's descriptor, open for writing.
  int fd() const { return file_.get(); }

  /// Flushes the new file to the disk, then gives it the target's name,
  /// replacing what was there in one step. On failure nothing is left under a
  /// temporary name and the target is as it was.
  Status put_in_place();

  /// Drops an unfinished file now (what the destructor would do).
  void discard();

 private:
  ReplacementFile(UniqueFd dir, UniqueFd file, std::string name, std::string temporary)
      : dir_(std::move(dir)), file_(std::move(file)), name_(std::move(name)), temporary_(std::move(temporary)) {}

  UniqueFd dir_;
  UniqueFd file_;
  std::string name_;
  std::string temporary_;  // empty while the file has no name
};

}  // namespace orvane::platform
