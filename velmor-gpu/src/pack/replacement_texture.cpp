// The renderer's two changes of a replacement record's load state, each under its mutex.
#include "velmor-gpu/src/pack/replacement_texture.hpp"

namespace velmor::gpu::pack {

void ReplacementTexture::give_up() const {
  std::shared_ptr<const MipChain> dropped;
  std::lock_guard lock(load_mutex);
  dropped = std::move(load.picture);
  load.state = LoadState::Failed;
  load.wanted = false;
}

void ReplacementTexture::release() const {
  std::shared_ptr<const MipChain> dropped;
  std::lock_guard lock(load_mutex);
  switch (load.state) {
    case LoadState::Loading:
      load.wanted = false;
      break;
    case LoadState::Ready:
      dropped = std::move(load.picture);
      load.state = LoadState::Idle;
      break;
    case LoadState::Idle:
    case LoadState::Failed:
      break;
  }
}

}  // namespace velmor::gpu::pack
