// film_math: the darkroom print model, shared by every compute shader and by the
// preview renderer, so that both draw the same print from the same parameters.
//
// Density. A pixel value v is the light the negative passed, as the decoder stores it
// (sRGB-encoded raw and TIFF input, linear JPEG input). Its density is D = -log10(v),
// with v held to [DENSITY_FLOOR, DENSITY_CEIL] (NaN counts as 0) so that every input
// has a finite density. The transfer encoding is not undone: a power-law encoding only
// scales log values, and the normalisation below divides that scale out again.
//
// Exposure of the paper, per channel c:
//   n_c = gamma_c * (D_c - d_min_c) / (d_max_c - d_min_c)
//         the negative's density above its base, 0 at clear film, 1 at its densest
//   u_c = n_c + log10(brightness_c * overall_brightness) + d_offset + h_c
//         how much light is held back from the paper, in density units: a denser
//         negative, or a filter factor above 1, gives less light and a brighter print
// h_c is the curve's half offset (the paper's half_offset for the Richards curve,
// HALF_OFFSET_SIG for the sigmoid). The controls set d_offset = -KEY_TONE - h (green
// channel), so the curve centre u = 0 falls on n = KEY_TONE: a mid-density negative
// prints as mid-grey. The cyan, magenta and yellow factors drive red, green and blue.
//
// Paper curve, reflectance R_c of the print:
//   sigmoid (model_type 0):  R = 1 / (1 + exp(-alpha * u))
//   Richards (model_type 2): P = d_min + (d_asym - d_min) * (1 + exp(alpha * u))^(-nu)
//                            P' = P * (1 + (P / d_max)^beta)^(-1 / beta)
//                            R = 10^(-P')
// (every other model_type prints as the sigmoid). The Richards density at u = 0 is
// d_min + (d_asym - d_min) * 0.5^nu; its reflectance slope there is
// alpha * ln(10) * R * (d_asym - d_min) * nu * 0.5^(nu + 1). The sigmoid's d_offset
// carries an extra logit(R_centre) / alpha, so it crosses that same reflectance at
// n = KEY_TONE, and its alpha (k times a fixed coefficient) gives it the same slope
// there as a Richards curve of slope k. P' is the soft limit of the paper density at
// its d_max, beta setting how sharply it bends.
//
// Then chroma: R' = Y + (R - Y) * chroma with Y the Display P3 luminance, clamped to
// [0, 1]. The result is linear-light Display P3.

const FILM_LOG10_2: f32 = 0.30102999566398120;
const FILM_LOG2_10: f32 = 3.3219280948873623;
const FILM_DENSITY_FLOOR: f32 = 1.0e-6;
const FILM_DENSITY_CEIL: f32 = 3.0e38;
// Linear Display P3 to luminance (the Y row of its RGB to XYZ matrix, D65).
const FILM_P3_LUMA: vec3<f32> = vec3<f32>(0.2289746, 0.6917385, 0.0792869);
// Arguments of exp are held here: far beyond the curves' useful range, never overflowing.
const FILM_EXP_LIMIT: f32 = 80.0;

// The print parameters, filled by each shader from its own uniform block.
struct FilmPrint {
    brightness: vec3<f32>,   // cyan, magenta, yellow filter factors
    overall_brightness: f32,
    alpha: f32,
    model_type: i32,
    gamma: vec3<f32>,
    d_min: vec3<f32>,        // film base density
    d_max: vec3<f32>,        // film maximum density
    d_offset: f32,
    chroma: f32,
    half_offset: vec3<f32>,  // paper curve shape
    paper_d_min: vec3<f32>,
    paper_d_asym: vec3<f32>,
    paper_d_max: vec3<f32>,
    nu: vec3<f32>,
    beta: vec3<f32>,
}

// x, with NaN replaced by if_nan and everything else held to [lo, hi]. Tested on the bits:
// WGSL lets comparisons assume that no NaN or infinity occurs.
fn film_clean(x: f32, if_nan: f32, lo: f32, hi: f32) -> f32 {
    let bits = bitcast<u32>(x);
    if ((bits & 0x7f800000u) == 0x7f800000u) {
        if ((bits & 0x007fffffu) != 0u) {
            return if_nan;
        }
        return select(hi, lo, (bits & 0x80000000u) != 0u);
    }
    return clamp(x, lo, hi);
}

fn film_clean3(x: vec3<f32>, if_nan: f32, lo: f32, hi: f32) -> vec3<f32> {
    return vec3<f32>(film_clean(x.x, if_nan, lo, hi), film_clean(x.y, if_nan, lo, hi),
                     film_clean(x.z, if_nan, lo, hi));
}

fn film_log10(x: vec3<f32>) -> vec3<f32> {
    return log2(x) * FILM_LOG10_2;
}

// Optical density of one stored value.
fn film_density(v: f32) -> f32 {
    let t = film_clean(v, FILM_DENSITY_FLOOR, FILM_DENSITY_FLOOR, FILM_DENSITY_CEIL);
    return -log2(t) * FILM_LOG10_2;
}

fn film_density3(v: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(film_density(v.x), film_density(v.y), film_density(v.z));
}

// The light held back from the paper, u, for a density (see the top of this file).
fn film_exposure(density: vec3<f32>, p: FilmPrint) -> vec3<f32> {
    let range = max(p.d_max - p.d_min, vec3<f32>(1.0e-4));
    let n = p.gamma * (density - p.d_min) / range;
    let light = max(p.brightness * p.overall_brightness, vec3<f32>(1.0e-6));
    var h = vec3<f32>(HALF_OFFSET_SIG);
    if (p.model_type == 2) {
        h = p.half_offset;
    }
    return film_clean3(n + film_log10(light) + p.d_offset + h, 0.0, -1.0e3, 1.0e3);
}

fn film_sigmoid(u: vec3<f32>, alpha: f32) -> vec3<f32> {
    let e = exp(clamp(-alpha * u, vec3<f32>(-FILM_EXP_LIMIT), vec3<f32>(FILM_EXP_LIMIT)));
    return 1.0 / (1.0 + e);
}

// Paper density of the Richards curve before its soft limit.
fn film_richards_density(u: vec3<f32>, p: FilmPrint) -> vec3<f32> {
    let e = exp(clamp(p.alpha * u, vec3<f32>(-FILM_EXP_LIMIT), vec3<f32>(FILM_EXP_LIMIT)));
    let rise = exp2(-p.nu * log2(1.0 + e));
    return p.paper_d_min + (p.paper_d_asym - p.paper_d_min) * rise;
}

// Holds a paper density softly below d_max.
fn film_soft_limit(density: vec3<f32>, d_max: vec3<f32>, beta: vec3<f32>) -> vec3<f32> {
    let d = max(density, vec3<f32>(1.0e-6));
    let b = max(beta, vec3<f32>(1.0e-3));
    let ratio = d / max(d_max, vec3<f32>(1.0e-6));
    let s = exp2(min(b * log2(ratio), vec3<f32>(120.0)));
    return d * exp2(-log2(1.0 + s) / b);
}

fn film_richards(u: vec3<f32>, p: FilmPrint) -> vec3<f32> {
    let density = film_soft_limit(film_richards_density(u, p), p.paper_d_max, p.beta);
    return exp2(-density * FILM_LOG2_10);
}

// Moves each pixel toward (factor < 1) or away from (factor > 1) its grey of equal
// luminance; 1.0 returns the pixel untouched.
fn film_chroma(rgb: vec3<f32>, factor: f32) -> vec3<f32> {
    if (factor == 1.0) {
        return rgb;
    }
    let y = vec3<f32>(dot(rgb, FILM_P3_LUMA));
    return y + (rgb - y) * factor;
}

// The print of one pixel given its density: linear-light Display P3 in [0, 1].
fn film_print_density(density: vec3<f32>, p: FilmPrint) -> vec3<f32> {
    let u = film_exposure(density, p);
    var reflectance: vec3<f32>;
    if (p.model_type == 2) {
        reflectance = film_richards(u, p);
    } else {
        reflectance = film_sigmoid(u, p.alpha);
    }
    return clamp(film_chroma(reflectance, p.chroma), vec3<f32>(0.0), vec3<f32>(1.0));
}

// The print of one pixel of the negative as stored.
fn film_print(value: vec3<f32>, p: FilmPrint) -> vec3<f32> {
    return film_print_density(film_density3(value), p);
}

// The sRGB transfer curve, odd-symmetric around 0.
fn srgb_encode(x: f32) -> f32 {
    let a = abs(x);
    var y: f32;
    if (a <= 0.0031308) {
        y = 12.92 * a;
    } else {
        y = 1.055 * pow(a, 1.0 / 2.4) - 0.055;
    }
    return select(y, -y, x < 0.0);
}

fn srgb_decode(x: f32) -> f32 {
    let a = abs(x);
    var y: f32;
    if (a <= 0.04045) {
        y = a / 12.92;
    } else {
        y = pow((a + 0.055) / 1.055, 2.4);
    }
    return select(y, -y, x < 0.0);
}

fn srgb_encode3(x: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(srgb_encode(x.x), srgb_encode(x.y), srgb_encode(x.z));
}

fn srgb_decode3(x: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(srgb_decode(x.x), srgb_decode(x.y), srgb_decode(x.z));
}
