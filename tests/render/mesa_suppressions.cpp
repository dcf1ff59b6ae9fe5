// Leak suppressions for this test binary, scoped to Mesa's libraries (the
// software GL driver, its LLVM and the GL dispatch): they keep allocations
// for the life of the process. Our own code is not covered. Their race
// suppressions are in scripts/tsan.supp with the others.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\n"
         "leak:kms_swrast_dri.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:libglapi.so\n"
         "leak:libLLVM-15.so\n";
}

#include <dlfcn.h>

#include <initializer_list>

namespace {

// Mesa's driver is unloaded when the display ends; kept resident here, its
// allocations still name their library when the leak check runs at exit,
// so that the suppressions above can match them.
struct keep_mesa_loaded {
  keep_mesa_loaded() {
    for (const char* name : {"libEGL_mesa.so.0", "libglapi.so.0",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"}) {
      dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
  }
} keep_mesa;

}  // namespace
