#version 330 core
// One triangle over the whole viewport; uv (0, 0) at its top left, clip y growing upwards.
out vec2 uv;

void main() {
  vec2 p = vec2((gl_VertexID * 2) & 2, gl_VertexID & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  uv = vec2(p.x, 1.0 - p.y);
}
