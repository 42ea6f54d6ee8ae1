// A record queue kept in key order, worked through a single row buffer, as the schedule uses it.
//
// Rows are ordered by their key text, compared character by character (byte order; a shorter
// key that is a prefix of a longer one comes first, as it does when both are padded with
// spaces). Rows with equal keys are all kept, a newer row after the older ones. Every operation
// goes through the queue's row buffer: add and update copy the buffer into the queue, the gets
// copy a row out into it.
//
// `Row` must provide `std::string_view key() const`.
//
// The rows are held in blocks of at most 64, each block in key order and the blocks in
// sequence, so that adding at any key position costs a binary search and a short move, and a get
// by position costs a binary search over the blocks. A schedule of many thousand rows stays cheap
// even when its keys arrive out of order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kolva::schedule {

template <class Row>
class KeyedQueue {
  public:
    Row& buffer() { return buffer_; }
    const Row& buffer() const { return buffer_; }

    // Add by key: inserts a copy of the buffer after every row whose key is less than or equal to
    // the buffer's key. The added row becomes the one that update() writes to.
    void add() {
        starts_dirty_ = true;
        ++count_;
        if (blocks_.empty()) {
            blocks_.push_back({buffer_});
            current_ = {0, 0};
            return;
        }
        const std::string_view key = buffer_.key();
        // The first block whose last key is greater than the key; the row goes into it, or at the
        // end of the last block when every key is less or equal.
        std::size_t b = static_cast<std::size_t>(
            std::upper_bound(blocks_.begin(), blocks_.end(), key,
                             [](std::string_view k, const std::vector<Row>& block) {
                                 return k < block.back().key();
                             }) -
            blocks_.begin());
        if (b == blocks_.size()) b = blocks_.size() - 1;
        std::size_t i = static_cast<std::size_t>(
            std::upper_bound(blocks_[b].begin(), blocks_[b].end(), key,
                             [](std::string_view k, const Row& r) { return k < r.key(); }) -
            blocks_[b].begin());
        // At the front of a block, the end of the block before is the same place in the queue,
        // and appending there moves nothing: keeps a run of inserts at one place cheap.
        if (i == 0 && b > 0) i = blocks_[--b].size();
        std::vector<Row>& block = blocks_[b];
        block.insert(block.begin() + static_cast<std::ptrdiff_t>(i), buffer_);
        current_ = {b, i};
        if (block.size() > kMaxBlock) split(b);
    }

    // Get by key: copies the first row whose key equals the buffer's key into the buffer and
    // makes it current. False when there is none; the buffer and the current row are unchanged.
    bool get() {
        const std::string_view key = buffer_.key();
        auto bit = std::lower_bound(blocks_.begin(), blocks_.end(), key,
                                    [](const std::vector<Row>& block, std::string_view k) {
                                        return block.back().key() < k;
                                    });
        if (bit == blocks_.end()) return false;
        auto rit = std::lower_bound(bit->begin(), bit->end(), key,
                                    [](const Row& r, std::string_view k) { return r.key() < k; });
        if (rit == bit->end() || rit->key() != key) return false;
        current_ = {static_cast<std::size_t>(bit - blocks_.begin()),
                    static_cast<std::size_t>(rit - bit->begin())};
        buffer_ = *rit;
        return true;
    }

    // Get by position (1-based, in key order): copies that row into the buffer and makes it
    // current. False when the position is 0 or beyond the last row; nothing changes then.
    bool get(std::size_t position) {
        const Row* row = find(position);
        if (row == nullptr) return false;
        buffer_ = *row;
        return true;
    }

    // The row at a 1-based position, read without the buffer; nullptr when there is none.
    const Row* at(std::size_t position) const {
        if (position == 0 || position > count_) return nullptr;
        auto [b, i] = locate(position - 1);
        return &blocks_[b][i];
    }

    // Update: writes the buffer over the row most recently loaded or added. False when no row is
    // current (nothing loaded or added since the queue was emptied). A buffer whose key differs
    // from the row's moves the row to its new key position, after the rows of equal key.
    bool update() {
        if (!current_valid()) return false;
        Row& row = blocks_[current_.first][current_.second];
        if (row.key() == buffer_.key()) {
            row = buffer_;
            return true;
        }
        erase(current_);
        add();
        return true;
    }

    std::size_t count() const { return count_; }

    // Free: removes every row. The buffer is left as it is.
    void free() {
        blocks_.clear();
        starts_.clear();
        count_ = 0;
        current_ = {kNone, 0};
        starts_dirty_ = false;
    }

    // Visits the rows in key order, each in place, for `f` to change fields other than the key
    // (a changed key would break the order). Neither the buffer nor the current row changes.
    template <class F>
    void updateEach(F&& f) {
        for (auto& block : blocks_)
            for (Row& r : block) f(r);
    }

    // Visits the rows in key order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& block : blocks_)
            for (const Row& r : block) f(r);
    }

  private:
    static constexpr std::size_t kMaxBlock = 64;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool current_valid() const {
        return current_.first < blocks_.size() && current_.second < blocks_[current_.first].size();
    }

    void split(std::size_t b) {
        std::vector<Row>& block = blocks_[b];
        std::vector<Row> tail(std::make_move_iterator(block.begin() + kMaxBlock / 2),
                              std::make_move_iterator(block.end()));
        block.erase(block.begin() + kMaxBlock / 2, block.end());
        if (current_.first == b && current_.second >= kMaxBlock / 2) {
            current_ = {b + 1, current_.second - kMaxBlock / 2};
        } else if (current_.first != kNone && current_.first > b) {
            ++current_.first;
        }
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
    }

    void erase(std::pair<std::size_t, std::size_t> at) {
        std::vector<Row>& block = blocks_[at.first];
        block.erase(block.begin() + static_cast<std::ptrdiff_t>(at.second));
        if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(at.first));
        --count_;
        current_ = {kNone, 0};
        starts_dirty_ = true;
    }

    // Block and index of the 0-based position `index` (< count_).
    std::pair<std::size_t, std::size_t> locate(std::size_t index) const {
        if (starts_dirty_) {
            starts_.resize(blocks_.size());
            std::size_t s = 0;
            for (std::size_t b = 0; b < blocks_.size(); ++b) {
                starts_[b] = s;
                s += blocks_[b].size();
            }
            starts_dirty_ = false;
        }
        std::size_t b =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) -
                                     starts_.begin()) -
            1;
        return {b, index - starts_[b]};
    }

    const Row* find(std::size_t position) {
        if (position == 0 || position > count_) return nullptr;
        current_ = locate(position - 1);
        return &blocks_[current_.first][current_.second];
    }

    Row buffer_{};
    std::vector<std::vector<Row>> blocks_;  // never holds an empty block
    std::size_t count_ = 0;
    std::pair<std::size_t, std::size_t> current_{kNone, 0};
    mutable std::vector<std::size_t> starts_;  // first position of each block, rebuilt lazily
    mutable bool starts_dirty_ = false;
};

}  // namespace kolva::schedule
