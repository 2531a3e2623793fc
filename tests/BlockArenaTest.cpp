// The block arena: pieces of any size and alignment, apart from each other, and all of them
// given back at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

#include "BlockArena.h"

namespace quimbalet {
namespace {

bool Overlap(const char* a, std::size_t aSize, const char* b, std::size_t bSize) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bSize && y < x + aSize;
}

TEST(BlockArena, PiecesAreAlignedAndApartAcrossBlocks) {
    BlockArena arena;
    struct Piece {
        char* data;
        std::size_t size;
    };
    std::vector<Piece> pieces;
    // Odd sizes between aligned ones, and pieces larger than any block, over several blocks.
    const std::size_t sizes[] = {1, 3, 16, 7, 100000, 5, 3u << 20, 9, 64};
    for (int round = 0; round < 40; ++round) {
        for (std::size_t size : sizes) {
            const std::size_t alignment = size % 2 ? 1 : 8;
            char* data = arena.Allocate(size, alignment);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignment, 0u);
            std::memset(data, round, size);
            pieces.push_back({data, size});
        }
    }
    for (std::size_t i = 1; i < pieces.size(); ++i)
        ASSERT_FALSE(Overlap(pieces[i - 1].data, pieces[i - 1].size, pieces[i].data, pieces[i].size)) << i;
}

TEST(BlockArena, ClearStartsOverInTheFirstBlock) {
    // Whether the first block was small or larger than any block, what follows a clear starts
    // where the first piece did, and the blocks after it are given back.
    for (const std::size_t firstSize : {std::size_t{100}, std::size_t{3} << 20}) {
        BlockArena arena;
        char* first = arena.Allocate(firstSize);
        for (int i = 0; i < 20; ++i) std::memset(arena.Allocate(100000), i, 100000);
        arena.Clear();
        char* again = arena.Allocate(firstSize);
        EXPECT_EQ(again, first);
        std::memset(again, 1, firstSize);
        EXPECT_FALSE(Overlap(again, firstSize, arena.Allocate(firstSize), firstSize));
    }
}

TEST(BlockArena, ServesStandardContainers) {
    BlockArena arena;
    std::pmr::vector<std::uint64_t> numbers(&arena);
    for (std::uint64_t i = 0; i < 100000; ++i) numbers.push_back(i * i);
    for (std::uint64_t i = 0; i < 100000; ++i) ASSERT_EQ(numbers[i], i * i);
}

}  // namespace
}  // namespace quimbalet
