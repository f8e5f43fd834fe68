// The vertex shader that runs the console's vertex programs from the program block, behind the
// interface translated programs have: the interface, helpers and epilogue are the translator's
// own (written into pica_header.glsl by the build), only the program is read at run time.
#include "pica_header.glsl"
#extension GL_EXT_control_flow_attributes : require
#include "pica_interpreter.glsl"

// Each semantic's value when no register carries it: 1.0 for colour and the third coordinate of
// texture 2, else 0.0.
const float ABSENT[24] = float[24](0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                   0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0);

void main() {
    vertex_index = uint(gl_VertexIndex);
    reset_registers();
    blocks = 0;
    [[dont_unroll]] for (uint r = 0u; r < 16u; r++) {
        registers[r] = input_register(r);
        registers[16u + r] = temps[r];
        registers[32u + r] = outputs[r];
    }
    interpret();
    for (uint r = 0u; r < 16u; r++) {
        temps[r] = registers[16u + r];
        outputs[r] = registers[32u + r];
    }
    float placed[24];
    [[dont_unroll]] for (uint i = 0u; i < 24u; i++) {
        placed[i] = semantic_value(i, ABSENT[i]);
    }
    vec4 position = place_position(vec4(placed[0], placed[1], placed[2], placed[3]));
    out_color = vec4(placed[4], placed[5], placed[6], placed[7]);
    out_texcoords01 = vec4(placed[8], placed[9], placed[10], placed[11]);
    out_texcoord2 = vec3(placed[12], placed[13], placed[21]);
    out_depth = position.z / position.w * depth_map.x + depth_map.y;
    out_quaternion = vec4(placed[14], placed[15], placed[16], placed[17]);
    out_view = vec3(placed[18], placed[19], placed[20]);
}
