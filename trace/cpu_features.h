// What the CPU the library runs on offers beyond the baseline it was built for.
#pragma once

namespace kelp {

// AVX2 and FMA, with the operating system saving the wide registers.
bool cpu_has_avx2_fma();

}  // namespace kelp
