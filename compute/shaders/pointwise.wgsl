// Per-pixel and reordering kernels over one image: binding 1 in, binding 2 out, both in
// the image's own layout (row after row, the channels of a pixel side by side). Each
// invocation handles the pixel at its grid position and nothing past width or height.

struct PointwiseUniform {
    factor: f32,
    width: i32,
    height: i32,
    channels: i32,
}

@group(0) @binding(0) var<uniform> pw: PointwiseUniform;
@group(0) @binding(1) var<storage, read> pw_src: array<f32>;
@group(0) @binding(2) var<storage, read_write> pw_dst: array<f32>;

fn pw_inside(id: vec3<u32>) -> bool {
    return id.x < u32(max(pw.width, 0)) && id.y < u32(max(pw.height, 0));
}

fn pw_channels() -> u32 {
    return u32(max(pw.channels, 0));
}

// Index of the first value of pixel (x, y) in an image `width` pixels wide.
fn pw_index(x: u32, y: u32, width: u32) -> u32 {
    return (y * width + x) * pw_channels();
}

@compute @workgroup_size(16, 16, 1)
fn calculate_density(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let base = pw_index(id.x, id.y, u32(pw.width));
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[base + c] = film_density(pw_src[base + c]);
    }
}

@compute @workgroup_size(16, 16, 1)
fn gamma_correction(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let base = pw_index(id.x, id.y, u32(pw.width));
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[base + c] = srgb_encode(pw_src[base + c]);
    }
}

@compute @workgroup_size(16, 16, 1)
fn gamma_correction_inverse(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let base = pw_index(id.x, id.y, u32(pw.width));
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[base + c] = srgb_decode(pw_src[base + c]);
    }
}

// Chroma acts on the first three channels; further channels are copied, and an image
// of fewer than three channels is copied unchanged.
@compute @workgroup_size(16, 16, 1)
fn chroma_adjustment(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let base = pw_index(id.x, id.y, u32(pw.width));
    let channels = pw_channels();
    var first = 0u;
    if (channels >= 3u) {
        let rgb = film_chroma(vec3<f32>(pw_src[base], pw_src[base + 1u], pw_src[base + 2u]),
                              pw.factor);
        pw_dst[base] = rgb.x;
        pw_dst[base + 1u] = rgb.y;
        pw_dst[base + 2u] = rgb.z;
        first = 3u;
    }
    for (var c = first; c < channels; c++) {
        pw_dst[base + c] = pw_src[base + c];
    }
}

@compute @workgroup_size(16, 16, 1)
fn flip_horizontal(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let width = u32(pw.width);
    let src = pw_index(id.x, id.y, width);
    let dst = pw_index(width - 1u - id.x, id.y, width);
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[dst + c] = pw_src[src + c];
    }
}

// The grid covers the input (width x height); the result is height pixels wide.
@compute @workgroup_size(16, 16, 1)
fn rotate_90_clockwise(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let height = u32(pw.height);
    let src = pw_index(id.x, id.y, u32(pw.width));
    let dst = pw_index(height - 1u - id.y, id.x, height);
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[dst + c] = pw_src[src + c];
    }
}

@compute @workgroup_size(16, 16, 1)
fn rotate_90_counterclockwise(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!pw_inside(id)) {
        return;
    }
    let height = u32(pw.height);
    let src = pw_index(id.x, id.y, u32(pw.width));
    let dst = pw_index(id.y, u32(pw.width) - 1u - id.x, height);
    for (var c = 0u; c < pw_channels(); c++) {
        pw_dst[dst + c] = pw_src[src + c];
    }
}

// Test aid: writes the uniform's fields back as raw words at their byte offsets / 4.
@group(0) @binding(2) var<storage, read_write> pw_echo: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn echo_uniform(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x != 0u || id.y != 0u) {
        return;
    }
    _ = pw_src[0];
    pw_echo[0] = bitcast<u32>(pw.factor);
    pw_echo[1] = bitcast<u32>(pw.width);
    pw_echo[2] = bitcast<u32>(pw.height);
    pw_echo[3] = bitcast<u32>(pw.channels);
}
