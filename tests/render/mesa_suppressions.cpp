// Sanitizer suppressions for this test binary, scoped to Mesa's libraries
// (the software GL driver, its LLVM and the GL dispatch): they keep
// allocations for the life of the process and run their own threads,
// which the sanitizers cannot see into. Our own code is not covered.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\n"
         "leak:kms_swrast_dri.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:libglapi.so\n"
         "leak:libLLVM-15.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "race:kms_swrast_dri.so\n"
         "race:libEGL_mesa.so\n"
         "race:libglapi.so\n"
         "race:libLLVM-15.so\n"
         "called_from_lib:swrast_dri.so\n"
         "called_from_lib:libEGL_mesa.so\n";
}
