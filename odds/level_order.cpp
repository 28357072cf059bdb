#include "level_order.hpp"

#include "parallel.hpp"

#include <algorithm>

namespace velmora::odds {

namespace {

// Strongly connected components (Tarjan's, without recursion: a level can
// hold a million states) of the states marked `tag`, leaving out the edges
// into `skip`. States are numbered within their level, and each level's
// edges copied beside each other, so the search stays in cache.
class Components {
public:
    // The level's states [lo, hi): each one's two successors inside it, or -1.
    void level(const Chain &c, std::size_t lo, std::size_t hi) {
        const std::size_t size = hi - lo;
        succ_.resize(2 * size);
        for (std::size_t j = lo; j < hi; ++j) {
            const bool bets = c.maximum_stop[j] < 0;
            const std::int32_t to[2] = {bets ? c.win_to[j] : -1, bets ? c.loss_to[j] : -1};
            for (int k = 0; k < 2; ++k) {
                const bool inside = is_state(to[k]) && static_cast<std::size_t>(to[k]) >= lo &&
                                    static_cast<std::size_t>(to[k]) < hi;
                succ_[2 * (j - lo) + static_cast<std::size_t>(k)] =
                    inside ? static_cast<std::int32_t>(static_cast<std::size_t>(to[k]) - lo) : -1;
            }
        }
        index_.assign(size, -1);
        low_.assign(size, 0);
        on_stack_.assign(size, 0);
        tag_.assign(size, 0);
    }

    void mark(const std::int32_t *nodes, std::size_t count, std::int32_t tag) {
        for (std::size_t i = 0; i < count; ++i) {
            tag_[static_cast<std::size_t>(nodes[i])] = tag;
        }
    }

    // The successor k (0 win, 1 loss) of v inside the marked set, or -1.
    std::int32_t next(std::int32_t v, int k, std::int32_t tag, std::int32_t skip) const {
        const std::int32_t w = succ_[2 * static_cast<std::size_t>(v) + static_cast<std::size_t>(k)];
        if (w < 0 || w == skip || tag_[static_cast<std::size_t>(w)] != tag) {
            return -1;
        }
        return w;
    }

    bool self_loop(std::int32_t v, std::int32_t tag, std::int32_t skip) const {
        return next(v, 0, tag, skip) == v || next(v, 1, tag, skip) == v;
    }

    // The components of `nodes` (all marked `tag`), each before those it
    // leads to: their states in `members`, component i at
    // [bounds[i], bounds[i + 1]).
    void run(const std::int32_t *nodes, std::size_t count, std::int32_t tag, std::int32_t skip,
             std::vector<std::int32_t> &members, std::vector<std::size_t> &bounds) {
        // Tarjan's finds a component only after those it leads to: collect
        // them, then reverse.
        found_.clear();
        found_bounds_.assign(1, 0);
        std::int32_t counter = 0;
        for (std::size_t r = 0; r < count; ++r) {
            if (index_[static_cast<std::size_t>(nodes[r])] >= 0) {
                continue;
            }
            open(nodes[r], counter);
            while (!frames_.empty()) {
                Frame &f = frames_.back();
                if (f.edge < 2) {
                    const std::int32_t w = next(f.state, f.edge++, tag, skip);
                    if (w < 0) {
                        continue;
                    }
                    const auto wj = static_cast<std::size_t>(w);
                    const auto vj = static_cast<std::size_t>(f.state);
                    if (index_[wj] < 0) {
                        open(w, counter);
                    } else if (on_stack_[wj]) {
                        low_[vj] = (std::min)(low_[vj], index_[wj]);
                    }
                    continue;
                }
                const std::int32_t v = f.state;
                const auto vj = static_cast<std::size_t>(v);
                frames_.pop_back();
                if (!frames_.empty()) {
                    const auto pj = static_cast<std::size_t>(frames_.back().state);
                    low_[pj] = (std::min)(low_[pj], low_[vj]);
                }
                if (low_[vj] == index_[vj]) {
                    std::int32_t w;
                    do {
                        w = stack_.back();
                        stack_.pop_back();
                        on_stack_[static_cast<std::size_t>(w)] = 0;
                        found_.push_back(w);
                    } while (w != v);
                    found_bounds_.push_back(found_.size());
                }
            }
        }
        for (std::size_t r = 0; r < count; ++r) {
            index_[static_cast<std::size_t>(nodes[r])] = -1;
        }
        members.clear();
        bounds.assign(1, 0);
        for (std::size_t i = found_bounds_.size() - 1; i-- > 0;) {
            members.insert(members.end(), found_.begin() + static_cast<std::ptrdiff_t>(found_bounds_[i]),
                           found_.begin() + static_cast<std::ptrdiff_t>(found_bounds_[i + 1]));
            bounds.push_back(members.size());
        }
    }

    // The members of a group (all marked `tag`) in an order where every edge
    // not into `pivot` points forward, from the pivot (which leads to all of
    // them) by depth first search; false if those edges close a cycle.
    bool acyclic_from(std::int32_t pivot, std::size_t count, std::int32_t tag, std::vector<std::int32_t> &members) {
        // index_: -1 not seen, 0 on the search's path, 1 done.
        members.clear();
        frames_.clear();
        frames_.push_back({pivot, 0});
        index_[static_cast<std::size_t>(pivot)] = 0;
        bool ok = true;
        while (!frames_.empty() && ok) {
            Frame &f = frames_.back();
            if (f.edge < 2) {
                const std::int32_t w = next(f.state, f.edge++, tag, pivot);
                if (w < 0) {
                    continue;
                }
                std::int32_t &seen = index_[static_cast<std::size_t>(w)];
                if (seen < 0) {
                    seen = 0;
                    frames_.push_back({w, 0});
                } else if (seen == 0) {
                    ok = false;
                }
                continue;
            }
            index_[static_cast<std::size_t>(f.state)] = 1;
            members.push_back(f.state);
            frames_.pop_back();
        }
        for (std::int32_t m : members) {
            index_[static_cast<std::size_t>(m)] = -1;
        }
        for (const Frame &f : frames_) {
            index_[static_cast<std::size_t>(f.state)] = -1;
        }
        frames_.clear();
        std::reverse(members.begin(), members.end());
        return ok && members.size() == count;
    }

private:
    struct Frame {
        std::int32_t state;
        int edge;
    };

    void open(std::int32_t v, std::int32_t &counter) {
        const auto j = static_cast<std::size_t>(v);
        index_[j] = low_[j] = counter++;
        stack_.push_back(v);
        on_stack_[j] = 1;
        frames_.push_back({v, 0});
    }

    std::vector<std::int32_t> succ_;
    std::vector<std::int32_t> index_, low_;
    std::vector<std::uint8_t> on_stack_;
    std::vector<std::int32_t> tag_;
    std::vector<Frame> frames_;
    std::vector<std::int32_t> stack_, found_;
    std::vector<std::size_t> found_bounds_;
};

}  // namespace

namespace {

// Levels [first, last) of the order: their positions are their own states'
// (level k keeps [level_start[k], level_start[k + 1])), so workers on
// different levels write apart. Their groups go to `groups`, numbered from 0;
// false when the order does not apply.
bool order_levels(const Chain &c, std::size_t first, std::size_t last, LevelOrder &out,
                  std::vector<LevelOrder::Group> &groups) {
    Components comps;
    std::int32_t tag = 0;
    std::size_t base = 0;  // the level's first state: the searches number states from it
    auto at = static_cast<std::int32_t>(c.level_start[first]);
    std::vector<std::int32_t> level_nodes, subs, inner;
    std::vector<std::size_t> sub_bounds;
    auto place = [&](std::int32_t s) {
        out.position[static_cast<std::size_t>(s) + base] = at;
        out.order[static_cast<std::size_t>(at++)] = s + static_cast<std::int32_t>(base);
    };
    // The lowest-numbered state first: the level's entry, or a batch's first state.
    auto pivot_first = [](std::int32_t *from, std::int32_t *to) { std::iter_swap(from, std::min_element(from, to)); };
    for (std::size_t level = first; level < last; ++level) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        level_nodes.resize(hi - lo);
        base = lo;
        comps.level(c, lo, hi);
        for (std::size_t j = lo; j < hi; ++j) {
            level_nodes[j - lo] = static_cast<std::int32_t>(j - lo);
        }
        // The whole level is the outer group, its first state the pivot:
        // with the edges into it cut, it is a source, so it can go first.
        const std::int32_t pivot = 0;
        const std::int32_t level_tag = ++tag;
        comps.mark(level_nodes.data(), level_nodes.size(), level_tag);
        comps.run(level_nodes.data(), level_nodes.size(), level_tag, pivot, subs, sub_bounds);
        const std::int32_t outer_begin = at;
        place(pivot);
        for (std::size_t s = 0; s + 1 < sub_bounds.size(); ++s) {
            std::int32_t *sub = subs.data() + sub_bounds[s];
            const std::size_t sub_size = sub_bounds[s + 1] - sub_bounds[s];
            if (sub_size == 1) {
                if (sub[0] != pivot) {
                    if (comps.self_loop(sub[0], level_tag, pivot)) {
                        return false;  // a state that leads back to itself: no pivot cuts that
                    }
                    place(sub[0]);
                }
                continue;
            }
            pivot_first(sub, sub + sub_size);
            const std::int32_t inner_pivot = sub[0];
            const std::int32_t inner_tag = ++tag;
            comps.mark(sub, sub_size, inner_tag);
            // With the inner pivot's edges cut the group must have no cycle left.
            if (!comps.acyclic_from(inner_pivot, sub_size, inner_tag, inner)) {
                return false;
            }
            const std::int32_t inner_begin = at;
            for (std::int32_t s2 : inner) {
                place(s2);
            }
            out.pivot_of[static_cast<std::size_t>(inner_pivot) + lo] = static_cast<std::int32_t>(groups.size());
            groups.push_back({inner_begin, at, true});
        }
        out.pivot_of[lo] = static_cast<std::int32_t>(groups.size());
        groups.push_back({outer_begin, at, false});
        if (static_cast<std::size_t>(at) != hi) {
            return false;
        }
    }
    return true;
}

}  // namespace

LevelOrder level_order(const Chain &c, unsigned threads) {
    LevelOrder out;
    out.order.assign(c.n, -1);
    out.position.assign(c.n, -1);
    out.pivot_of.assign(c.n, -1);
    // Solving level by level needs every edge to stay in its level or go to a later one.
    if (!edges_go_forward(c)) {
        return out;
    }
    const std::size_t levels = c.level_start.size() - 1;
    // Workers take runs of whole levels of about equal states.
    const std::size_t most = (std::max)(levels, std::size_t{1});
    const auto workers = static_cast<unsigned>((std::min)(static_cast<std::size_t>((std::max)(threads, 1u)), most));
    std::vector<std::size_t> cut(workers + 1, levels);
    cut[0] = 0;
    for (unsigned w = 1; w < workers; ++w) {
        const std::size_t target = c.n * w / workers;
        std::size_t level = cut[w - 1];
        while (level < levels && c.level_start[level] < target) {
            ++level;
        }
        cut[w] = level;
    }
    std::vector<std::vector<LevelOrder::Group>> groups(workers);
    std::vector<char> ok(workers, 0);
    run_parallel(workers, [&](unsigned w) { ok[w] = order_levels(c, cut[w], cut[w + 1], out, groups[w]) ? 1 : 0; });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
        return out;
    }
    // The groups numbered across the workers, in level order.
    std::size_t offset = 0;
    for (unsigned w = 0; w < workers; ++w) {
        for (std::size_t j = c.level_start[cut[w]]; j < c.level_start[cut[w + 1]]; ++j) {
            if (out.pivot_of[j] >= 0) {
                out.pivot_of[j] += static_cast<std::int32_t>(offset);
            }
        }
        offset += groups[w].size();
        out.groups.insert(out.groups.end(), groups[w].begin(), groups[w].end());
    }
    out.ok = true;
    return out;
}

}  // namespace velmora::odds
