// Executable memory: mmap read-write, fill, mprotect read-execute.
#include "velmor-aot/src/runtime/exec_buffer.hpp"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace velmor::aot::runtime {

namespace {

// A null pointer marks an object whose region was handed on or released. The size must be the
// reserved one, not the code length.
void unmap_region(std::uint8_t* ptr, std::uint64_t reserved) {
  if (ptr != nullptr) ::munmap(ptr, reserved);
}

}  // namespace

// Nulling the source leaves one owner, so the region is unmapped once.
ExecBuffer::Draft::Draft(Draft&& other) noexcept
    : ptr_(std::exchange(other.ptr_, nullptr)), len_(other.len_), reserved_(other.reserved_) {}

ExecBuffer::Draft::~Draft() {
  unmap_region(ptr_, reserved_);
}

base::Result<ExecBuffer, std::string> ExecBuffer::Draft::seal() && {
  // Taken out of the draft first, so its destructor has nothing to unmap: from here the region is
  // either released on failure or owned by the ExecBuffer.
  std::uint8_t* ptr = std::exchange(ptr_, nullptr);
  if (::mprotect(ptr, reserved_, PROT_READ | PROT_EXEC) != 0) {
    unmap_region(ptr, reserved_);
    return std::unexpected(std::string("mprotect(PROT_READ|PROT_EXEC) failed"));
  }
  return ExecBuffer(ptr, len_, reserved_);
}

base::Result<ExecBuffer::Draft, std::string> ExecBuffer::reserve(std::uint64_t len) {
  // At least one page even for no code, as mmap rejects a length of zero.
  const std::uint64_t size = reserved_size(len);
  void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    return std::unexpected(std::string("mmap failed for AOT executable buffer"));
  }
  return Draft(static_cast<std::uint8_t*>(region), len, size);
}

base::Result<ExecBuffer, std::string> ExecBuffer::create(std::span<const std::uint8_t> code) {
  VELMOR_TRY(Draft draft, reserve(code.size()));
  // An empty span may have a null data pointer, which memcpy does not accept.
  if (!code.empty()) std::memcpy(draft.bytes().data(), code.data(), code.size());
  return std::move(draft).seal();
}

ExecBuffer::ExecBuffer(ExecBuffer&& other) noexcept
    : ptr_(std::exchange(other.ptr_, nullptr)), len_(other.len_), reserved_(other.reserved_) {}

ExecBuffer& ExecBuffer::operator=(ExecBuffer&& other) noexcept {
  // Without this check, self-assignment would unmap the region it is about to keep.
  if (this != &other) {
    release();
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = other.len_;
    reserved_ = other.reserved_;
  }
  return *this;
}

ExecBuffer::~ExecBuffer() {
  release();
}

void ExecBuffer::release() {
  unmap_region(ptr_, reserved_);
  // Makes a repeated release do nothing.
  ptr_ = nullptr;
}

}  // namespace velmor::aot::runtime
