// Writing and reading the saved YUV-to-RGB converter.
#include "velmor-core/src/services/y2r/y2r_saved.hpp"

#include <cstdint>

#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {
namespace {

// Takes the fields in the order write_y2r_transfer puts them; the first failed read ends the
// function with its error.
base::Result<YuvPlane, base::WireError> read_y2r_transfer(base::WireReader& r) {
  YuvPlane plane;
  VELMOR_TRY(plane.address, r.take_u32());
  VELMOR_TRY(plane.transfer_unit, r.take_u16());
  VELMOR_TRY(plane.transfer_gap, r.take_u16());
  return plane;
}

}  // namespace

void write_y2r_transfer(base::WireWriter& w, const YuvPlane& plane) {
  w.put_varint(plane.address);
  w.put_varint(plane.transfer_unit);
  w.put_varint(plane.transfer_gap);
}

// The fields go out without names or tags, so their order is the format. Any change here needs the
// same change at the same place in read_y2r_state.
base::Status<base::WireError> write_y2r_state(base::WireWriter& w, const Y2r& y2r) {
  w.put_varint(y2r.input_format);
  w.put_varint(y2r.output_format);
  w.put_varint(y2r.rotation);
  w.put_bool(y2r.block_alignment);
  w.put_varint(y2r.input_line_width);
  w.put_varint(y2r.input_lines);
  // Zigzag coding moves the sign into the lowest bit, which keeps small negative values short:
  // -5743 is written as 11485.
  for (const std::int32_t c : y2r.coefficients.c) w.put_zigzag(c);
  w.put_varint(y2r.standard_coefficient);
  w.put_varint(y2r.alpha);
  w.put_varint(y2r.spatial_dithering);
  w.put_varint(y2r.temporal_dithering);
  w.put_varint(0);  // a third dithering word, which nothing sets
  w.put_bool(y2r.transfer_end_interrupt);
  for (const YuvPlane* plane : {&y2r.y, &y2r.u, &y2r.v, &y2r.yuyv, &y2r.destination}) {
    write_y2r_transfer(w, *plane);
  }
  // This writes the object slot number, not the event itself; the number means something only
  // beside the kernel objects it indexes.
  cpu::write_opt_u32(w, y2r.end_event);
  return {};
}

base::Result<Y2r, base::WireError> read_y2r_state(base::WireReader& r) {
  // Starts from the defaults, which is why the scratch buffers come back empty. An error part way
  // returns without handing out the half-filled record.
  Y2r y2r;
  VELMOR_TRY(y2r.input_format, r.take_u32());
  VELMOR_TRY(y2r.output_format, r.take_u32());
  VELMOR_TRY(y2r.rotation, r.take_u32());
  VELMOR_TRY(y2r.block_alignment, r.take_bool());
  VELMOR_TRY(y2r.input_line_width, r.take_u32());
  VELMOR_TRY(y2r.input_lines, r.take_u32());
  for (std::int32_t& c : y2r.coefficients.c) {
    VELMOR_TRY(c, r.take_i32());
  }
  VELMOR_TRY(y2r.standard_coefficient, r.take_u32());
  VELMOR_TRY(y2r.alpha, r.take_u32());
  VELMOR_TRY(y2r.spatial_dithering, r.take_u32());
  VELMOR_TRY(y2r.temporal_dithering, r.take_u32());
  // Read to step over the placeholder word. Without it every later field would be taken from the
  // wrong position.
  VELMOR_TRY([[maybe_unused]] const std::uint32_t unused_dithering, r.take_u32());
  VELMOR_TRY(y2r.transfer_end_interrupt, r.take_bool());
  // The planes must be listed in the writer's order, since nothing in the data tells one from
  // another.
  for (YuvPlane* plane : {&y2r.y, &y2r.u, &y2r.v, &y2r.yuyv, &y2r.destination}) {
    VELMOR_TRY(*plane, read_y2r_transfer(r));
  }
  VELMOR_TRY(y2r.end_event, cpu::read_opt_u32(r));
  return y2r;
}

}  // namespace velmor::core::services
