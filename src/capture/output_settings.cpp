// The one place saving reads the settings document.
#include "capture/output.hpp"
#include "settings/store.hpp"

namespace output {

SaveSettings load_save_settings() {
  auto loaded = settings::load();
  SaveSettings s;
  s.save_folder = loaded.general.save_folder;
  s.format = loaded.image.format == settings::ImageFormat::Jpeg ? Format::Jpeg : Format::Png;
  s.jpeg_quality = loaded.image.jpeg_quality;
  s.filename_template = loaded.image.filename_template;
  s.retina_downscale = loaded.image.retina_downscale;
  return s;
}

}  // namespace output
