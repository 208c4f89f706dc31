// The output histogram's ribbons: each vertex carries its position in device
// coordinates and its ribbon's straight-alpha colour; blending lays the ribbons over
// the background. No bindings.

struct HistogramVarying {
    @builtin(position) position: vec4<f32>,
    @location(0) color: vec4<f32>,
}

@vertex
fn vs_main(@location(0) position: vec2<f32>, @location(1) color: vec4<f32>) -> HistogramVarying {
    var out: HistogramVarying;
    out.position = vec4<f32>(position, 0.0, 1.0);
    out.color = color;
    return out;
}

@fragment
fn fs_main(ribbon: HistogramVarying) -> @location(0) vec4<f32> {
    return ribbon.color;
}
