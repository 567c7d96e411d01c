/*
 * Hints to the compiler about the way a branch almost always goes and the functions that seldom
 * run, so that the common road of a hot path stays short, straight and together in the cache.
 */
#ifndef COSAPI_BRANCHHINTS_H
#define COSAPI_BRANCHHINTS_H

/* The condition almost always holds (COSAPI_LIKELY) or almost never does
 * (COSAPI_UNLIKELY): the code of the other way is laid out of the straight
 * road. */
#define COSAPI_LIKELY(x)   __builtin_expect(!!(x), 1)
#define COSAPI_UNLIKELY(x) __builtin_expect(!!(x), 0)

/* A function that runs only on a rare road (a debt to settle, an error to
 * map): never inlined into its callers, and placed with the other seldom run
 * code, away from the lines that every call fetches. */
#define COSAPI_COLD __attribute__((cold, noinline))

#endif
