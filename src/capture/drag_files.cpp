/*
 * Writes a picture to a file of its own that can be dragged to other programs, recognises such
 * files later, and clears them away. `drag_file` encodes first, then makes the folders, a fresh
 * subfolder and the file. The first success also records the real path of the drags folder, which
 * `is_drag_file` needs for paths that come back with links resolved. Clearing works through open
 * folder descriptors, so the folder opened is the one emptied even if its path changes meanwhile.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "capture/output.hpp"
#include "util/folders.hpp"
#include "util/uuid.hpp"

namespace output {

namespace {

// Set once, when the first drag file of the run has been written.
std::mutex g_resolved_mutex;
std::optional<std::filesystem::path> g_drag_dir_resolved;

std::string sys_error(int err) { return std::strerror(err); }

// Makes a folder that only we can enter, or checks that an existing one is ours, is a real
// folder (not a link) and lets no one else in.
std::expected<void, std::string> private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not create {}: {}", path.string(), sys_error(errno)));
  }
  struct stat st{};
  // `lstat` describes a link itself instead of its target, so a link fails the folder test below.
  // It runs after a successful mkdir too, giving both cases the same checks.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), sys_error(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a folder of ours", path.string()));
  }
  // An existing folder with mode 0755 has 055 left under the mask and is tightened to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(), sys_error(errno)));
  }
  return {};
}

// Deletes everything inside an open folder without following links.
void clear_inside(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  // The names are gathered before anything is deleted, because removing entries while readdir is
  // running may change what it returns.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int fd = ::dirfd(dir);
  for (const auto& name : names) {
    // Files and links go here, the link and not its target. A folder makes this call fail and is
    // then opened, emptied and removed; an entry that cannot be opened is left.
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    clear_inside(sub);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// Compares whole components, so /run/kinbolt/drags2/a.png is not taken to be inside
// /run/kinbolt/drags, as a comparison of plain text would have it. A path equal to the prefix
// counts too.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> drags_dir() {
  if (auto runtime = folders::runtime_dir()) return *runtime / "kinbolt" / "drags";
  if (auto cache = folders::cache_dir()) return *cache / "drags";
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> drag_file(const capture::Frame& frame) {
  return drag_file(frame, load_save_settings());
}

std::expected<std::filesystem::path, std::string> drag_file(const capture::Frame& frame, const SaveSettings& settings) {
  // The file name is rendered from the reduced picture's size, so the width and height passed to
  // it match the pixels written.
  const capture::Frame saved = maybe_downscale(frame, settings.retina_downscale ? Downscale::On : Downscale::Off);
  auto bytes = encode(saved, settings.format, settings.jpeg_quality);
  if (!bytes) return std::unexpected(bytes.error());
  const auto ext = extension(settings.format);
  const std::string raw_stem = render_filename(settings.filename_template, saved.width, saved.height);

  const auto drags = drags_dir();
  if (!drags) return std::unexpected(std::string("no folder for drag files on this system"));
  std::error_code ec;
  // Makes just what lies above the last two folders; those are left to private_folder, parent
  // first, so that they get its mode and checks.
  std::filesystem::create_directories(drags->parent_path().parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", drags->parent_path().string(), ec.message()));
  for (const auto& folder : {drags->parent_path(), *drags}) {
    if (auto ok = private_folder(folder); !ok) return std::unexpected(ok.error());
  }
  std::string id = uuid::v4();
  std::erase(id, '-');
  // A folder for each drag lets two files carry the same name without clashing.
  const auto sub = *drags / id;
  if (::mkdir(sub.c_str(), 0700) != 0) return std::unexpected(fmt::format("could not create {}: {}", sub.string(), sys_error(errno)));

  const auto path = sub / fmt::format("{}.{}", fit_stem(sub.string().size(), raw_stem, ext), ext);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(fmt::format("could not create {}: {}", path.string(), sys_error(errno)));
  std::size_t done = 0;
  // `write` may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
  // is tried again.
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd.get(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("could not write {}: {}", path.string(), sys_error(errno)));
    done += static_cast<std::size_t>(n);
  }
  // `release` gives up ownership first, so the descriptor is not closed twice. Closing is checked
  // because a write error may be reported only then.
  if (::close(fd.release()) != 0) return std::unexpected(fmt::format("could not write {}: {}", path.string(), sys_error(errno)));
  {
    std::lock_guard lock(g_resolved_mutex);
    // Done after the write because canonical fails for a folder that does not exist, and
    // `resolved` would then return the path unchanged.
    if (!g_drag_dir_resolved) g_drag_dir_resolved = resolved(*drags);
  }
  return path;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

bool is_drag_file(const std::filesystem::path& path) {
  const auto drags = drags_dir();
  if (!drags) return false;
  if (starts_with_components(path, *drags)) return true;
  // The lock is needed as a drag on another thread may be setting the path. Before the first drag
  // file of the run there is no second form to compare with.
  std::lock_guard lock(g_resolved_mutex);
  return g_drag_dir_resolved && starts_with_components(path, *g_drag_dir_resolved);
}

void clear_drag_files() {
  const auto drags = drags_dir();
  if (!drags) return;
  const int parent = ::open(drags->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return;
  const std::string name = drags->filename().string();
  // Opened relative to the parent's descriptor, so the later removal acts in the same parent
  // folder. A link in place of the folder makes this fail instead of being followed.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    clear_inside(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  } else if (errno == ELOOP || errno == ENOTDIR) {
    ::unlinkat(parent, name.c_str(), 0);  // a link or file planted in its place
  }
  ::close(parent);
}

}  // namespace output
