// The V4L2 camera: the node that captures video, its formats through ENUM_FMT, ENUM_FRAMESIZES
// and ENUM_FRAMEINTERVALS, and frames from four mmap-ed buffers.
#include "velmor/src/camera/v4l2_device.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace velmor::camera {
namespace {

// Drives one camera by ioctl calls on a single descriptor. open picks the node and sets fd_, which
// the other calls need and which stays open until the destructor; formats lists what set can be
// given; start maps and queues the buffers; read copies out one frame at a time; stop undoes
// start. The format is read back at start and kept in streaming_, which labels each frame. The
// constant is the number of buffers asked for, and the driver may grant another.
constexpr std::uint32_t STREAM_BUFFERS = 4;

// An ioctl that a signal interrupted is tried again.
int control(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

std::string system_text() {
  return std::strerror(errno);
}

// 640x480 drawn into a stepwise range of sizes.
std::pair<std::uint32_t, std::uint32_t> size_in(const v4l2_frmsize_stepwise& range) {
  const auto snap = [](std::uint32_t want, std::uint32_t low, std::uint32_t high,
                       std::uint32_t step) {
    // The upper bound is raised to at least the lower one, because std::clamp requires them in
    // order.
    const std::uint32_t clamped = std::clamp(want, low, std::max(low, high));
    if (step <= 1) return clamped;
    // Steps count from the low end, not from zero, and round down: for 640 with low 48 and step
    // 64, 592 holds 9 whole steps, which gives 624.
    return low + (clamped - low) / step * step;
  };
  return {snap(640, range.min_width, range.max_width, range.step_width),
          snap(480, range.min_height, range.max_height, range.step_height)};
}

// V4L2 gives the time of a frame in seconds, so the rate is its inverse: 1/30 gives 30. A zero
// numerator gives 0, which set takes as no rate to ask for.
double rate_of(const v4l2_fract& interval) {
  return interval.numerator == 0 ? 0.0
                                 : static_cast<double>(interval.denominator) / interval.numerator;
}

}  // namespace

std::vector<std::filesystem::path> list_video_nodes(const std::filesystem::path& folder) {
  std::vector<std::pair<unsigned, std::filesystem::path>> found;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video") || name.size() == 5) continue;
    unsigned number = 0;
    const char* digits = name.data() + 5;
    const auto [end, parsed] = std::from_chars(digits, name.data() + name.size(), number);
    // The digits must run to the end of the name and fit the number, so "video0x" is passed over.
    if (parsed != std::errc{} || end != name.data() + name.size()) continue;
    found.emplace_back(number, entry.path());
  }
  // Sorting by number puts video2 before video10, which sorting by name would not.
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> nodes;
  for (auto& [number, path] : found) nodes.push_back(std::move(path));
  return nodes;
}

PixelFormat pixel_format_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return PixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
      return PixelFormat::Nv12;
    case V4L2_PIX_FMT_MJPEG:
      return PixelFormat::Mjpeg;
    case V4L2_PIX_FMT_RGB24:
      return PixelFormat::Rgb;
    case V4L2_PIX_FMT_BGR24:
      return PixelFormat::Bgr;
    case V4L2_PIX_FMT_GREY:
      return PixelFormat::Gray;
    default:
      return PixelFormat::Other;
  }
}

V4l2CameraDevice::V4l2CameraDevice(std::vector<std::filesystem::path> nodes)
    : nodes_(std::move(nodes)) {}

V4l2CameraDevice::~V4l2CameraDevice() {
  // Stopping comes first because ending the stream and freeing the buffers still need the
  // descriptor.
  stop();
  if (fd_ >= 0) ::close(fd_);
}

base::Status<std::string> V4l2CameraDevice::open() {
  const std::vector<std::filesystem::path> nodes = nodes_ ? *nodes_ : list_video_nodes("/dev");
  // Each failed node replaces this text, so when no node fits the caller hears about the last one
  // tried.
  std::string last_error = "there is no /dev/video device";
  for (const auto& node : nodes) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      last_error = fmt::format("could not open {}, {}", node.string(), system_text());
      continue;
    }
    v4l2_capability caps{};
    if (control(fd, VIDIOC_QUERYCAP, &caps) < 0) {
      // The text is made before the close, which could change errno.
      last_error = fmt::format("could not ask {} what it is, {}", node.string(), system_text());
      ::close(fd);
      continue;
    }
    // The capabilities field covers the whole device, while device_caps covers just the opened
    // node. Without the choice, a webcam's metadata node could pass as one that captures.
    const std::uint32_t node_caps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((node_caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (node_caps & V4L2_CAP_STREAMING) == 0) {
      last_error = fmt::format("{} captures no video stream", node.string());
      ::close(fd);
      continue;
    }
    fd_ = fd;
    node_ = node;
    return {};
  }
  return std::unexpected(last_error);
}

std::vector<double> V4l2CameraDevice::rates_of(std::uint32_t fourcc, std::uint32_t width,
                                               std::uint32_t height) {
  std::vector<double> rates;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    if (control(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      rates.push_back(rate_of(interval.discrete));
      continue;
    }
    // A range of rates: the one in it nearest 30.
    const double fastest = rate_of(interval.stepwise.min);
    const double slowest = rate_of(interval.stepwise.max);
    rates.push_back(std::clamp(30.0, std::min(fastest, slowest), std::max(fastest, slowest)));
    // A range is described by a single entry, so there is no next index to ask for.
    break;
  }
  // A size without listed rates still gets one entry, so formats does not lose it.
  if (rates.empty()) rates.push_back(0);
  return rates;
}

base::Result<std::vector<CameraFormat>, std::string> V4l2CameraDevice::formats() {
  std::vector<CameraFormat> formats;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (control(fd_, VIDIOC_ENUM_FMT, &description) < 0) {
      // Failing on the first index means that nothing could be listed; on a later one it is the
      // normal end of the list.
      if (index == 0)
        return std::unexpected(fmt::format("could not list its formats, {}", system_text()));
      break;
    }
    const std::uint32_t fourcc = description.pixelformat;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t size_index = 0;; ++size_index) {
      v4l2_frmsizeenum size{};
      size.index = size_index;
      size.pixel_format = fourcc;
      if (control(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
        continue;
      }
      sizes.push_back(size_in(size.stepwise));
      break;
    }
    for (const auto& [width, height] : sizes) {
      for (const double fps : rates_of(fourcc, width, height)) {
        // One entry for each size and rate: two sizes with three rates each give six. The code is
        // kept beside the converted format because set passes it back to the driver.
        formats.push_back({.width = width,
                           .height = height,
                           .pixels = pixel_format_of(fourcc),
                           .fps = fps,
                           .fourcc = fourcc});
      }
    }
  }
  return formats;
}

base::Status<std::string> V4l2CameraDevice::set(const CameraFormat& format) {
  v4l2_format wanted{};
  wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  wanted.fmt.pix.width = format.width;
  wanted.fmt.pix.height = format.height;
  wanted.fmt.pix.pixelformat = format.fourcc;
  wanted.fmt.pix.field = V4L2_FIELD_ANY;
  // The driver may change the size or format to one it supports and still succeed, so what was
  // asked for is not proof of what will be streamed.
  if (control(fd_, VIDIOC_S_FMT, &wanted) < 0) return std::unexpected(system_text());
  if (format.fps <= 0) return {};
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Reading the parameters first fills in the driver's other values, which are then sent back with
  // just the interval changed.
  if (control(fd_, VIDIOC_G_PARM, &rate) < 0 ||
      (rate.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0) {
    return {};  // the camera keeps its own rate
  }
  // The factor of 1000 keeps fractions of a rate: 7.5 becomes 1000/7500.
  rate.parm.capture.timeperframe = {.numerator = 1000,
                                    .denominator = static_cast<std::uint32_t>(format.fps * 1000)};
  if (control(fd_, VIDIOC_S_PARM, &rate) < 0) return std::unexpected(system_text());
  return {};
}

base::Result<CameraFormat, std::string> V4l2CameraDevice::current_format() {
  v4l2_format now{};
  now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (control(fd_, VIDIOC_G_FMT, &now) < 0) {
    return std::unexpected(fmt::format("could not ask for its format, {}", system_text()));
  }
  CameraFormat format{.width = now.fmt.pix.width,
                      .height = now.fmt.pix.height,
                      .pixels = pixel_format_of(now.fmt.pix.pixelformat),
                      .fourcc = now.fmt.pix.pixelformat};
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (control(fd_, VIDIOC_G_PARM, &rate) == 0 &&
      (rate.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
    format.fps = rate_of(rate.parm.capture.timeperframe);
  }
  return format;
}

base::Status<std::string> V4l2CameraDevice::start() {
  auto format = current_format();
  if (!format) return std::unexpected(format.error());
  // Taken from the driver and not from the last set, so frames carry the size that is really in
  // use.
  streaming_ = *format;
  v4l2_requestbuffers request{};
  request.count = STREAM_BUFFERS;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (control(fd_, VIDIOC_REQBUFS, &request) < 0) {
    return std::unexpected(fmt::format("could not get buffers, {}", system_text()));
  }
  // Runs over the count that the driver wrote back. Buffers are added in index order, so a
  // position in buffers_ equals the driver's index, which read depends on.
  for (std::uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (control(fd_, VIDIOC_QUERYBUF, &buffer) < 0) {
      // Saved before the clean-up, whose own system calls could overwrite errno.
      const std::string text = system_text();
      release_buffers();
      return std::unexpected(fmt::format("could not find buffer {}, {}", index, text));
    }
    void* data =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (data == MAP_FAILED) {
      const std::string text = system_text();
      release_buffers();
      return std::unexpected(fmt::format("could not map buffer {}, {}", index, text));
    }
    // Recorded before it is queued, so that release_buffers also unmaps it if queueing fails.
    buffers_.push_back({data, buffer.length});
    if (control(fd_, VIDIOC_QBUF, &buffer) < 0) {
      const std::string text = system_text();
      release_buffers();
      return std::unexpected(fmt::format("could not queue buffer {}, {}", index, text));
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (control(fd_, VIDIOC_STREAMON, &type) < 0) {
    const std::string text = system_text();
    release_buffers();
    return std::unexpected(text);
  }
  streaming_on_ = true;
  return {};
}

base::Result<CameraFrame, std::string> V4l2CameraDevice::read() {
  if (!streaming_on_) return std::unexpected(std::string("it is not streaming"));
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  // The descriptor was opened without O_NONBLOCK, so this waits until the driver has a filled
  // buffer.
  if (control(fd_, VIDIOC_DQBUF, &buffer) < 0) return std::unexpected(system_text());
  if (buffer.index >= buffers_.size()) {
    return std::unexpected(fmt::format("it gave back buffer {}", buffer.index));
  }
  const Buffer& mapped = buffers_[buffer.index];
  // Compressed frames vary in length, so the driver's count of used bytes decides, held to the
  // length of the mapping.
  const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
  const auto* bytes = static_cast<const std::uint8_t*>(mapped.data);
  // The bytes are copied while the buffer is out of the queue; once it is queued again, the driver
  // may write the next frame over them.
  CameraFrame frame{.width = streaming_.width,
                    .height = streaming_.height,
                    .pixels = streaming_.pixels,
                    .bytes = std::vector<std::uint8_t>(bytes, bytes + used)};
  if (control(fd_, VIDIOC_QBUF, &buffer) < 0) return std::unexpected(system_text());
  return frame;
}

// Can be called again or before start: the flag and the empty buffer list then leave nothing to
// do. The stream ends before the unmapping, so the driver is no longer filling the buffers.
void V4l2CameraDevice::stop() {
  if (streaming_on_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    control(fd_, VIDIOC_STREAMOFF, &type);
    streaming_on_ = false;
  }
  release_buffers();
}

void V4l2CameraDevice::release_buffers() {
  if (buffers_.empty()) return;
  for (const Buffer& buffer : buffers_) ::munmap(buffer.data, buffer.length);
  buffers_.clear();
  v4l2_requestbuffers none{};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  // A count of zero asks the driver to free its buffers. The mappings go first, since a driver can
  // refuse while they exist.
  control(fd_, VIDIOC_REQBUFS, &none);
}

std::string V4l2CameraDevice::describe() {
  auto format = current_format();
  // The error text takes the place of the description, so the caller gets something to show either
  // way.
  if (!format) return format.error();
  return fmt::format("{} ({})", describe_format(*format), node_.string());
}

}  // namespace velmor::camera
