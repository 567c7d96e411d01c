/* Seeds of the fuzz targets: one named seed, byte helpers, and the writer into the corpus directory. */
#ifndef COSAPI_TESTS_FUZZ_SEEDS_SEEDKIT_H
#define COSAPI_TESTS_FUZZ_SEEDS_SEEDKIT_H

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace seedkit {

using Bytes = std::vector<uint8_t>;

struct Seed {
    std::string name;
    Bytes bytes;
};

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Pattern(size_t n, uint8_t start)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(start + 7 * i);
    return out;
}

inline bool MakeDirectory(const std::string &path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

/* Writes the seeds of one target when a corpus directory is given. */
inline void Emit(const std::string &target, const std::vector<Seed> &seeds)
{
    ASSERT_FALSE(seeds.empty()) << target;
    const char *root = getenv("COSAPI_FUZZ_SEEDS_DIR");
    if (root == nullptr || *root == '\0')
        return;
    const std::string dir = std::string(root) + "/" + target;
    ASSERT_TRUE(MakeDirectory(root) && MakeDirectory(dir)) << dir;
    for (const Seed &seed : seeds) {
        const std::string path = dir + "/" + seed.name;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(fwrite(seed.bytes.data(), 1, seed.bytes.size(), f), seed.bytes.size()) << path;
        fclose(f);
    }
}

}  // namespace seedkit

#endif
