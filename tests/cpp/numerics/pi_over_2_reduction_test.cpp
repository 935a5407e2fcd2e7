// The reduction modulo pi/2 shared by detmath's sin and cos and the wave values: the quadrant
// and the reduced argument against x - n pi/2 worked out to 80 digits, and the wave values'
// shorter reduction (four chunks of pi/2) against the full one over the wave arguments.

#include "numerics/pi_over_2_reduction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "numerics/mt19937.hpp"
#include "numerics/random_draws.hpp"

namespace {

constexpr std::size_t kAllChunks = std::size(detmath::kPiOver2Chunks);

struct Case {
  double x;
  unsigned quadrant;
  double nearest;  // the double nearest to x - n pi/2, n = round(x / (pi/2))
};

// The doubles nearest to pi/2, pi and 3 pi/2, where x - n pi/2 is all cancellation; the ends of
// the wave arguments and of the unreduced range; and the double nearest to a multiple of pi/2
// (n = 204551) that cancels the most bits among the first 300,000 multiples.
TEST(PiOver2Reduction, FullReductionIsTheNearestDouble) {
  const Case cases[] = {
      {0.0, 0, 0.0},
      {0.5, 0, 0.5},
      {0x1.921fb54442d18p+0, 1, -0x1.1a62633145c07p-54},
      {0x1.921fb54442d18p+1, 2, -0x1.1a62633145c07p-53},
      {0x1.2d97c7f3321d2p+2, 3, -0x1.a79394c9e8a0ap-53},
      {0x1p13, 3, 0x1.304999cb579e8p-2},
      {1e5, 2, -0x1.24eaa40c55c7ap-5},
      {0x1.39c6fd67805a7p+18, 3, -0x1.988efe18ff83fp-55},
      {0x1.fffffffffffffp+29, 0, -0x1.54a76bd1830eep-1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x);
    const detmath::ReducedArgument reduced = detmath::reduce_pi_over_2<kAllChunks>(c.x);
    EXPECT_EQ(reduced.quadrant, c.quadrant);
    EXPECT_EQ(reduced.r.hi, c.nearest) << std::hexfloat << reduced.r.hi;
    // A normalised double-double: the low part is below half an ulp of the high part.
    const double half_ulp =
        c.nearest == 0.0 ? 0.0 : 0.5 * std::fabs(std::nextafter(c.nearest, 0.0) - c.nearest);
    EXPECT_LE(std::fabs(reduced.r.lo), half_ulp) << std::hexfloat << reduced.r.lo;
  }
}

// The wave values take four chunks up to 2^13 and count on an error of about 2^-78 there.
TEST(PiOver2Reduction, FourChunksAgreeWithAllUpToTheWaveLimit) {
  std::vector<double> arguments{0.0, 0x1p-1074, 1e-9, 0x1p13, std::nextafter(0x1p13, 0.0)};
  for (int m = 1; m <= 5215; ++m) {
    const double near_multiple = m * 1.57079632679489661923;
    arguments.push_back(near_multiple);
    arguments.push_back(std::nextafter(near_multiple, 0.0));
    arguments.push_back(std::nextafter(near_multiple, 1e9));
  }
  MT19937 engine(7);
  for (int n = 0; n < 20000; ++n) arguments.push_back(uniform_real(engine, 0.0, 0x1p13));

  for (const double x : arguments) {
    const detmath::ReducedArgument short_one = detmath::reduce_pi_over_2<4>(x);
    const detmath::ReducedArgument full = detmath::reduce_pi_over_2<kAllChunks>(x);
    ASSERT_EQ(short_one.quadrant, full.quadrant) << std::hexfloat << x;
    // The high parts are within a factor of two of each other, so their difference is exact.
    const double difference = (short_one.r.hi - full.r.hi) + (short_one.r.lo - full.r.lo);
    ASSERT_LE(std::fabs(difference), 0x1p-77) << std::hexfloat << x;
  }
}

}  // namespace
