/// A file system that passes every call on to another one (the host's unless
/// told otherwise). Tests derive from it and override only the calls they
/// fail or watch, so a new call on the seam does not break every test double.
#pragma once

#include "platform/file_system.h"

namespace orvane::platform::fake {

// Every override calls the same-named method on `next_` with the same arguments and returns its
// answer unchanged; a derived double overrides only the calls it fails or watches and lets the
// rest reach `next_`.
class ForwardingFileSystem : public FileSystem {
 public:
  // Without an argument, calls go to the host file system. `next_` is a reference, not owned, so
  // the file system passed in must outlive this object.
  explicit ForwardingFileSystem(FileSystem& next = system_file_system()) : next_(next) {}

  PathKind path_kind(const std::filesystem::path& path) override { return next_.path_kind(path); }
  Result<Handle> open_folder(const std::filesystem::path& path) override { return next_.open_folder(path); }
  Result<Handle> open_beneath(const Handle& anchor, const std::filesystem::path& relative) override {
    return next_.open_beneath(anchor, relative);
  }
  Result<std::filesystem::path> real_location(const Handle& opened) override { return next_.real_location(opened); }
  Result<Handle> make_dirs_beneath(const Handle& anchor, const std::filesystem::path& relative) override {
    return next_.make_dirs_beneath(anchor, relative);
  }
  Result<std::unique_ptr<PendingFile>> replace_file_in(const Handle& folder, const std::filesystem::path& name,
                                                       const FileCheck& check) override {
    // The caller's check is handed on, so `next_` runs it against the file it finds.
    return next_.replace_file_in(folder, name, check);
  }
  Result<FileId> identity(const Handle& opened) override { return next_.identity(opened); }
  std::vector<FileId> identities_at(const std::filesystem::path& path) override { return next_.identities_at(path); }
  Status copy_opened(const Handle& source, const std::filesystem::path& destination, unsigned mode) override {
    return next_.copy_opened(source, destination, mode);
  }
  Result<FileRead> read_file(const Handle& file, uint64_t limit) override { return next_.read_file(file, limit); }
  Result<Listing> list_directory(const Handle& folder) override { return next_.list_directory(folder); }

  Status make_dirs(const std::filesystem::path& dir, unsigned mode) override { return next_.make_dirs(dir, mode); }
  Result<Handle> open_path(const std::filesystem::path& path) override { return next_.open_path(path); }
  Result<Handle> create_file(const std::filesystem::path& path, unsigned mode) override {
    return next_.create_file(path, mode);
  }
  Status write(const Handle& file, std::string_view bytes) override { return next_.write(file, bytes); }
  Status sync(const Handle& file) override { return next_.sync(file); }
  // The handle is moved on, so the descriptor now belongs to `next_` and is closed there, not when
  // this call's argument is dropped.
  Status close(Handle file) override { return next_.close(std::move(file)); }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return next_.rename(from, to);
  }
  Status sync_folder(const std::filesystem::path& dir) override { return next_.sync_folder(dir); }
  Status set_mode(const std::filesystem::path& path, unsigned mode) override { return next_.set_mode(path, mode); }
  Status remove_file(const std::filesystem::path& path) override { return next_.remove_file(path); }
  // Both the lock and the file's creation happen in `next_`; the returned handle holds the lock
  // until it is dropped.
  Result<Handle> lock_file(const std::filesystem::path& path, unsigned mode) override {
    return next_.lock_file(path, mode);
  }

 private:
  FileSystem& next_;
};

}  // namespace orvane::platform::fake
