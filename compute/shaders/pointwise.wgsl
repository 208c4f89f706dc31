// Placeholder entry points until the image kernels land.
@group(0) @binding(1) var<storage, read_write> data_pointwise: array<f32>;
@compute @workgroup_size(64) fn calculate_density(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn gamma_correction(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn gamma_correction_inverse(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn chroma_adjustment(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn rotate_90_clockwise(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn rotate_90_counterclockwise(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
@compute @workgroup_size(64) fn flip_horizontal(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_pointwise)) { data_pointwise[id.x] = film_math_identity(data_pointwise[id.x]); } }
