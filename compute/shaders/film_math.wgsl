// Shared print-model functions (filled in with the image kernels).
fn film_math_identity(x: f32) -> f32 { return x; }
