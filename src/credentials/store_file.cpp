// The stores' file layer over the file seam: capped reads, owner-only atomic
// rewrites, setting a bad file aside and the lock beside each store.
#include "credentials/store_file.h"

#include "core/os_error.h"

namespace orvane::credentials {
namespace fs = std::filesystem;

namespace {
fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

// A seam failure in this layer's form: "<text> (os error N)" when the OS gave a number.
template <class T>
Result<T> detailed(Result<T> result) {
  if (result.ok()) return result;
  return make_error(os_error_detail(result.error()));
}
}  // namespace

Result<StoreFileContent> read_store_file(platform::FileSystem& files, const fs::path& path) {
  const auto kind = files.path_kind(path);
  if (kind == platform::PathKind::Missing || kind == platform::PathKind::Unknown) return StoreFileContent{};
  // Opened without reading, so a FIFO planted under the store's name cannot hang the window thread.
  auto opened = detailed(files.open_path(path));
  if (!opened) return opened.error();
  auto read = detailed(files.read_file(*opened, kMaxStoreFileBytes));
  if (!read) return read.error();
  if (!read->bytes) return StoreFileContent{std::nullopt, true};
  return StoreFileContent{std::move(read->bytes), false};
}

namespace {
Status write_temporary(platform::FileSystem& files, const fs::path& temporary, std::string_view bytes) {
  auto file = detailed(files.create_file(temporary, kStoreFileMode));
  if (!file) return file.error();
  ORVANE_TRY(detailed(files.write(*file, bytes)));
  ORVANE_TRY(detailed(files.sync(*file)));
  return detailed(files.close(std::move(file).value()));
}
}  // namespace

Status replace_store_file(platform::FileSystem& files, const fs::path& path, std::string_view bytes) {
  const fs::path temporary = with_suffix(path, ".tmp");
  auto written = write_temporary(files, temporary, bytes);
  if (written) written = detailed(files.rename(temporary, path));
  if (!written) {
    // A full disk must not leave empty or half-written copies beside the store.
    (void)files.remove_file(temporary);
    return written;
  }
  // Makes the rename itself durable; a failure here leaves a correct file, so it is not reported.
  (void)files.sync_folder(path.parent_path());
  return ok_status();
}

void set_aside_corrupt(platform::FileSystem& files, const fs::path& path) {
  // Narrow the mode first, so the copy is never readable by others under its new name.
  (void)files.set_mode(path, kStoreFileMode);
  (void)files.rename(path, with_suffix(path, ".corrupt"));
}

void remove_stale_temporary(platform::FileSystem& files, const fs::path& path) {
  (void)files.remove_file(with_suffix(path, ".tmp"));
}

bool has_temporary(platform::FileSystem& files, const fs::path& path) {
  return files.path_kind(with_suffix(path, ".tmp")) != platform::PathKind::Missing;
}

Status remove_store_file(platform::FileSystem& files, const fs::path& path) {
  return detailed(files.remove_file(path));
}

Result<StoreLock> StoreLock::acquire(platform::FileSystem& files, const fs::path& store_path) {
  auto lock = detailed(files.lock_file(with_suffix(store_path, ".lock"), kStoreFileMode));
  if (!lock) return lock.error();
  return StoreLock(std::move(lock).value());
}

}  // namespace orvane::credentials
