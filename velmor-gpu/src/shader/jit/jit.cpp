#include "velmor-gpu/src/shader/jit/jit.hpp"

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit {
namespace {

using Key = std::pair<std::uint64_t, std::uint32_t>;  // fingerprint, entry point

struct Asked {
  std::mutex lock;
  std::set<Key> keys;
};

Asked& asked() {
  static Asked a;
  return a;
}

}  // namespace

std::shared_ptr<const Compiled> compiled(const ShaderUnit& unit, const Program& program) {
  Asked& a = asked();
  std::lock_guard guard(a.lock);
  // Looked up first: shading asks on every draw, and a node is made only for a new key.
  const Key key{program.fingerprint, unit.entry_point};
  if (!a.keys.contains(key)) a.keys.insert(key);
  return nullptr;
}

std::string report(const ShaderUnit& unit, const Program& program) {
  Asked& a = asked();
  std::lock_guard guard(a.lock);
  return a.keys.contains({program.fingerprint, unit.entry_point}) ? "could not compile"
                                                                  : "not asked for";
}

}  // namespace velmor::gpu::shader::jit
