#include "tools/publish/HuffmanLengths.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace publish {

namespace {

// Depth of each leaf of a Huffman tree built from weights; returns the deepest.
unsigned HuffmanDepths(const std::vector<uint64_t>& weights, uint8_t* depths)
{
    const size_t count = weights.size();
    std::vector<size_t> parent(2 * count, 0);
    using Node = std::pair<uint64_t, size_t>; // weight, index; ties broken by index
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < count; ++i)
        queue.emplace(weights[i], i);
    size_t next = count;
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        queue.emplace(a.first + b.first, next);
        ++next;
    }
    // Parents are created after their children, so depths fill in from the root down.
    const size_t root = next - 1;
    std::vector<uint8_t> depth(next, 0);
    for (size_t node = root; node-- > 0;)
        depth[node] = static_cast<uint8_t>(depth[parent[node]] + 1);
    unsigned deepest = 0;
    for (size_t i = 0; i < count; ++i) {
        depths[i] = depth[i];
        deepest = std::max<unsigned>(deepest, depth[i]);
    }
    return deepest;
}

} // namespace

void MakeCodeLengths(const uint32_t* frequencies, size_t count, unsigned maxLength, uint8_t* lengths)
{
    std::vector<uint64_t> weights(count);
    for (size_t i = 0; i < count; ++i)
        weights[i] = std::max<uint64_t>(frequencies[i], 1);
    // Flattening the weights shortens the deepest codes; repeat until they fit.
    while (HuffmanDepths(weights, lengths) > maxLength) {
        for (uint64_t& weight : weights)
            weight = 1 + weight / 2;
    }
}

void AssignCanonicalCodes(const uint8_t* lengths, size_t count, uint32_t* codes)
{
    const uint8_t shortest = *std::min_element(lengths, lengths + count);
    const uint8_t longest = *std::max_element(lengths, lengths + count);
    uint32_t code = 0;
    for (unsigned length = shortest; length <= longest; ++length) {
        for (size_t i = 0; i < count; ++i) {
            if (lengths[i] == length)
                codes[i] = code++;
        }
        code <<= 1;
    }
}

} // namespace publish
