// Reading and writing whole room frames on a socket.
#include "velmor-core/src/room/room_frames.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::room {

std::string FrameError::text() const {
  switch (kind) {
    case Kind::system:
      return std::strerror(system_error);
    case Kind::ended:
      return "the connection ended inside a message";
    case Kind::too_large:
      return "a message too large for a room";
    case Kind::wire:
      return std::string(base::wire_error_text(wire));
  }
  return {};
}

FrameError io_error_from_wire(base::WireError error) {
  return FrameError{.kind = FrameError::Kind::wire, .wire = error};
}

namespace {

base::Status<FrameError> read_exactly(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::ended});
    } else if (errno != EINTR) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = errno});
    }
  }
  return {};
}

}  // namespace

base::Status<FrameError> write_frame(int fd, const ByteList& body) {
  ByteList frame(4 + body.size());
  base::store_le(frame.data(), static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) std::memcpy(frame.data() + 4, body.data(), body.size());
  std::size_t done = 0;
  while (done < frame.size()) {
    // MSG_NOSIGNAL: a closed peer is an error here, never a SIGPIPE.
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return std::unexpected(FrameError{.kind = FrameError::Kind::system, .system_error = errno});
    }
  }
  return {};
}

base::Result<ByteList, FrameError> read_frame(int fd) {
  std::array<std::uint8_t, 4> length_bytes{};
  VELMOR_TRY_STATUS(read_exactly(fd, length_bytes.data(), length_bytes.size()));
  const auto length = base::load_le<std::uint32_t>(length_bytes.data());
  if (length > MAX_FRAME_BODY)
    return std::unexpected(FrameError{.kind = FrameError::Kind::too_large});
  ByteList body(length);
  VELMOR_TRY_STATUS(read_exactly(fd, body.data(), body.size()));
  return body;
}

base::Status<FrameError> write_to_room(int fd, const ToRoom& message) {
  return write_frame(fd, encode_to_room(message));
}

base::Status<FrameError> write_from_room(int fd, const FromRoom& message) {
  return write_frame(fd, encode_from_room(message));
}

base::Result<ToRoom, FrameError> read_to_room(int fd) {
  VELMOR_TRY(const ByteList body, read_frame(fd));
  auto message = decode_to_room(body);
  if (!message) return std::unexpected(io_error_from_wire(message.error()));
  return std::move(*message);
}

base::Result<FromRoom, FrameError> read_from_room(int fd) {
  VELMOR_TRY(const ByteList body, read_frame(fd));
  auto message = decode_from_room(body);
  if (!message) return std::unexpected(io_error_from_wire(message.error()));
  return std::move(*message);
}

}  // namespace velmor::core::room
