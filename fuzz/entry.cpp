// libFuzzer's entry point for one target, chosen at build time.
#include "fuzz/targets.h"

#ifndef QSF_FUZZ_ENTRY
#error "define QSF_FUZZ_ENTRY as one of the functions of fuzz/targets.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qsf::fuzz::QSF_FUZZ_ENTRY(data, size);
}
