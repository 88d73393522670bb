// A program run that makes statistics records as fast as it can until it is killed, for the
// test that kills it: stats_kill_probe BI_SERVER STORE_FILE PROGRESS_FILE FIRST_ID [COUNT]
// Each channel start makes the 02011 record of the channel before it; once that call returned,
// the number of that channel goes to PROGRESS_FILE (the record exists from then on). With COUNT
// it stops after COUNT channels and exits the recorder as the program does. Channels change every
// 5 ms, a viewer zapping fast, so uploads run between the records.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "stats/stats_recorder.h"
#include "support/text_converter.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  zelq::StatsRecorderConfig config;
  config.bi_server = zelq::Utf8ToUtf16(argv[1]);
  config.store_file = argv[2];
  config.fingerprint = u"00-1B-21-3C-4D-5E";
  config.os_name = u"Test OS";
  config.upload_total_timeout_ms = 5000;
  const int progress = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (progress < 0) return 3;
  const long first = std::atol(argv[4]);
  const long count = argc > 5 ? std::atol(argv[5]) : -1;
  zelq::StatsRecorder recorder(config);
  recorder.RunMark(true);
  for (long n = first; count < 0 || n < first + count; ++n) {
    const std::u16string id = zelq::Utf8ToUtf16("C" + std::to_string(n));
    recorder.RecordChannelStart(true, id, id, u"g", u"G");
    if (n > first) {
      const std::string done = std::to_string(n - 1) + "\n";
      if (::write(progress, done.data(), done.size()) < 0) return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  recorder.Exit();
  return 0;
}
