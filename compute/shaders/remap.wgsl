// Placeholder entry points until the image kernels land.
@group(0) @binding(1) var<storage, read_write> data_remap: array<f32>;
@compute @workgroup_size(64) fn remap(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_remap)) { data_remap[id.x] = film_math_identity(data_remap[id.x]); } }
