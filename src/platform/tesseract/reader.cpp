#include "platform/tesseract/reader.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/tesseract/module.hpp"

namespace ocr::tesseract {

namespace {

using Api = ::tesseract::TessBaseAPI;

// A gap between two words of one line wider than this many word heights parts two columns.
constexpr double COLUMN_GAP = 2.0;

// Idle engines kept for the next reading; more than this many idle ones are let go.
constexpr std::size_t KEEP_IDLE = 2;

std::mutex g_engines_mutex;
std::vector<std::unique_ptr<Api>>& idle_engines() {
  static std::vector<std::unique_ptr<Api>> list;
  return list;
}

struct Taken {
  std::unique_ptr<Api> api;
  explicit Taken(std::unique_ptr<Api> a) : api(std::move(a)) {}
  Taken(Taken&&) = default;
  Taken& operator=(Taken&&) = delete;
  ~Taken() {
    if (!api) return;
    api->Clear();
    std::lock_guard lock(g_engines_mutex);
    if (idle_engines().size() < KEEP_IDLE) idle_engines().push_back(std::move(api));
  }
};

// Tesseract runs parts of a reading in OpenMP teams. On a busy machine those threads spin against
// everything else for many times the reading's own time (a small picture: seconds instead of a
// fraction of one), and readings on several workers already run side by side; so each worker's
// readings run in one thread. The OpenMP runtime comes with Tesseract's library; its calls are
// looked up there rather than linked, so the build needs no OpenMP of its own.
void one_thread_per_reading() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  using SetInt = void (*)(int);
  // No active parallel level: every team, whatever size it asks for, is this thread alone.
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

std::expected<Taken, OcrError> take_engine() {
  one_thread_per_reading();
  {
    std::lock_guard lock(g_engines_mutex);
    auto& idle = idle_engines();
    if (!idle.empty()) {
      Taken t{std::move(idle.back())};
      idle.pop_back();
      return t;
    }
  }
  const auto dir = data_dir();
  std::string languages;
  for (const auto& code : wanted_languages()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / (code + ".traineddata"), ec)) continue;
    if (!languages.empty()) languages += '+';
    languages += code;
  }
  if (languages.empty()) return std::unexpected(NoReader{});
  auto api = std::make_unique<Api>();
  const auto dir_text = dir.string();
  if (api->Init(dir_text.c_str(), languages.c_str(), ::tesseract::OEM_LSTM_ONLY) != 0) {
    return std::unexpected(Failed{"the text reader could not load its languages (" + languages + ")"});
  }
  api->SetPageSegMode(::tesseract::PSM_AUTO);
  api->SetVariable("tessedit_do_invert", "1");
  api->SetVariable("debug_file", "/dev/null");
  return Taken{std::move(api)};
}

struct Box {
  double x, y, w, h;
};

// Reads the picture at the recognition scale; calls `each` with the iterator at every item of
// `level`, its box already in the caller's pixels.
template <class Each>
std::expected<void, OcrError> read(const Picture& picture, ::tesseract::PageIteratorLevel level, Each each) {
  const double factor = scale_factor(picture.width, picture.height);
  auto big = scaled(picture, factor);
  if (!big) return std::unexpected(big.error());
  auto engine = take_engine();
  if (!engine) return std::unexpected(engine.error());
  Api& api = *engine->api;
  api.SetImage(big->rgba.data(), static_cast<int>(big->width), static_cast<int>(big->height), 4,
               static_cast<int>(big->width) * 4);
  api.SetSourceResolution(static_cast<int>(std::lround(96 * factor)));
  if (api.Recognize(nullptr) != 0) return std::unexpected(Failed{"the text reader could not read the picture"});
  std::unique_ptr<::tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return {};
  const double kx = static_cast<double>(picture.width) / big->width;
  const double ky = static_cast<double>(picture.height) / big->height;
  do {
    if (it->Empty(level)) continue;
    int l = 0, t = 0, r = 0, b = 0;
    Box box{0, 0, 0, 0};
    if (it->BoundingBox(level, &l, &t, &r, &b)) box = Box{l * kx, t * ky, (r - l) * kx, (b - t) * ky};
    std::unique_ptr<char[]> text(it->GetUTF8Text(level));
    each(*it, text ? std::string(text.get()) : std::string(), box);
  } while (it->Next(level));
  return {};
}

}  // namespace

namespace engine {

std::expected<std::vector<Line>, OcrError> lines(const Picture& picture) {
  // Tesseract keeps words far apart on one baseline in one line; a gap of more than
  // COLUMN_GAP line heights starts a line of its own, so that columns stay apart.
  std::vector<Line> out;
  bool open = false;
  auto done = read(picture, ::tesseract::RIL_WORD, [&](::tesseract::ResultIterator& it, std::string text, Box box) {
    if (it.IsAtBeginningOf(::tesseract::RIL_TEXTLINE)) open = false;
    if (open) {
      Line& last = out.back();
      const double gap = box.x - (last.x + last.w);
      if (gap <= COLUMN_GAP * std::max(box.h, last.h)) {
        const double right = std::max(last.x + last.w, box.x + box.w);
        const double top = std::min(last.y, box.y);
        const double bottom = std::max(last.y + last.h, box.y + box.h);
        last.text += ' ';
        last.text += text;
        last.w = right - last.x;
        last.y = top;
        last.h = bottom - top;
        return;
      }
    }
    out.push_back(Line{std::move(text), box.x, box.y, box.w, box.h});
    open = true;
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::vector<Word>, OcrError> words(const Picture& picture) {
  std::vector<Word> out;
  std::uint64_t line = 0;
  bool first = true;
  auto done = read(picture, ::tesseract::RIL_WORD, [&](::tesseract::ResultIterator& it, std::string text, Box box) {
    if (it.IsAtBeginningOf(::tesseract::RIL_TEXTLINE) && !first) ++line;
    first = false;
    out.push_back(Word{std::move(text), line, box.x, box.y, box.w, box.h});
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

void let_go_idle() {
  std::vector<std::unique_ptr<Api>> idle;
  {
    std::lock_guard lock(g_engines_mutex);
    idle.swap(idle_engines());
  }
  idle.clear();
  // The engines share their dictionaries through a process-wide cache that outlives them (some
  // 3.6 MB for English); only the entries no engine still uses go.
  Api::ClearPersistentCache();
}

}  // namespace engine

}  // namespace ocr::tesseract
