// Resampling through coordinate maps: binding 1 the source (src_h x src_w x channels),
// bindings 2 and 3 the source column and row of every result pixel (dst_h x dst_w, in
// source pixels, pixel centres at whole numbers), binding 4 the result. The grid covers
// the result. Interpolation: 0 nearest, 3 bicubic (Catmull-Rom), any other bilinear.
// A position more than half a pixel outside the source, or a NaN one, gives 0; taps
// that fall outside repeat the edge pixels.
// An image too large for one binding runs in bands of result rows: the grid and the maps
// then cover the band, and binding 1 holds only the source rows from src_row0 on that
// the band's taps read (src_rows of them). Taps are still clamped to the whole source,
// so a band computes exactly what one pass does; a single pass has both fields 0 and
// the whole source bound.

struct RemapUniform {
    src_h: i32,
    src_w: i32,
    dst_h: i32,
    dst_w: i32,
    channels: i32,
    interpolation: i32,
    reserved0: i32,
    reserved1: i32,
    src_row0: i32,
    src_rows: i32,
}

@group(0) @binding(0) var<uniform> rm: RemapUniform;
@group(0) @binding(1) var<storage, read> rm_src: array<f32>;
@group(0) @binding(2) var<storage, read> rm_map_x: array<f32>;
@group(0) @binding(3) var<storage, read> rm_map_y: array<f32>;
@group(0) @binding(4) var<storage, read_write> rm_dst: array<f32>;

fn rm_channels() -> u32 {
    return u32(max(rm.channels, 0));
}

// The source rows that binding 1 holds: all of them in a single pass.
fn rm_bound_rows() -> i32 {
    return select(rm.src_h, rm.src_rows, rm.src_rows > 0);
}

fn rm_tap(x: i32, y: i32, c: u32) -> f32 {
    let cx = u32(clamp(x, 0, rm.src_w - 1));
    // The band always holds every row its taps reach; the second clamp only keeps a
    // wrong band from reading outside its buffer.
    let cy = u32(clamp(clamp(y, 0, rm.src_h - 1) - rm.src_row0, 0, rm_bound_rows() - 1));
    return rm_src[(cy * u32(rm.src_w) + cx) * rm_channels() + c];
}

fn rm_is_nan(x: f32) -> bool {
    return (bitcast<u32>(x) & 0x7fffffffu) > 0x7f800000u;
}

// Keys' cubic convolution weight with a = -0.5 at distance d.
fn rm_cubic(d: f32) -> f32 {
    let x = abs(d);
    if (x <= 1.0) {
        return (1.5 * x - 2.5) * x * x + 1.0;
    }
    if (x < 2.0) {
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    }
    return 0.0;
}

fn rm_sample(px: f32, py: f32, c: u32) -> f32 {
    if (rm.interpolation == 0) {
        return rm_tap(i32(round(px)), i32(round(py)), c);
    }
    let fx0 = floor(px);
    let fy0 = floor(py);
    let tx = px - fx0;
    let ty = py - fy0;
    let x0 = i32(fx0);
    let y0 = i32(fy0);
    if (rm.interpolation == 3) {
        var sum = 0.0;
        for (var j = -1; j <= 2; j++) {
            let wy = rm_cubic(f32(j) - ty);
            var row = 0.0;
            for (var i = -1; i <= 2; i++) {
                row += rm_cubic(f32(i) - tx) * rm_tap(x0 + i, y0 + j, c);
            }
            sum += wy * row;
        }
        return sum;
    }
    let top = mix(rm_tap(x0, y0, c), rm_tap(x0 + 1, y0, c), tx);
    let bottom = mix(rm_tap(x0, y0 + 1, c), rm_tap(x0 + 1, y0 + 1, c), tx);
    return mix(top, bottom, ty);
}

@compute @workgroup_size(16, 16, 1)
fn remap(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x >= u32(max(rm.dst_w, 0)) || id.y >= u32(max(rm.dst_h, 0))) {
        return;
    }
    let at = id.y * u32(rm.dst_w) + id.x;
    let px = rm_map_x[at];
    let py = rm_map_y[at];
    let out = at * rm_channels();
    let outside = rm_is_nan(px) || rm_is_nan(py) || px < -0.5 || py < -0.5 ||
                  px > f32(rm.src_w) - 0.5 || py > f32(rm.src_h) - 0.5;
    for (var c = 0u; c < rm_channels(); c++) {
        if (outside) {
            rm_dst[out + c] = 0.0;
        } else {
            rm_dst[out + c] = rm_sample(px, py, c);
        }
    }
}

// Test aid: writes the uniform's fields back as raw words at their byte offsets / 4.
@group(0) @binding(4) var<storage, read_write> rm_echo: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn echo_uniform(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x != 0u || id.y != 0u) {
        return;
    }
    _ = rm_src[0];
    _ = rm_map_x[0];
    _ = rm_map_y[0];
    rm_echo[0] = bitcast<u32>(rm.src_h);
    rm_echo[1] = bitcast<u32>(rm.src_w);
    rm_echo[2] = bitcast<u32>(rm.dst_h);
    rm_echo[3] = bitcast<u32>(rm.dst_w);
    rm_echo[4] = bitcast<u32>(rm.channels);
    rm_echo[5] = bitcast<u32>(rm.interpolation);
    rm_echo[6] = bitcast<u32>(rm.reserved0);
    rm_echo[7] = bitcast<u32>(rm.reserved1);
    // The band's source rows only when the result has room: a write past its end would
    // land on its last word.
    if (arrayLength(&rm_echo) >= 10u) {
        rm_echo[8] = bitcast<u32>(rm.src_row0);
        rm_echo[9] = bitcast<u32>(rm.src_rows);
    }
}
