// Inside the host layer: the prepared statements a connection keeps, one per SQL text, so that a
// text sent again (every loan of a batch, every request of the service sends the same few) is
// not parsed and planned again.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kolva::host::detail {

// How many texts a connection keeps: the statement's own texts are a handful; the rest is room
// for the texts a caller builds from a few numbers (a page size), the least recently used given
// up first.
inline constexpr std::size_t kKeptStatementTexts = 64;

// SQL text -> `Entry` (the engine's prepared statement), at most `capacity` of them, the least
// recently used evicted first. Only the system's own texts belong here: their values are bound
// as parameters, so the texts are few. One connection, one thread at a time.
template <class Entry>
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity = kKeptStatementTexts) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The entry of `sql`, made the most recently used; nullptr when there is none.
    Entry* find(std::string_view sql) {
        const auto it = index_.find(sql);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }

    // Keeps `entry` for `sql` (not already kept) as the most recently used. When that makes one
    // too many, the least recently used is taken out and handed to `evicted` before it goes.
    template <class Evicted>
    Entry& add(std::string_view sql, Entry entry, Evicted evicted) {
        entries_.emplace_front(std::string{sql}, std::move(entry));
        index_.emplace(entries_.front().first, entries_.begin());
        if (entries_.size() > capacity_) {
            auto last = std::prev(entries_.end());
            index_.erase(last->first);
            evicted(last->second);
            entries_.erase(last);
        }
        return entries_.front().second;
    }

    // Forgets the entry of `sql`, if any.
    void erase(std::string_view sql) {
        const auto it = index_.find(sql);
        if (it == index_.end()) return;
        auto entry = it->second;
        index_.erase(it);
        entries_.erase(entry);
    }

    void clear() {
        index_.clear();
        entries_.clear();
    }

    std::size_t size() const { return entries_.size(); }

  private:
    using Entries = std::list<std::pair<std::string, Entry>>;
    std::size_t capacity_;
    Entries entries_;  // most recently used first
    // Keys view the texts held in entries_ (a list: they never move).
    std::unordered_map<std::string_view, typename Entries::iterator> index_;
};

}  // namespace kolva::host::detail
