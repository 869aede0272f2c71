#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Folders by (parent, name): a hash table with open addressing that holds
// only node ids, -1 for a free slot. A node's parent and name stay with the
// caller, which hands them in: matches(node) says whether a node is the one
// looked for, keyOf(node) gives a node's (parent, name).
class FolderSlots {
public:
    FolderSlots() : m_slots(64, -1) {}

    // The node matches accepts among those stored under (parent, name), or -1.
    template <typename Matches>
    int find(int parent, std::string_view name, Matches&& matches) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = slotOf(parent, name);; slot = (slot + 1) & mask) {
            const int node = m_slots[slot];
            if (node < 0)
                return -1;
            if (matches(node))
                return node;
        }
    }

    template <typename KeyOf> void insert(int node, KeyOf&& keyOf) {
        if ((m_count + 1) * 2 > m_slots.size())
            grow(keyOf);
        place(node, keyOf);
        ++m_count;
    }

    std::size_t memoryBytes() const { return m_slots.capacity() * sizeof(std::int32_t); }

private:
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 33);
    }

    std::size_t slotOf(int parent, std::string_view name) const {
        std::uint64_t h = 0xcbf29ce484222325ULL; // FNV-1a
        for (const char c : name)
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return mix(h ^ (static_cast<std::uint64_t>(parent) * 0x9e3779b97f4a7c15ULL)) &
               (m_slots.size() - 1);
    }

    template <typename KeyOf> void place(std::int32_t node, KeyOf& keyOf) {
        const std::size_t mask = m_slots.size() - 1;
        const std::pair<int, std::string_view> key = keyOf(node);
        std::size_t slot = slotOf(key.first, key.second);
        while (m_slots[slot] >= 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = node;
    }

    template <typename KeyOf> void grow(KeyOf& keyOf) {
        std::vector<std::int32_t> old(m_slots.size() * 2, -1);
        old.swap(m_slots);
        for (const std::int32_t node : old) {
            if (node >= 0)
                place(node, keyOf);
        }
    }

    std::vector<std::int32_t> m_slots;
    std::size_t m_count = 0;
};
