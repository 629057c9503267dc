// Opens an EGL display of the platform the web process asks for, through the vendor-neutral EGL
// library with only the driver file given as its argument, and says what the display answers,
// one fact a line:
//   client extensions: <whether the surfaceless platform is offered>
//   display: <yes|no>
//   initialize: <major>.<minor> | failed 0x<error>
//   vendor: <EGL_VENDOR>
//   configs: <count>
//   context: <made|none 0x<error>>
//   release: <ok|failed>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Every EGL function is looked up in the loaded library, so the driver choice is in place before
// any EGL code runs. A missing display or a failed initialize still exits 0, because the printed
// lines carry the answer; 2 means bad usage or a library that did not load.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: egl_probe <EGL driver file>\n", stderr);
    return 2;
  }
  // Must come before the library is loaded and used, as the vendor list is read from the
  // environment; the final 1 replaces an inherited value.
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", argv[1], 1);
  void* egl = dlopen("libEGL.so.1", RTLD_NOW);
  if (egl == nullptr) {
    std::fprintf(stderr, "libEGL.so.1: %s\n", dlerror());
    return 2;
  }
  auto get = [&](const char* name) { return dlsym(egl, name); };
  auto query = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(get("eglQueryString"));
  auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(get("eglGetPlatformDisplay"));
  auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(get("eglInitialize"));
  auto choose = reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(get("eglChooseConfig"));
  auto bind = reinterpret_cast<PFNEGLBINDAPIPROC>(get("eglBindAPI"));
  auto create = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(get("eglCreateContext"));
  auto current = reinterpret_cast<PFNEGLMAKECURRENTPROC>(get("eglMakeCurrent"));
  auto error = reinterpret_cast<PFNEGLGETERRORPROC>(get("eglGetError"));
  auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(get("eglTerminate"));

  // Without a display this asks for the client extensions; null, from a library that cannot
  // answer, counts as "no surfaceless".
  const char* client = query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  std::printf("client extensions: %s\n",
              client != nullptr && std::strstr(client, "EGL_MESA_platform_surfaceless") != nullptr ? "surfaceless"
                                                                                                   : "no surfaceless");
  EGLDisplay display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  std::printf("display: %s\n", display != EGL_NO_DISPLAY ? "yes" : "no");
  if (display == EGL_NO_DISPLAY) return 0;
  EGLint major = 0, minor = 0;
  if (initialize(display, &major, &minor) == EGL_TRUE) {
    std::printf("initialize: %d.%d\n", major, minor);
  } else {
    // eglGetError reports on the latest EGL call of this thread, so no other call may come
    // between.
    std::printf("initialize: failed 0x%x\n", error());
    return 0;
  }
  const char* vendor = query(display, EGL_VENDOR);
  std::printf("vendor: %s\n", vendor != nullptr ? vendor : "(none)");
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  // Stays -1 if eglChooseConfig fails without writing it, which tells failure from 0 matches. With
  // room for one config, a success prints at most 1.
  EGLint count = -1;
  choose(display, wanted, &config, 1, &count);
  std::printf("configs: %d\n", count);
  // eglCreateContext uses the API bound to the thread, which has to match the ES 2 config and
  // version requested.
  bind(EGL_OPENGL_ES_API);
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = create(display, config, EGL_NO_CONTEXT, attributes);
  if (context != EGL_NO_CONTEXT) {
    std::printf("context: made\n");
  } else {
    std::printf("context: none 0x%x\n", error());
  }
  bool released = current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
  // Terminate stands left of && so that it runs even when the release before it failed; it also
  // disposes of the context.
  released = terminate(display) == EGL_TRUE && released;
  std::printf("release: %s\n", released ? "ok" : "failed");
  return 0;
}
