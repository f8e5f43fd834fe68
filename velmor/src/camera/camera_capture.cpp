// The camera reader: its thread, its loop over the device, and the slot it fills.
#include "velmor/src/camera/camera_capture.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor/src/camera/frame_convert.hpp"
#include "velmor/src/camera/v4l2_device.hpp"

namespace velmor::camera {
namespace {

// Runs the camera on a detached thread and hands its newest picture to the main thread through a
// mutex-guarded slot. set_active starts a reader with a run flag of its own and later lowers that
// flag; nothing waits for the thread. The reader opens the device, sets a format, starts it, then
// reads and converts frames until the flag falls or a read fails. Slot and flag are shared
// pointers, so they live as long as either side needs them.
log::Logger& camera_log() {
  return log::logger("velmor::camera");
}

}  // namespace

CameraCapture::CameraCapture(CameraDeviceMaker make_device)
    : make_device_(make_device ? std::move(make_device) : CameraDeviceMaker([] {
        return std::unique_ptr<CameraDevice>(std::make_unique<V4l2CameraDevice>());
      })) {}

CameraCapture::~CameraCapture() {
  set_active(false);
}

void CameraCapture::set_active(bool on) {
  if (on && !run_) {
    auto run = std::make_shared<std::atomic<bool>>(true);
    try {
      // The reader holds the slot and its flag: nobody joins it, and it may outlive this.
      std::thread(&CameraCapture::reader_thread, slot_, run, make_device_()).detach();
      // Set only once the thread exists, so after a failed start the next set_active(true) tries
      // again.
      run_ = std::move(run);
    } catch (const std::system_error& e) {
      camera_log().warn("could not start reading the camera, {}", e.code().message());
    }
  } else if (!on && run_) {
    // The flag falls before the slot is emptied. The reader checks it under the slot's lock, so a
    // late picture is either wiped here or never stored.
    run_->store(false);
    run_.reset();
    const std::scoped_lock lock(slot_->mutex);
    slot_->picture.reset();
  }
}

std::shared_ptr<const core::services::HostPicture> CameraCapture::latest_picture() {
  const std::scoped_lock lock(slot_->mutex);
  return slot_->picture;
}

void CameraCapture::reader_thread(std::shared_ptr<PictureSlot> slot,
                                  std::shared_ptr<std::atomic<bool>> run,
                                  std::unique_ptr<CameraDevice> device) {
  base::set_thread_name("camera");
  try {
    // An exception leaving a thread's function would end the whole program, so the caller catches
    // everything.
    run_reader(*slot, *run, *device);
  } catch (...) {
    camera_log().warn("the camera backend panicked; falling back to no camera");
  }
}

void CameraCapture::run_reader(PictureSlot& slot, const std::atomic<bool>& run,
                               CameraDevice& device) {
  auto& log = camera_log();
  if (auto opened = device.open(); !opened) {
    log.warn("no camera to see with, {}", opened.error());
    return;
  }
  if (auto formats = device.formats()) {
    if (const auto chosen = choose_camera_format(*formats)) {
      if (auto set = device.set(*chosen); !set) {
        // Not fatal: the reader goes on to start the device without the chosen format.
        log.warn("the camera would not take {}, {}", describe_format(*chosen), set.error());
      }
    }
  }
  if (auto started = device.start(); !started) {
    log.warn("could not turn the camera on, {}", started.error());
    return;
  }
  log.info("the camera is on, {}", device.describe());
  while (run.load()) {
    auto frame = device.read();
    if (!frame) {
      log.warn("the camera stopped, {}", frame.error());
      break;
    }
    auto picture = frame_to_rgb(*frame);
    if (!picture) {
      log.debug("a frame of the camera could not be read");
      // One unreadable frame is skipped, while a failed read ends the loop.
      continue;
    }
    picture->crop = true;
    // Built before the lock is taken, so the main thread is not held up by the allocation.
    auto shared = std::make_shared<const core::services::HostPicture>(std::move(*picture));
    const std::scoped_lock lock(slot.mutex);
    // A reader turned off meanwhile leaves the emptied slot empty.
    if (run.load()) slot.picture = std::move(shared);
  }
  device.stop();
  log.info("the camera is off");
}

}  // namespace velmor::camera
