// A player control that does nothing and answers "not playing": test doubles derive from it and
// override only the operations they note.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "player/player_control.h"

namespace zelq::testing {

class NullPlayerControl : public PlayerControl {
 public:
  void Open(const std::u16string&, const std::u16string&) override {}
  void Play() override {}
  int SetVolume(int) override { return 0; }
  void FullScreenChanged() override {}
  void Stop() override {}
  void SetMute(bool) override {}
  int IsPlaying() const override { return 0; }
  void SetMode(int) override {}
  int Resize(int, int) override { return 0; }
  int StartEngine(const std::u16string&) override { return 0; }
  void SetSkinFolder(const std::u16string&) override {}
  void SetControlBarTarget(std::shared_ptr<MessageTarget>) override {}
  int Shutdown() override { return 0; }
  void SetLanguageFile(const std::u16string&) override {}
  void SetFullScreenRequestHandler(std::function<void(int)>) override {}
};

}  // namespace zelq::testing
