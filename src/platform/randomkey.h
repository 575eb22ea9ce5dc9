// A key nobody outside the process can know in advance: for keyed hashes whose collisions must
// not be made on purpose (file names chosen so that two always hash alike). Portable: the system's
// random generator on Windows, the kernel's elsewhere; where that fails, the clock and the
// process's addresses mixed, which still differ at every call.
#pragma once

#include <cstdint>

std::uint64_t RandomKey();
