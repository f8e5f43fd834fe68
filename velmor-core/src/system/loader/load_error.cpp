// The texts of LoadError.
#include "velmor-core/src/system/loader/load_error.hpp"

namespace velmor::core {

// Neither switch has a default case, and a value outside the enums ends at the empty string.
std::string LoadError::message() const {
  switch (kind_) {
    case Kind::Fs:
      // The optional is read unchecked: fs() is the one factory that makes this kind, and it
      // stores an error.
      return fs_->message();
    case Kind::CodeImageTooSmall:
      return "the code image is too small for the segments the exheader describes";
    case Kind::NoFcram:
      switch (use_) {
        case FcramUse::CodeSegment:
          return "there is not enough FCRAM for a code segment";
        case FcramUse::Bss:
          return "there is not enough FCRAM for BSS";
        case FcramUse::MainStack:
          return "there is not enough FCRAM for the main stack";
      }
      break;
    case Kind::PastAddressSpace:
      return "the code segments the exheader describes run past the end of the address space";
  }
  return {};
}

}  // namespace velmor::core
