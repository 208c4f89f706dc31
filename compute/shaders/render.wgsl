// The live preview. The uploaded image is the negative as stored; each target pixel
// samples it at its view position, prints it with film_math exactly as the compute
// "tone" shader does, and corrects the print for the display: by the matrix, then the
// sRGB curve of the compute gamma kernel, or by the correction table, which already
// holds the display's own encoding. Outside the image the viewer's background shows.

struct PreviewUniform {
    display_matrix: mat3x3<f32>,
    uv_offset: vec2<f32>,
    uv_scale: vec2<f32>,
    d_min: vec3<f32>,
    d_offset: f32,
    d_max: vec3<f32>,
    alpha: f32,
    brightness: vec3<f32>,
    overall_brightness: f32,
    gamma: vec3<f32>,
    chroma: f32,
    model_type: i32,
    use_lut: u32,
    half_offset: vec3<f32>,
    paper_d_min: vec3<f32>,
    paper_d_asym: vec3<f32>,
    paper_d_max: vec3<f32>,
    nu: vec3<f32>,
    beta: vec3<f32>,
}

@group(0) @binding(0) var<uniform> preview: PreviewUniform;
@group(0) @binding(1) var preview_image: texture_2d<f32>;
@group(0) @binding(2) var preview_sampler: sampler;
@group(0) @binding(3) var preview_lut: texture_3d<f32>;

// #2E2E2E, written as it is: it is already a display value.
const PREVIEW_BACKGROUND: vec3<f32> = vec3<f32>(46.0 / 255.0);

struct PreviewVarying {
    @builtin(position) position: vec4<f32>,
    // Position in the target: (0, 0) at its top-left corner, (1, 1) at its bottom-right.
    @location(0) target_uv: vec2<f32>,
}

// Four vertices of a strip that covers the target: bottom-left, bottom-right, top-left,
// top-right.
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> PreviewVarying {
    let corner = vec2<f32>(f32(index & 1u), f32(index >> 1u));
    var out: PreviewVarying;
    out.position = vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
    out.target_uv = vec2<f32>(corner.x, 1.0 - corner.y);
    return out;
}

fn preview_params() -> FilmPrint {
    var p: FilmPrint;
    p.brightness = preview.brightness;
    p.overall_brightness = preview.overall_brightness;
    p.alpha = preview.alpha;
    p.model_type = preview.model_type;
    p.gamma = preview.gamma;
    p.d_min = preview.d_min;
    p.d_max = preview.d_max;
    p.d_offset = preview.d_offset;
    p.chroma = preview.chroma;
    p.half_offset = preview.half_offset;
    p.paper_d_min = preview.paper_d_min;
    p.paper_d_asym = preview.paper_d_asym;
    p.paper_d_max = preview.paper_d_max;
    p.nu = preview.nu;
    p.beta = preview.beta;
    return p;
}

// Linear Display P3 to what the display is sent. The table's texel centres stand for
// its grid levels 0, 1/(N-1), ..., 1: red along x, green along y, blue along z.
fn preview_display(linear: vec3<f32>) -> vec3<f32> {
    if (preview.use_lut == 1u) {
        let n = vec3<f32>(textureDimensions(preview_lut));
        let at = (clamp(linear, vec3<f32>(0.0), vec3<f32>(1.0)) * (n - 1.0) + 0.5) / n;
        return textureSampleLevel(preview_lut, preview_sampler, at, 0.0).rgb;
    }
    return srgb_encode3(preview.display_matrix * linear);
}

@fragment
fn fs_main(frag: PreviewVarying) -> @location(0) vec4<f32> {
    let point = preview.uv_offset + frag.target_uv * preview.uv_scale;
    if (any(point < vec2<f32>(0.0)) || any(point > vec2<f32>(1.0))) {
        return vec4<f32>(PREVIEW_BACKGROUND, 1.0);
    }
    let negative = textureSampleLevel(preview_image, preview_sampler, point, 0.0).rgb;
    return vec4<f32>(preview_display(film_print(negative, preview_params())), 1.0);
}

// Test aid: writes every field of the uniform block back as raw words at its byte
// offset / 4, padding words as 0.
@group(0) @binding(4) var<storage, read_write> preview_echo: array<u32>;

fn preview_echo3(at: u32, v: vec3<f32>) {
    preview_echo[at] = bitcast<u32>(v.x);
    preview_echo[at + 1u] = bitcast<u32>(v.y);
    preview_echo[at + 2u] = bitcast<u32>(v.z);
}

@compute @workgroup_size(1)
fn echo_uniform() {
    for (var i = 0u; i < 60u; i++) {
        preview_echo[i] = 0u;
    }
    for (var column = 0u; column < 3u; column++) {
        preview_echo3(column * 4u, preview.display_matrix[column]);
    }
    preview_echo[12] = bitcast<u32>(preview.uv_offset.x);
    preview_echo[13] = bitcast<u32>(preview.uv_offset.y);
    preview_echo[14] = bitcast<u32>(preview.uv_scale.x);
    preview_echo[15] = bitcast<u32>(preview.uv_scale.y);
    preview_echo3(16u, preview.d_min);
    preview_echo[19] = bitcast<u32>(preview.d_offset);
    preview_echo3(20u, preview.d_max);
    preview_echo[23] = bitcast<u32>(preview.alpha);
    preview_echo3(24u, preview.brightness);
    preview_echo[27] = bitcast<u32>(preview.overall_brightness);
    preview_echo3(28u, preview.gamma);
    preview_echo[31] = bitcast<u32>(preview.chroma);
    preview_echo[32] = bitcast<u32>(preview.model_type);
    preview_echo[33] = preview.use_lut;
    preview_echo3(36u, preview.half_offset);
    preview_echo3(40u, preview.paper_d_min);
    preview_echo3(44u, preview.paper_d_asym);
    preview_echo3(48u, preview.paper_d_max);
    preview_echo3(52u, preview.nu);
    preview_echo3(56u, preview.beta);
}
