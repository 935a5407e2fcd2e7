// Entry point of the C++ suite. KELVANE_TEST_SIMD=scalar|avx2|avx512 runs the suite with the
// vectorised kernels forced onto that code path (ctest runs the whole suite once per path, so
// that the pinned histories replay on each); on a processor that cannot run the path every test
// is skipped. Without it the kernels take the path the dispatch picks for this processor.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "numerics/cpu_dispatch.hpp"

namespace {

class SkipEverything : public testing::Environment {
 public:
  explicit SkipEverything(std::string reason) : reason_(std::move(reason)) {}
  void SetUp() override { GTEST_SKIP() << reason_; }

 private:
  std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* const name = std::getenv("KELVANE_TEST_SIMD");
  if (name != nullptr && *name != '\0') {
    const auto path = numerics::simd_path_from_name(name);
    if (!path) {
      std::fprintf(stderr, "KELVANE_TEST_SIMD: unknown code path \"%s\" (scalar, avx2, avx512)\n",
                   name);
      return 2;
    }
    if (numerics::simd_path_supported(*path)) {
      numerics::force_simd_path(*path);
    } else {
      testing::AddGlobalTestEnvironment(
          new SkipEverything(std::string("the ") + name + " code path cannot run here"));
    }
  }
  return RUN_ALL_TESTS();
}
