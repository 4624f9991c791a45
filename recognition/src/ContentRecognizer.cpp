#include "recognition/src/ContentRecognizer.h"

#include <array>
#include <new>

namespace ContentRecognition {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUsePool = false; // let the sanitizer see every allocation and free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUsePool = false;
#else
constexpr bool kUsePool = true;
#endif
#else
constexpr bool kUsePool = true;
#endif

// Per-thread lists of freed recognizer blocks, one per size class of 64 bytes up to
// 1 KiB. A recognizer is created and destroyed within one position, so each list rarely
// holds more than a block or two; the cap bounds what a burst can leave behind.
class RecognizerPool {
public:
    static constexpr std::size_t kGranule = 64;
    static constexpr std::size_t kClasses = 16;
    static constexpr std::size_t kMaxCached = 32;

    ~RecognizerPool()
    {
        for (Bucket& bucket : m_buckets)
            while (bucket.head) {
                FreeBlock* next = bucket.head->next;
                ::operator delete(bucket.head);
                bucket.head = next;
            }
    }

    void* take(std::size_t size)
    {
        const std::size_t index = classOf(size);
        if (index < kClasses && m_buckets[index].head) {
            Bucket& bucket = m_buckets[index];
            FreeBlock* block = bucket.head;
            bucket.head = block->next;
            --bucket.count;
            return block;
        }
        return ::operator new(index < kClasses ? (index + 1) * kGranule : size);
    }

    void give(void* pointer, std::size_t size) noexcept
    {
        const std::size_t index = classOf(size);
        if (index < kClasses && m_buckets[index].count < kMaxCached) {
            Bucket& bucket = m_buckets[index];
            auto* block = static_cast<FreeBlock*>(pointer);
            block->next = bucket.head;
            bucket.head = block;
            ++bucket.count;
            return;
        }
        ::operator delete(pointer);
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Bucket {
        FreeBlock* head = nullptr;
        std::size_t count = 0;
    };

    static std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

    std::array<Bucket, kClasses> m_buckets{};
};

RecognizerPool& pool()
{
    thread_local RecognizerPool instance;
    return instance;
}

} // namespace

ContentRecognizer::ContentRecognizer(Utils::DataView& view, const ContentTypeRecord& record)
    : m_view(view), m_fileType(record.fileTypes[1] == 0 ? record.fileTypes[0] : 0)
{
}

void* ContentRecognizer::operator new(std::size_t size)
{
    if constexpr (kUsePool)
        return pool().take(size);
    else
        return ::operator new(size);
}

void ContentRecognizer::operator delete(void* pointer, std::size_t size) noexcept
{
    if (!pointer)
        return;
    if constexpr (kUsePool)
        pool().give(pointer, size);
    else
        ::operator delete(pointer);
}

} // namespace ContentRecognition
