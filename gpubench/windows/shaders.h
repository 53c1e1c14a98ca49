#pragma once
// The three HLSL programs of the benchmark, compiled at run time with entry point
// "main". Both heavy loops carry [loop] so the compiler cannot unroll them: the work
// per pixel and per thread must stay the same on every driver.

namespace velto::gpubench {

/// vs_5_0: vertices 0, 1, 2 form one triangle that covers the whole viewport;
/// the texture coordinate runs 0..1 across it (0,0 at the top left).
inline constexpr char kVertexShaderSource[] = R"hlsl(
struct VsOut {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

VsOut main(uint id : SV_VertexID) {
  VsOut o;
  float2 p = float2((float)((id << 1) & 2), (float)(id & 2));
  o.pos = float4(p * 2.0 - 1.0, 0.0, 1.0);
  o.uv = float2(p.x, 1.0 - p.y);
  return o;
}
)hlsl";

/// ps_5_0: 768 iterations of sine and cosine terms per pixel.
inline constexpr char kPixelShaderSource[] = R"hlsl(
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
  float3 acc = float3(0.0, 0.0, 0.0);
  [loop]
  for (int k = 0; k < 768; ++k) {
    float f = (float)k;
    acc.x += sin(uv.x * f + f * 0.013) * cos(uv.y * f - f * 0.021);
    acc.y += cos((uv.x + uv.y) * f * 0.5 + f * 0.007);
    acc.z += sin((uv.x - uv.y) * f * 0.31 + f * 0.017);
  }
  return float4(frac(abs(acc.x) * 0.01), frac(abs(acc.y) * 0.01), frac(abs(acc.z) * 0.01), 1.0);
}
)hlsl";

/// cs_5_0: 16 x 16 threads per group, 512 iterations per thread, one float written
/// per thread into the structured buffer at u0 (row length 1024).
inline constexpr char kComputeShaderSource[] = R"hlsl(
RWStructuredBuffer<float> result : register(u0);

[numthreads(16, 16, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  float v = (float)id.x * 0.001 + (float)id.y * 0.002;
  [loop]
  for (int k = 0; k < 512; ++k) {
    float f = (float)k;
    v = v + sin(v * 0.001 + f * 0.01) * cos(v * 0.002 - f * 0.007);
  }
  result[id.y * 1024 + id.x] = v;
}
)hlsl";

}  // namespace velto::gpubench
