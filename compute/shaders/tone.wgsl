// The print simulation of the compute path: binding 1 is the negative as stored,
// binding 2 receives the print, both height x width x channels (at most 3).

struct ToneUniform {
    brightness: vec3<f32>,
    d_offset: f32,
    d_min: vec3<f32>,
    alpha: f32,
    d_max: vec3<f32>,
    overall_brightness: f32,
    gamma: vec3<f32>,
    chroma: f32,
    model_type: i32,
    width: i32,
    height: i32,
    channels: i32,
    half_offset: vec3<f32>,
    paper_d_min: vec3<f32>,
    paper_d_asym: vec3<f32>,
    paper_d_max: vec3<f32>,
    nu: vec3<f32>,
    beta: vec3<f32>,
}

@group(0) @binding(0) var<uniform> tone: ToneUniform;
@group(0) @binding(1) var<storage, read> tone_src: array<f32>;
@group(0) @binding(2) var<storage, read_write> tone_dst: array<f32>;

fn tone_params() -> FilmPrint {
    var p: FilmPrint;
    p.brightness = tone.brightness;
    p.overall_brightness = tone.overall_brightness;
    p.alpha = tone.alpha;
    p.model_type = tone.model_type;
    p.gamma = tone.gamma;
    p.d_min = tone.d_min;
    p.d_max = tone.d_max;
    p.d_offset = tone.d_offset;
    p.chroma = tone.chroma;
    p.half_offset = tone.half_offset;
    p.paper_d_min = tone.paper_d_min;
    p.paper_d_asym = tone.paper_d_asym;
    p.paper_d_max = tone.paper_d_max;
    p.nu = tone.nu;
    p.beta = tone.beta;
    return p;
}

// Images of one or two channels print their channels as red (and green), the missing
// ones taken from the first.
@compute @workgroup_size(16, 16, 1)
fn simulate_print(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x >= u32(max(tone.width, 0)) || id.y >= u32(max(tone.height, 0))) {
        return;
    }
    let channels = u32(clamp(tone.channels, 0, 3));
    if (channels == 0u) {
        return;
    }
    let base = (id.y * u32(tone.width) + id.x) * channels;
    var value = vec3<f32>(tone_src[base]);
    for (var c = 1u; c < channels; c++) {
        value[c] = tone_src[base + c];
    }
    let positive = film_print(value, tone_params());
    for (var c = 0u; c < channels; c++) {
        tone_dst[base + c] = positive[c];
    }
}

// Test aid: writes the uniform's fields back as raw words at their byte offsets / 4,
// padding words as 0.
@group(0) @binding(2) var<storage, read_write> tone_echo: array<u32>;

fn tone_echo3(at: u32, v: vec3<f32>) {
    tone_echo[at] = bitcast<u32>(v.x);
    tone_echo[at + 1u] = bitcast<u32>(v.y);
    tone_echo[at + 2u] = bitcast<u32>(v.z);
}

@compute @workgroup_size(16, 16, 1)
fn echo_uniform(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x != 0u || id.y != 0u) {
        return;
    }
    _ = tone_src[0];
    for (var i = 0u; i < 44u; i++) {
        tone_echo[i] = 0u;
    }
    tone_echo3(0u, tone.brightness);
    tone_echo[3] = bitcast<u32>(tone.d_offset);
    tone_echo3(4u, tone.d_min);
    tone_echo[7] = bitcast<u32>(tone.alpha);
    tone_echo3(8u, tone.d_max);
    tone_echo[11] = bitcast<u32>(tone.overall_brightness);
    tone_echo3(12u, tone.gamma);
    tone_echo[15] = bitcast<u32>(tone.chroma);
    tone_echo[16] = bitcast<u32>(tone.model_type);
    tone_echo[17] = bitcast<u32>(tone.width);
    tone_echo[18] = bitcast<u32>(tone.height);
    tone_echo[19] = bitcast<u32>(tone.channels);
    tone_echo3(20u, tone.half_offset);
    tone_echo3(24u, tone.paper_d_min);
    tone_echo3(28u, tone.paper_d_asym);
    tone_echo3(32u, tone.paper_d_max);
    tone_echo3(36u, tone.nu);
    tone_echo3(40u, tone.beta);
}
