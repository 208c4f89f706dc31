// Placeholder entry points until the image kernels land.
@group(0) @binding(1) var<storage, read_write> data_resample: array<f32>;
@compute @workgroup_size(64) fn downsample_area(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_resample)) { data_resample[id.x] = film_math_identity(data_resample[id.x]); } }
@compute @workgroup_size(64) fn bilinear_interpolation(@builtin(global_invocation_id) id: vec3<u32>) { if (id.x < arrayLength(&data_resample)) { data_resample[id.x] = film_math_identity(data_resample[id.x]); } }
