// The EGL driver that draws nothing (see egl_none.hpp): libglvnd's vendor interface. Every call
// that would draw or make something fails as a driver without that support fails; the calls
// that describe the display answer.
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

// Set once by __egl_Main, before the entry points are handed out. The failing paths report their
// error code through it, so none of them may run earlier.
const __EGLapiExports* g_exports = nullptr;
// The one display, whatever the platform: there is nothing in it to keep apart.
int g_display_token = 0;

// The address itself is the handle: unique and not null, so it can't be mistaken for
// EGL_NO_DISPLAY. The int behind it is never read.
EGLDisplay the_display() { return static_cast<EGLDisplay>(&g_display_token); }

// Sets the error itself on a foreign or null display, so a caller only has to return its own
// failure value.
bool known(EGLDisplay display) {
  if (display == the_display()) return true;
  g_exports->setEGLError(EGL_BAD_DISPLAY);
  return false;
}

// The platforms the web engine may ask for.
constexpr const char* PLATFORMS =
    "EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_KHR_platform_gbm EGL_MESA_platform_gbm "
    "EGL_MESA_platform_surfaceless EGL_EXT_platform_device";
// Answered before any display is open. It repeats the names in PLATFORMS, so a platform added to
// one list belongs in the other too.
constexpr const char* CLIENT_EXTENSIONS =
    "EGL_EXT_client_extensions EGL_EXT_platform_base EGL_KHR_platform_x11 EGL_EXT_platform_x11 "
    "EGL_KHR_platform_gbm EGL_MESA_platform_gbm EGL_MESA_platform_surfaceless EGL_EXT_platform_device";

// Ignores platform, native display and attributes and never gives EGL_NO_DISPLAY, so opening a
// display cannot fail here.
EGLDisplay get_platform_display(EGLenum, void*, const EGLAttrib*) { return the_display(); }
EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API ? EGL_TRUE : EGL_FALSE; }
// Any other string libglvnd asks for gets null, which means the vendor has nothing to say about
// it.
const char* vendor_string(int name) { return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? PLATFORMS : nullptr; }

// Keeps no state, so a repeated call gives the same answer. Either pointer may be null. The
// numbers have to agree with the "1.5" that query_string gives for EGL_VERSION.
EGLBoolean initialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  if (!known(display)) return EGL_FALSE;
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 5;
  return EGL_TRUE;
}
// There is nothing to tear down, and the handle stays known to later calls.
EGLBoolean terminate(EGLDisplay display) { return known(display) ? EGL_TRUE : EGL_FALSE; }
const char* query_string(EGLDisplay display, EGLint name) {
  // Has to come before known(), which would refuse EGL_NO_DISPLAY; asking for the client
  // extensions without a display is legal in EGL.
  if (display == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) return CLIENT_EXTENSIONS;
  if (!known(display)) return nullptr;
  switch (name) {
    case EGL_VENDOR:
      return "Kinbolt (no rendering)";
    case EGL_VERSION:
      return "1.5";
    case EGL_EXTENSIONS:
      return "";
    case EGL_CLIENT_APIS:
      return "OpenGL_ES";
    default:
      g_exports->setEGLError(EGL_BAD_PARAMETER);
      return nullptr;
  }
}
// Errors are not kept here: each failing call passes its code to libglvnd through setEGLError.
EGLint get_error() { return EGL_SUCCESS; }
// No configurations: every search finds none.
EGLBoolean choose_config(EGLDisplay display, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  if (!known(display)) return EGL_FALSE;
  // Success with a count of zero is how EGL says that nothing matched; the caller's config array
  // is left untouched.
  if (count != nullptr) *count = 0;
  return EGL_TRUE;
}
EGLBoolean get_configs(EGLDisplay display, EGLConfig*, EGLint, EGLint* count) {
  if (!known(display)) return EGL_FALSE;
  if (count != nullptr) *count = 0;
  return EGL_TRUE;
}
// Accepts the same single API as supports_api; the two have to agree.
EGLBoolean bind_api(EGLenum api) {
  if (api == EGL_OPENGL_ES_API) return EGL_TRUE;
  g_exports->setEGLError(EGL_BAD_PARAMETER);
  return EGL_FALSE;
}
// Releasing what is current, or nothing at all, succeeds: nothing ever is.
EGLBoolean make_current(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext context) {
  // All three handles must be empty. A single one that is set names something this driver never
  // made.
  if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
  g_exports->setEGLError(EGL_BAD_CONTEXT);
  return EGL_FALSE;
}
EGLBoolean nothing_to_do() { return EGL_TRUE; }
EGLBoolean nothing_to_release(EGLDisplay, void*) { return EGL_TRUE; }
EGLBoolean swap_interval(EGLDisplay, EGLint) { return EGL_TRUE; }
// What needs a configuration, a context or a surface: none exists.
void* cannot_make() {
  // Stands in for calls with different signatures and return types. It reads no arguments, and its
  // null result reads as EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_IMAGE or EGL_FALSE, whichever the
  // caller expects.
  g_exports->setEGLError(EGL_BAD_MATCH);
  return nullptr;
}

struct Entry {
  const char* name;
  void* function;
};

// A function pointer does not convert to void* by itself; the template takes any signature, so the
// table can hold them all.
template <typename F>
void* as_pointer(F* f) {
  return reinterpret_cast<void*>(f);
}

const Entry ENTRIES[] = {
    {"eglInitialize", as_pointer(initialize)},
    {"eglTerminate", as_pointer(terminate)},
    {"eglQueryString", as_pointer(query_string)},
    {"eglGetError", as_pointer(get_error)},
    {"eglChooseConfig", as_pointer(choose_config)},
    {"eglGetConfigs", as_pointer(get_configs)},
    {"eglBindAPI", as_pointer(bind_api)},
    {"eglMakeCurrent", as_pointer(make_current)},
    {"eglReleaseThread", as_pointer(nothing_to_do)},
    {"eglWaitClient", as_pointer(nothing_to_do)},
    {"eglWaitGL", as_pointer(nothing_to_do)},
    {"eglDestroyContext", as_pointer(nothing_to_release)},
    {"eglDestroySurface", as_pointer(nothing_to_release)},
    {"eglSwapInterval", as_pointer(swap_interval)},
};

// The rest of EGL 1.5's calls: each makes or draws with something that cannot exist here.
const char* const UNABLE[] = {
    "eglGetConfigAttrib",
    "eglCreateContext",
    "eglQueryContext",
    "eglCreatePbufferSurface",
    "eglCreateWindowSurface",
    "eglCreatePixmapSurface",
    "eglCreatePlatformWindowSurface",
    "eglCreatePlatformPixmapSurface",
    "eglCreatePbufferFromClientBuffer",
    "eglQuerySurface",
    "eglSurfaceAttrib",
    "eglSwapBuffers",
    "eglCopyBuffers",
    "eglWaitNative",
    "eglBindTexImage",
    "eglReleaseTexImage",
    "eglCreateSync",
    "eglDestroySync",
    "eglClientWaitSync",
    "eglGetSyncAttrib",
    "eglWaitSync",
    "eglCreateImage",
    "eglDestroyImage",
};

// Looks through the working calls first, then the ones that always fail. A name in neither list
// gives null, which tells libglvnd that the call does not exist here.
void* proc_address(const char* name) {
  for (const auto& e : ENTRIES) {
    if (std::strcmp(e.name, name) == 0) return e.function;
  }
  for (const char* unable : UNABLE) {
    if (std::strcmp(unable, name) == 0) return as_pointer(cannot_make);
  }
  return nullptr;
}

// No extension functions, so nothing to dispatch.
void* dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

// libglvnd finds this function by its name after loading the module, hence the C linkage and the
// default visibility.
extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version,
                                                                        const __EGLapiExports* exports,
                                                                        __EGLvendorInfo*, __EGLapiImports* imports) {
  // Another major version may lay the two tables out differently, so it is refused before either
  // is touched; a differing minor version is accepted.
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  g_exports = exports;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = proc_address;
  imports->getDispatchAddress = dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
