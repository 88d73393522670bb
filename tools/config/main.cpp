// zelq-config: writes config.ini values the way the program reads them.
//
//   zelq-config FILE KEY=VALUE [KEY=VALUE ...]
//   zelq-config FILE --plain KEY=VALUE ...   (values after --plain are written as they stand)
//
// Values are enciphered by default (the settings cipher, ZELQ_CONFIG_KEY honoured), as the
// operator's installer writes ServerUrl, BIServer and the advertising slots. The demo and the
// end-to-end tests make their config.ini with it.
#include <cstdio>
#include <string>

#include "app/settings_store.h"
#include "app/ansi_profile_codec.h"
#include "platform/profile_file.h"
#include "support/text_converter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelq-config FILE [--plain] KEY=VALUE ...\n");
    return 2;
  }
  zelq::SettingsStore store{std::filesystem::path(argv[1])};
  bool plain = false;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--plain") {
      plain = true;
      continue;
    }
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "zelq-config: '%s' is not KEY=VALUE\n", argv[i]);
      return 2;
    }
    const std::u16string key = zelq::Utf8ToUtf16(argument.substr(0, equals));
    const std::u16string value = zelq::Utf8ToUtf16(argument.substr(equals + 1));
    const bool written = plain ? zelq::WriteProfileString(argv[1], zelq::SettingsStore::kSection, key, value,
                                                          zelq::AnsiProfileCodec::Shared())
                               : store.Write(key, value) == 1;
    if (!written) {
      std::fprintf(stderr, "zelq-config: could not write %s into %s\n", argument.substr(0, equals).c_str(), argv[1]);
      return 1;
    }
  }
  return 0;
}
