// The player control: what the program calls to play a channel, and the one event it handles.
//
// All operations are called on the GUI thread, except StartEngine, which the engine start thread
// may also call while the GUI thread runs.
// No operation throws; failures are results or status texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelq {

class MessageTarget;

// Playing modes of SetMode. The host always sets kModeLive before opening a channel.
inline constexpr int kModeDefault = 0;
inline constexpr int kModeLive = 1;

class PlayerControl {
 public:
  virtual ~PlayerControl() = default;

  // Opens a channel's stream address; `name` is shown in the status texts.
  virtual void Open(const std::u16string& address, const std::u16string& name) = 0;
  // Starts playing what Open opened (again after Stop).
  virtual void Play() = 0;
  // Volume 0..100 (values outside are clamped); also unmutes. Returns 0.
  virtual int SetVolume(int volume) = 0;
  // The host entered or left full screen; the control checks which.
  virtual void FullScreenChanged() = 0;
  virtual void Stop() = 0;
  virtual void SetMute(bool mute) = 0;
  // Non-zero from Play until Stop or a failure that ends playing.
  virtual int IsPlaying() const = 0;
  virtual void SetMode(int mode) = 0;
  // The host placed the control at (0, 0) with this size in pixels. Returns 0.
  virtual int Resize(int width, int height) = 0;
  // Starts the streaming engine with the start text. 0: ready; non-zero: not yet (try again).
  // Any thread.
  virtual int StartEngine(const std::u16string& start_text) = 0;
  virtual void SetSkinFolder(const std::u16string& folder) = 0;
  // Where status texts go (message 1524). The control keeps a share of the target.
  virtual void SetControlBarTarget(std::shared_ptr<MessageTarget> target) = 0;
  // Shuts the engine down; every later call does nothing. Returns 0.
  virtual int Shutdown() = 0;
  virtual void SetLanguageFile(const std::u16string& path) = 0;

  // The full-screen request event, raised on the GUI thread.
  virtual void SetFullScreenRequestHandler(std::function<void(int)> handler) = 0;
};

}  // namespace zelq
