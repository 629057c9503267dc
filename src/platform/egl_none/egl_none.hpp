// An EGL driver that draws nothing, for the web engine's web process on a machine without a GPU.
//
// Without accelerated compositing and the DMA-BUF renderer, the web process still opens an EGL
// display as it starts, and aborts when none opens. On such a machine Mesa answers with its
// software renderer, which brings its whole driver and LLVM in (some 50 MB resident, 30 MB of
// PSS) only to be asked for the display's extensions. This module, a vendor library of the
// vendor-neutral EGL library (libglvnd), opens displays of every platform, has no configurations
// and makes no contexts: the engine then paints its pages on the CPU, as it does for them anyway.
// It is a module of its own (`gl/kinbolt-egl-none.so`, beside the executable with its driver
// file `gl/kinbolt-egl-none.json`); nothing of the core links it.
#pragma once

namespace platform::egl_none {

// The folder beside the executable, and the driver file in it that names the module to libglvnd.
inline constexpr const char* FOLDER = "gl";
inline constexpr const char* DRIVER_FILE = "kinbolt-egl-none.json";

}  // namespace platform::egl_none
