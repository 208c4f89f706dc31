// Placeholder entry points until the image kernels land.
@group(0) @binding(1) var<storage, read_write> data_tone: array<f32>;
@compute @workgroup_size(64) fn simulate_print(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_tone)) { data_tone[id.x] = film_math_identity(data_tone[id.x]); } }
