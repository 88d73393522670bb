// Noon of a fixed day, as a guide service's local clock: every channel of the demo guide has a
// programme running and a next one then, whatever the hour the tests run at.
#pragma once

#include <ctime>

namespace zelq::testing {

inline std::tm FixedNoon() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 12;
  t.tm_min = 10;
  t.tm_isdst = -1;
  std::mktime(&t);
  return t;
}

}  // namespace zelq::testing
