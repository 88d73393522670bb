// The advertising manifest (GET .../opszelq/pcad.action) and the package files (GET /ads/NAME).
//
// The manifest is <data>/pcad.xml with "{base}" replaced by the stand-in's base address when
// that file exists; otherwise every slot gets its package from the ads folder:
//   WEB_TV_AD_RIGHT -> {base}/ads/Fix.zip, WEB_TV_AD_APP -> {base}/ads/App.zip,
//   WEB_TV_AD_POP -> {base}/ads/Pop.zip, all type 2 with modifyTime kDefaultAdModifyTime.
// Package files are served only from inside the ads folder.
#pragma once

#include <string>

#include "faulty_server.h"

namespace zelq::opsim {

inline constexpr const char* kDefaultAdModifyTime = "1765875600";

void RegisterAdManifest(FaultyServer& server, std::string data_folder, std::string ads_folder,
                        std::string base);

}  // namespace zelq::opsim
