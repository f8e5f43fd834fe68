// A running libcrypto digest of one kind, under the SHA-1 and SHA-256 classes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace velmor::base {

enum class DigestKind : std::uint8_t { Sha1, Sha256 };

class EvpDigest {
 public:
  explicit EvpDigest(DigestKind kind);
  EvpDigest(EvpDigest&&) noexcept;
  EvpDigest& operator=(EvpDigest&&) noexcept;
  ~EvpDigest();

  void update(std::span<const std::uint8_t> bytes);
  // Writes the digest of everything given so far into `out` (the kind's digest size) and
  // starts over.
  void finish(std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmor::base
