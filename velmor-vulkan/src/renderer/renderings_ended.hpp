// How many renderings each of the renderer's call sites ended, counted while GPU timing is on:
// one process-wide map behind one mutex, so the renderings of replaced renderers count too.
#pragma once

#include <cstdint>
#include <map>

namespace velmor::vulkan::renderer {

// The places that end the open rendering, numbered once and for good.
enum class FlushSite : std::uint32_t {
  Submit = 1,          // a batch's submission
  TextureBarrier = 2,  // a draw after texture copies
  DrawTargets = 3,     // a draw to other targets
  MakeSurface = 4,
  LoadSurface = 5,
  WriteBack = 6,
  DownloadSurface = 7,
  UploadTexture = 8,
  UploadPicture = 9,
  CaptureSurface = 10,
  CaptureForCpu = 11,
  ConvertPass = 12,
  DepthConvert = 13,
  FillRows = 14,
  FillWhole = 15,
  Transfer = 16,
  SurfaceTexture = 17,  // a texture copied out of a surface
  RefreshTwin = 18,
  DiscardRecording = 19,
  SetRecording = 20,
  ReplayTwin = 21,  // a tape's copy of a surface taken
  Replay = 22,
};

void count_rendering_ended(FlushSite site);
// The counts by call site, leaving the map empty.
[[nodiscard]] std::map<std::uint32_t, std::uint32_t> take_renderings_ended();

}  // namespace velmor::vulkan::renderer
