// Guide rows for tests and benchmarks: a programme moved to a start, written as the guide lists it.
#pragma once

#include <cstdint>
#include <ctime>

#include "directory/guide_service.h"
#include "support/text_converter.h"

namespace zelq::testing {

// `row` with its start date and time set to `start` (seconds since 1970), in local time as the
// guide's texts are.
inline GuideListing StartingAt(GuideListing row, std::int64_t start) {
  const std::time_t at = static_cast<std::time_t>(start);
  std::tm local{};
  localtime_r(&at, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  row.programme.start_date = Utf8ToUtf16(date);
  row.programme.start_time = Utf8ToUtf16(time);
  return row;
}

}  // namespace zelq::testing
