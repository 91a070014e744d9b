#pragma once

#include <cstdint>

#include "foundation/String.h"

namespace slib {

// A map from strings to values, kept in chained buckets. Bucket counts come from a fixed list
// of primes; the table grows once it holds more than 72% as many entries as it has buckets.
// Keys compare case-sensitively. Pointer values are never deleted by the map.
template <class V> class HashMap {
public:
    explicit HashMap(uint32_t initialSize = 0, bool fixedSize = false)
        : buckets(nullptr), bucketCount(NextBucketCount(initialSize)), size(0),
          fixedSize(fixedSize) {
        buckets = NewBuckets(bucketCount);
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    ~HashMap() {
        Clear();
        delete[] buckets;
    }

    bool Contains(const string& key) const { return Find(key) != nullptr; }

    // The value stored under the key, or the default when the key is absent.
    V Get(const string& key, const V& defaultValue) const {
        const Node* node = Find(key);
        return node ? node->value : defaultValue;
    }

    // Inserts the key or overwrites its value.
    void Set(const string& key, const V& value) {
        int32_t hash = key.Hash();
        Node* node = Find(key, hash);
        if (node) {
            node->value = value;
            return;
        }
        if (!fixedSize && size > GrowthThreshold())
            Rehash(NextBucketCount(2 * size));
        uint32_t bucket = BucketOf(hash);
        buckets[bucket] = new Node(hash, key, value, buckets[bucket]);
        ++size;
    }

    // Unlinks and frees the key's node; an absent key leaves the map unchanged.
    void Remove(const string& key) {
        int32_t hash = key.Hash();
        for (Node** link = &buckets[BucketOf(hash)]; *link; link = &(*link)->next) {
            Node* node = *link;
            if (Matches(node, key, hash)) {
                *link = node->next;
                delete node;
                --size;
                return;
            }
        }
    }

    // Deletes every node and keeps the bucket array at its current size.
    void Clear() {
        for (uint32_t i = 0; i < bucketCount; ++i) {
            Node* node = buckets[i];
            while (node) {
                Node* next = node->next;
                delete node;
                node = next;
            }
            buckets[i] = nullptr;
        }
        size = 0;
    }

    int Size() const { return static_cast<int>(size); }
    uint32_t BucketCount() const { return bucketCount; }

    // The first prime of the table's list above x; past the list, x itself.
    static uint32_t NextBucketCount(uint32_t x) {
        static const uint32_t primes[] = {127,  257,  379,  439,  547,  673,  829,  953,
                                          1109, 1597, 1879, 2063, 2447, 2803, 3331, 3571};
        for (uint32_t prime : primes) {
            if (prime > x)
                return prime;
        }
        return x;
    }

private:
    struct Node {
        Node(int32_t hash, const string& key, const V& value, Node* next)
            : hash(hash), key(key), value(value), next(next) {}
        int32_t hash;
        string key;
        V value;
        Node* next;
    };

    static Node** NewBuckets(uint32_t count) {
        Node** array = new Node*[count];
        for (uint32_t i = 0; i < count; ++i)
            array[i] = nullptr;
        return array;
    }

    // floor(bucketCount * 0.72), computed exactly in integers.
    uint32_t GrowthThreshold() const {
        return static_cast<uint32_t>(static_cast<uint64_t>(bucketCount) * 72 / 100);
    }

    uint32_t BucketOf(int32_t hash) const { return static_cast<uint32_t>(hash) % bucketCount; }

    // Every empty key is the same key, whether or not it has a buffer of its own.
    static bool Matches(const Node* node, const string& key, int32_t hash) {
        if (node->hash != hash || node->key.Length() != key.Length())
            return false;
        return key.Length() == 0 || node->key.Equals(key);
    }

    Node* Find(const string& key) const { return Find(key, key.Hash()); }

    Node* Find(const string& key, int32_t hash) const {
        for (Node* node = buckets[BucketOf(hash)]; node; node = node->next) {
            if (Matches(node, key, hash))
                return node;
        }
        return nullptr;
    }

    // Moves every node to the head of its new chain, walking the old buckets in order.
    void Rehash(uint32_t newCount) {
        Node** newBuckets = NewBuckets(newCount);
        for (uint32_t i = 0; i < bucketCount; ++i) {
            Node* node = buckets[i];
            while (node) {
                Node* next = node->next;
                uint32_t bucket = static_cast<uint32_t>(node->hash) % newCount;
                node->next = newBuckets[bucket];
                newBuckets[bucket] = node;
                node = next;
            }
        }
        delete[] buckets;
        buckets = newBuckets;
        bucketCount = newCount;
    }

    Node** buckets;
    uint32_t bucketCount;
    uint32_t size;
    bool fixedSize;
};

} // namespace slib
