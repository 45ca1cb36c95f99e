#ifndef KEPT_BLOCKS_H
#define KEPT_BLOCKS_H

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace BPrivate {

// Kit-internal: memory for objects of one size that are made with new and deleted soon after,
// at the rate of the messages (a messenger per log entry, a message per trap). Each thread keeps
// a few freed blocks and hands them out again instead of going to the heap. Under
// AddressSanitizer none are kept, so that an object used after its deletion is caught.
template <size_t Size> class KeptBlocks
{
public:
    static void* Take(size_t size)
    {
        Cache& cache = _Cache();
        if (size == Size && cache.count > 0)
            return cache.blocks[--cache.count];
        return ::operator new(size);
    }

    static void Give(void* block, size_t size)
    {
        if (block == nullptr)
            return;
        Cache& cache = _Cache();
        if (size == Size && cache.count < kKept) {
            cache.blocks[cache.count++] = block;
            return;
        }
        ::operator delete(block);
    }

private:
#ifdef CORVANE_ADDRESS_SANITIZER
    static constexpr int kKept = 0;
#else
    static constexpr int kKept = 8;
#endif

    struct Cache
    {
        ~Cache()
        {
            while (count > 0)
                ::operator delete(blocks[--count]);
        }

        void* blocks[kKept > 0 ? kKept : 1];
        int count = 0;
    };

    static Cache& _Cache()
    {
        thread_local Cache cache;
        return cache;
    }
};

} // namespace BPrivate

#endif // KEPT_BLOCKS_H
