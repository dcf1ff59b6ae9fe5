// This binary draws on llvmpipe too: the render tests' suppressions for
// Mesa's libraries.
#include "tests/render/mesa_suppressions.cpp"
