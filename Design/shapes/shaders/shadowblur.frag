#version 440

// One direction of a shadow's Gaussian blur over the alpha of `source`: taps at -taps..taps steps of
// `tapStep` (texture coordinates), weighted exp(-i²/2σ²) with σ = `deviation` in taps; the result,
// scaled by `strength` and clamped, tints `color`.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 tapStep;
    float taps;
    float deviation;
    float strength;
    vec4 color;
};

layout(binding = 1) uniform sampler2D source;

const int maxTaps = 64;

void main()
{
    float sum = 0.0;
    float weights = 0.0;
    for (int i = -maxTaps; i <= maxTaps; ++i) {
        float r = float(i);
        if (abs(r) <= taps) {
            float w = exp(-r * r / (2.0 * deviation * deviation));
            sum += w * texture(source, qt_TexCoord0 + tapStep * r).a;
            weights += w;
        }
    }
    fragColor = color * clamp(sum / weights * strength, 0.0, 1.0) * qt_Opacity;
}
