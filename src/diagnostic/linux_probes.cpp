/*
 * Builds the thirteen probes, each pairing a source of facts with the function that judges them.
 * Building the set checks nothing: a probe gathers its facts when the dialog calls it. Two
 * adapters turn an outcome into the text and result a probe returns; the network probes fit that
 * shape directly.
 */
#include "diagnostic/linux_probes.h"

#include "diagnostic/network_probes.h"
#include "diagnostic/system_facts.h"
#include "diagnostic/system_probes.h"
#include "platform/os_release.h"

namespace zelq {
namespace {

// The stop token is dropped, so a running `decide` cannot be interrupted; this suits only quick
// checks.
Probe FromOutcome(std::function<ProbeOutcome()> decide) {
  return [decide = std::move(decide)](QString& text, std::stop_token) {
    ProbeOutcome outcome = decide();
    text = outcome.text;
    return outcome.result;
  };
}

// For the steps that ask a program and so run on the worker: they end early on a stop.
Probe FromStoppableOutcome(std::function<ProbeOutcome(std::stop_token)> decide) {
  return [decide = std::move(decide)](QString& text, std::stop_token stop) {
    ProbeOutcome outcome = decide(stop);
    text = outcome.text;
    return outcome.result;
  };
}

}  // namespace

ProbeSet LinuxProbes() {
  // Position decides the step: entry 5 (audio) must match the fifth row of kCheckSteps, which puts
  // it on the worker. Moving an entry would change its line and possibly its thread.
  return ProbeSet{
      FromOutcome([] { return DecideOsName(OsPrettyName(), ReadKernelFacts()); }),
      FromOutcome([] {
        const auto kernel = ReadKernelFacts();
        // Without kernel facts an empty machine name goes to DecideBitness, which makes the
        // decision for that case too.
        return DecideBitness(kernel ? kernel->machine : std::string());
      }),
      FromOutcome([] { return DecideMemory(TotalPhysicalMemoryBytes()); }),
      FromOutcome([] { return DecideVideo(ReadDisplayControllers(kPciDevicesPath, kDrmClassPath, PciDeviceName)); }),
      FromStoppableOutcome([](std::stop_token stop) {
        AudioFacts facts;
        facts.cards = ReadSoundCards(kSoundCardsPath);
        facts.playback_devices = AlsaPlaybackDevices();
        // Of the three audio sources only this one receives the stop token, as it may run a
        // program.
        facts.sound_server = SoundServerName(SystemSoundServerPlaces(), RunProgram, stop);
        return DecideAudio(facts);
      }),
      FromStoppableOutcome([](std::stop_token stop) {
        return DecideBrowser(DefaultBrowser(SystemDesktopFolders(), RunProgram, stop));
      }),
      // DirectX's place: the interface the player draws with.
      FromOutcome([] { return DecideGraphicsApi(ProbeOpenGl()); }),
      FromOutcome([] { return DecideAcceleration(ProbeOpenGl()); }),
      FromOutcome([] { return DecideMediaPlayer(PlaybackEngineVersion()); }),
      // Flash has no counterpart here: it cannot be checked.
      FromOutcome([] { return DecideFlash(std::nullopt); }),
      [](QString& text, std::stop_token stop) { return ProbeLoopback(SystemIcmpEchoSender(), text, stop); },
      [](QString& text, std::stop_token stop) {
        // ResolveIpv4 may outlive the check on its own thread; as a free function it captures
        // nothing that could be gone by then.
        return ProbeServers(SystemIcmpEchoSender(), ResolveIpv4, BuiltInServerHosts(), text, stop);
      },
      [](QString& text, std::stop_token) { return ProbeGateway(kProcRoutePath, text); },
  };
}

}  // namespace zelq
