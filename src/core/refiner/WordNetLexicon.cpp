#include "core/refiner/WordNetLexicon.h"

#include <algorithm>
#include <array>
#include <functional>

namespace quillane::refiner::wordnet {

namespace {

constexpr std::size_t kLongestWord = 64;

// The word of the entry at `at`, built on the word before it.
struct Entry {
    std::array<char, kLongestWord> word{};
    std::size_t size = 0;
    std::uint32_t classes = 0;

    std::string_view view() const { return {word.data(), size}; }
};

// Reads the entry at `at` over `entry` (which holds the word before it) and
// returns where the next one starts.
std::size_t readEntry(const unsigned char *entries, std::size_t at, Entry &entry)
{
    const std::size_t shared = entries[at];
    const std::size_t rest = entries[at + 1];
    const std::size_t size = std::min(shared + rest, kLongestWord);
    std::copy_n(entries + at + 2, size - std::min(shared, size), entry.word.begin() + std::ptrdiff_t(shared));
    entry.size = size;
    at += 2 + rest;
    entry.classes = classesAt(entries + at);
    return at + kClassBytes;
}

std::string_view blockHead(const Table &t, std::size_t block, Entry &entry)
{
    readEntry(t.entries, t.blockStarts[block], entry);
    return entry.view();
}

std::uint32_t lookUp(std::string_view word)
{
    const Table &t = table();
    if (word.empty() || word.size() > kLongestWord || t.blockCount == 0) {
        return 0;
    }
    // The last block whose first word is not after `word`.
    std::size_t low = 0;
    std::size_t high = t.blockCount;
    Entry entry;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (blockHead(t, middle, entry) <= word) {
            low = middle;
        } else {
            high = middle;
        }
    }
    std::size_t at = t.blockStarts[low];
    const std::size_t end = low + 1 < t.blockCount ? t.blockStarts[low + 1] : t.size;
    while (at < end) {
        at = readEntry(t.entries, at, entry);
        const std::string_view found = entry.view();
        if (found == word) {
            return entry.classes;
        }
        if (found > word) {
            break;
        }
    }
    return 0;
}

} // namespace

std::uint32_t classesOf(std::string_view word)
{
    return lookUp(word);
}

} // namespace quillane::refiner::wordnet
