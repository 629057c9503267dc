// The one place saving reads the settings document.
#include "capture/output.hpp"
#include "settings/store.hpp"

namespace output {

SaveSettings load_save_settings() {
  const settings::Settings s = settings::load();
  SaveSettings out;
  out.save_folder = s.general.save_folder;
  out.format = s.image.format == settings::ImageFormat::Jpeg ? Format::Jpeg : Format::Png;
  out.jpeg_quality = s.image.jpeg_quality;
  out.filename_template = s.image.filename_template;
  out.retina_downscale = s.image.retina_downscale;
  return out;
}

}  // namespace output
