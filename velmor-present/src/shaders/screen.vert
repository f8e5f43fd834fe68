#version 450
// One triangle over the whole viewport from three vertex indices; uv (0, 0) at its top left.
layout(location = 0) out vec2 uv;

void main() {
  vec2 p = vec2((gl_VertexIndex * 2) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  uv = p;
}
