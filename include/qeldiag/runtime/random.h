// Pseudo-random numbers, none of them fit for keys.
//
// The rm_rand functions share one generator for the whole process. Any thread may call them, but
// threads that draw at the same moment may get the same number, and a sequence repeats only while
// one thread draws.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>

// 0 to limit - 1, or any 32 bits for a limit of 0.
QEL_API int rm_rand(int limit);
// From low to high, both included.
QEL_API int rm_rand(int low, int high);
// At least 0 and below limit.
QEL_API double rm_rand(double limit);

extern "C" {

QEL_API void rm_rand_bytes(void* buffer, int size);

// The process's first draw seeds the generator unpredictably, whatever these two did before it.
// After it, the numbers that follow rm_rand_set_seed depend on the seed alone.
QEL_API void rm_rand_add_entropy(const void* data, int size);
QEL_API void rm_rand_set_seed(unsigned seed);

// Starts a new sequence and returns the seed with which rm_rand_set_seed repeats it.
QEL_API unsigned rm_rand_get_seed();

// A first state for private_rand_r, 1 to 2147483646.
QEL_API unsigned generate_private_seed();

// A generator whose state the caller keeps: 0 to limit - 1, or any 31 bits for a limit of 0.
QEL_API int private_rand_r(uint64_t* state, int limit);

// 31 bits from a generator that the system seeds afresh for each call.
QEL_API int rand_rr();

}  // extern "C"
