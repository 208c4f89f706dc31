// Resampling: binding 1 the source, binding 2 the result (dst_h x dst_w x channels).
// An image too large for one binding runs in bands of result rows: the grid then covers
// the band, whose result rows start at global row dst_row0, and binding 1 holds only the
// source rows from src_row0 on that the band reads. Every pixel is still mapped with the
// global row and the whole image's sizes, so a band computes exactly what one pass
// does; a single pass has both offsets 0 and the whole buffers bound.

struct ResampleUniform {
    scale_x: f32,
    scale_y: f32,
    src_h: i32,
    src_w: i32,
    dst_h: i32,
    dst_w: i32,
    channels: i32,
    reserved: i32,
    dst_row0: i32,
    src_row0: i32,
}

@group(0) @binding(0) var<uniform> rs: ResampleUniform;
@group(0) @binding(1) var<storage, read> rs_src: array<f32>;
@group(0) @binding(2) var<storage, read_write> rs_dst: array<f32>;

// Whether the invocation has a result pixel: inside the image, and inside the band that
// the bound result holds.
fn rs_inside(id: vec3<u32>) -> bool {
    if (id.x >= u32(max(rs.dst_w, 0)) || rs_row(id) >= u32(max(rs.dst_h, 0))) {
        return false;
    }
    let pixel = id.y * u32(rs.dst_w) + id.x;
    return (pixel + 1u) * rs_channels() <= arrayLength(&rs_dst);
}

// The global result row of the invocation.
fn rs_row(id: vec3<u32>) -> u32 {
    return id.y + u32(max(rs.dst_row0, 0));
}

fn rs_channels() -> u32 {
    return u32(max(rs.channels, 0));
}

// Index of source pixel (x, y), y a global row, in the bound source rows.
fn rs_src_index(x: u32, y: u32) -> u32 {
    return ((y - u32(max(rs.src_row0, 0))) * u32(rs.src_w) + x) * rs_channels();
}

// The source pixels that output pixel `o` covers along one axis: [first, last] and the
// footprint [start, end) in source pixels. A footprint narrower than a pixel still
// covers the pixel(s) it overlaps; rounding can never leave it empty.
struct RsSpan {
    first: u32,
    last: u32,
    start: f32,
    end: f32,
}

fn rs_span(o: u32, scale: f32, size: i32) -> RsSpan {
    let n = f32(size);
    let s = max(scale, 1.0e-30);
    var start = clamp(f32(o) / s, 0.0, n);
    var end = clamp(f32(o + 1u) / s, 0.0, n);
    if (!(end > start)) {
        // Degenerate footprint: fall back to the pixel the position lies in.
        start = min(floor(start), n - 1.0);
        end = start + 1.0;
    }
    let first = u32(min(floor(start), n - 1.0));
    let last = u32(max(min(ceil(end), n) - 1.0, f32(first)));
    return RsSpan(first, last, start, end);
}

// How much of source pixel i lies inside the footprint.
fn rs_cover(i: u32, span: RsSpan) -> f32 {
    let lo = max(span.start, f32(i));
    let hi = min(span.end, f32(i) + 1.0);
    return max(hi - lo, 0.0);
}

@compute @workgroup_size(16, 16, 1)
fn downsample_area(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!rs_inside(id)) {
        return;
    }
    let sx = rs_span(id.x, rs.scale_x, rs.src_w);
    let sy = rs_span(rs_row(id), rs.scale_y, rs.src_h);
    let out = (id.y * u32(rs.dst_w) + id.x) * rs_channels();
    var total = 0.0;
    for (var y = sy.first; y <= sy.last; y++) {
        let wy = rs_cover(y, sy);
        for (var x = sx.first; x <= sx.last; x++) {
            total += wy * rs_cover(x, sx);
        }
    }
    // Only a footprint that rounding shrank to nothing has no weight: take its pixel.
    let use_weights = total > 0.0;
    for (var c = 0u; c < rs_channels(); c++) {
        var sum = 0.0;
        if (use_weights) {
            for (var y = sy.first; y <= sy.last; y++) {
                let wy = rs_cover(y, sy);
                for (var x = sx.first; x <= sx.last; x++) {
                    sum += wy * rs_cover(x, sx) * rs_src[rs_src_index(x, y) + c];
                }
            }
            rs_dst[out + c] = sum / total;
        } else {
            rs_dst[out + c] = rs_src[rs_src_index(sx.first, sy.first) + c];
        }
    }
}

// Source position of output pixel `o` along one axis (pixel centres at whole numbers),
// held inside the image.
fn rs_position(o: u32, scale: f32, size: i32) -> f32 {
    let s = max(scale, 1.0e-30);
    return clamp((f32(o) + 0.5) / s - 0.5, 0.0, f32(size - 1));
}

@compute @workgroup_size(16, 16, 1)
fn bilinear_interpolation(@builtin(global_invocation_id) id: vec3<u32>) {
    if (!rs_inside(id)) {
        return;
    }
    let px = rs_position(id.x, rs.scale_x, rs.src_w);
    let py = rs_position(rs_row(id), rs.scale_y, rs.src_h);
    let x0 = u32(floor(px));
    let y0 = u32(floor(py));
    let x1 = min(x0 + 1u, u32(rs.src_w - 1));
    let y1 = min(y0 + 1u, u32(rs.src_h - 1));
    let fx = px - f32(x0);
    let fy = py - f32(y0);
    let out = (id.y * u32(rs.dst_w) + id.x) * rs_channels();
    for (var c = 0u; c < rs_channels(); c++) {
        let top = mix(rs_src[rs_src_index(x0, y0) + c], rs_src[rs_src_index(x1, y0) + c], fx);
        let bottom = mix(rs_src[rs_src_index(x0, y1) + c], rs_src[rs_src_index(x1, y1) + c], fx);
        rs_dst[out + c] = mix(top, bottom, fy);
    }
}

// Test aid: writes the uniform's fields back as raw words at their byte offsets / 4.
@group(0) @binding(2) var<storage, read_write> rs_echo: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn echo_uniform(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x != 0u || id.y != 0u) {
        return;
    }
    _ = rs_src[0];
    rs_echo[0] = bitcast<u32>(rs.scale_x);
    rs_echo[1] = bitcast<u32>(rs.scale_y);
    rs_echo[2] = bitcast<u32>(rs.src_h);
    rs_echo[3] = bitcast<u32>(rs.src_w);
    rs_echo[4] = bitcast<u32>(rs.dst_h);
    rs_echo[5] = bitcast<u32>(rs.dst_w);
    rs_echo[6] = bitcast<u32>(rs.channels);
    rs_echo[7] = bitcast<u32>(rs.reserved);
    // The band offsets only when the result has room: a write past its end would land
    // on its last word.
    if (arrayLength(&rs_echo) >= 10u) {
        rs_echo[8] = bitcast<u32>(rs.dst_row0);
        rs_echo[9] = bitcast<u32>(rs.src_row0);
    }
}
