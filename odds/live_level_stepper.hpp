// Spin by spin to a target spin, one peak level at a time.
//
// The peak never falls, so a level's masses at every spin depend only on its
// own masses and on what the levels below pass up to it. Stepping one level
// across all the spins keeps its states in cache, where stepping every state
// each spin streams them all from memory: the long-lived settings, whose mass
// must be followed to the table's budget, were bound by that.
//
// Each state gathers its edges from its own level as the spin-by-spin loop
// does. What comes up from lower levels (to the state a new peak starts at)
// and what reaches a stop is gathered by the level it comes from, in pieces
// by the fixed block of its source, the pieces merged in order and the
// levels' sums added in level order: the same figures for every number of
// threads, though not bit for bit the global loop's.
//
// Included at the end of live_stepper.hpp: these are members of Stepper.
#pragma once

namespace velmora::odds {

// A state's mass at a spin is within this many roundings of the exact sum of
// its products: the spin-by-spin loop's 2 + 31 + 3 for its own level's edges;
// a lower level's part 2 + 31 + 3, its pieces merged with compensation (3)
// and the levels' parts likewise (3), and the addition of the two parts (1);
// second-order terms below 1.
constexpr double kLevelGatherRoundings = 44;

// The masses passed up from lower levels are kept for every spin to come:
// past this much memory the level-by-level loop is not used.
constexpr double kLevelInflowBytes = 256.0 * 1024 * 1024;

template <class P>
bool Stepper<P>::run_by_levels(std::int64_t target) {
    const std::size_t n = c_.n, nt = terminal_mass.size();
    if (target <= t || live == P(0) || levels_stepped_ || levels_refused_) {
        return false;
    }
    const auto spins = static_cast<std::size_t>(target - t);
    // The work is at most every state at every spin: a cap it could pass is
    // left to the spin-by-spin loop, which stops at the cap.
    if (static_cast<double>(state_spins) + static_cast<double>(n) * static_cast<double>(spins) >
        static_cast<double>(work_cap)) {
        return false;
    }
    const std::size_t levels = c_.level_start.size() - 1;
    std::vector<std::uint32_t> level_of(n);
    for (std::size_t level = 0; level < levels; ++level) {
        for (std::size_t j = c_.level_start[level]; j < c_.level_start[level + 1]; ++j) {
            level_of[j] = static_cast<std::uint32_t>(level);
        }
    }
    // Edges from a lower level: each state's edges are in the order of their
    // sources, so they come first. An edge to a lower level would break the
    // order the levels are stepped in.
    std::vector<std::uint32_t> cross, cross_edges_end;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = c_.level_start[level_of[j]];
        std::uint32_t e = in_start_[j];
        for (; e < in_start_[j + 1] && (in_edge_[e] >> 1) < lo; ++e) {
        }
        for (std::uint32_t k = e; k < in_start_[j + 1]; ++k) {
            const std::size_t source = in_edge_[k] >> 1;
            if (source < n && level_of[source] != level_of[j]) {
                levels_refused_ = true;
                return false;
            }
        }
        if (e > in_start_[j]) {
            cross.push_back(static_cast<std::uint32_t>(j));
            cross_edges_end.push_back(e);
        }
    }
    if (static_cast<double>(cross.size()) * static_cast<double>(spins + 1) * sizeof(BasicSum<P>) >
        kLevelInflowBytes) {
        levels_refused_ = true;
        return false;
    }
    levels_stepped_ = true;

    // The lower levels' edges join the stops' edge list (a sink is a stop,
    // or a state some lower level leads to); each state keeps only its own
    // level's, compacted in place (at least two, as in the global loop).
    const std::size_t sinks = nt + cross.size();
    std::vector<std::uint32_t> sink_start(sinks + 1);
    for (std::size_t k = 0; k <= nt; ++k) {
        sink_start[k] = term_start_[k];
    }
    for (std::size_t x = 0; x < cross.size(); ++x) {
        const std::uint32_t first = in_start_[cross[x]];
        term_edge_.insert(term_edge_.end(), in_edge_.begin() + first, in_edge_.begin() + cross_edges_end[x]);
        sink_start[nt + x + 1] = static_cast<std::uint32_t>(term_edge_.size());
    }
    {
        std::size_t x = 0;
        std::uint32_t write = 0, read_end = in_start_[0];
        for (std::size_t j = 0; j < n; ++j) {
            std::uint32_t read = read_end;
            read_end = in_start_[j + 1];
            if (x < cross.size() && cross[x] == j) {
                read = cross_edges_end[x++];
            }
            in_start_[j] = write;
            std::uint32_t kept = 0;
            for (; read < read_end; ++read) {
                if ((in_edge_[read] >> 1) < n) {
                    in_edge_[write++] = in_edge_[read];
                    ++kept;
                }
            }
            for (; kept < 2; ++kept) {
                in_edge_[write++] = static_cast<std::uint32_t>(2 * n);
            }
        }
        in_start_[n] = write;
        in_edge_.resize(write);
    }
    std::vector<std::uint32_t>().swap(cross_edges_end);
    // Each state's first two edges side by side, the rest of its edges
    // (where it has more) in a list of its own.
    struct LongState {
        std::uint32_t state, first, end;
    };
    std::vector<std::uint32_t> two(2 * n);
    std::vector<LongState> long_states;
    {
        std::uint32_t write = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t first = in_start_[j], end = in_start_[j + 1];
            two[2 * j] = in_edge_[first];
            two[2 * j + 1] = in_edge_[first + 1];
            if (end - first > 2) {
                long_states.push_back({static_cast<std::uint32_t>(j), write, write + (end - first - 2)});
                for (std::uint32_t e = first + 2; e < end; ++e) {
                    in_edge_[write++] = in_edge_[e];
                }
            }
        }
        in_edge_.resize(write);
        in_edge_.shrink_to_fit();
        std::vector<std::uint32_t>().swap(in_start_);
    }

    // Blocks of kBlock states from each level's start; pieces of a sink's
    // edges by the block of their source, ordered by (level, sink, block).
    std::vector<std::uint32_t> block_start, level_block(levels + 1);
    for (std::size_t level = 0; level < levels; ++level) {
        level_block[level] = static_cast<std::uint32_t>(block_start.size());
        for (std::size_t j = c_.level_start[level]; j < c_.level_start[level + 1]; j += kBlock) {
            block_start.push_back(static_cast<std::uint32_t>(j));
        }
    }
    level_block[levels] = static_cast<std::uint32_t>(block_start.size());
    const std::size_t blocks = block_start.size();
    block_start.push_back(static_cast<std::uint32_t>(n));
    auto block_of = [&](std::size_t source) {
        const std::size_t level = level_of[source];
        return level_block[level] + (source - c_.level_start[level]) / kBlock;
    };
    struct Piece {
        std::uint32_t level, sink, block, first, end;
    };
    std::vector<Piece> pieces;
    for (std::size_t s = 0; s < sinks; ++s) {
        for (std::uint32_t e = sink_start[s]; e < sink_start[s + 1]; ++e) {
            const std::size_t b = block_of(term_edge_[e] >> 1);
            if (e == sink_start[s] || b != pieces.back().block) {
                pieces.push_back({level_of[term_edge_[e] >> 1], static_cast<std::uint32_t>(s),
                                  static_cast<std::uint32_t>(b), e, e + 1});
            } else {
                pieces.back().end = e + 1;
            }
        }
    }
    std::vector<std::uint32_t>().swap(level_of);
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.level < b.level; });
    // A group is one sink's pieces within one level.
    struct Group {
        std::uint32_t sink, first, end;
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> level_group(levels + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0 || pieces[i].sink != pieces[i - 1].sink || pieces[i].level != pieces[i - 1].level) {
            groups.push_back({pieces[i].sink, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
            ++level_group[pieces[i].level + 1];
        } else {
            groups.back().end = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::partial_sum(level_group.begin(), level_group.end(), level_group.begin());
    std::vector<std::uint32_t> block_piece(blocks + 1, 0), block_pieces(pieces.size());
    for (const Piece &p : pieces) {
        ++block_piece[p.block + 1];
    }
    std::partial_sum(block_piece.begin(), block_piece.end(), block_piece.begin());
    {
        std::vector<std::uint32_t> fill(block_piece.begin(), block_piece.end() - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            block_pieces[fill[pieces[i].block]++] = static_cast<std::uint32_t>(i);
        }
    }
    // Piece masses are kept in block order, so that no two threads write
    // one cache line but at their blocks' edges; a group finds its pieces'
    // masses through `slot`.
    std::vector<std::uint32_t> slot(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        slot[block_pieces[k]] = static_cast<std::uint32_t>(k);
    }
    // Each block's first state a lower level leads to, and its first state
    // that stops at the table's maximum.
    std::vector<std::uint32_t> block_cross(blocks + 1), block_maximum(blocks + 1), block_long(blocks + 1);
    for (std::size_t b = 0; b <= blocks; ++b) {
        block_long[b] = static_cast<std::uint32_t>(
            std::lower_bound(long_states.begin(), long_states.end(), block_start[b],
                             [](const LongState &l, std::uint32_t j) { return l.state < j; }) -
            long_states.begin());
        block_cross[b] = static_cast<std::uint32_t>(
            std::lower_bound(cross.begin(), cross.end(), block_start[b]) - cross.begin());
        block_maximum[b] = static_cast<std::uint32_t>(
            std::lower_bound(maximum_states_.begin(), maximum_states_.end(), block_start[b]) -
            maximum_states_.begin());
    }

    // inflow[x * (spins + 1) + s]: what lower levels pass to cross[x] at spin t + s.
    std::vector<BasicSum<P>> inflow(cross.size() * (spins + 1));
    std::vector<BasicSum<P>> spin_stops(spins + 1), spin_live(spins + 1);
    std::vector<P> piece_mass(pieces.size(), P(0));
    std::vector<BlockSums> sums(blocks);
    P *const buffer[2] = {cur_.data(), next_.data()};
    const P weight[2] = {kWin<P>, kLoss<P>};
    const std::uint32_t *edges = in_edge_.data();
    const std::uint32_t *sink_edges = term_edge_.data();

    auto step = [&](std::size_t b, std::size_t s) {
        const P *cur = buffer[s & 1];
        P *next = buffer[(s + 1) & 1];
        BlockSums sum;
        const std::size_t lo = block_start[b], hi = block_start[b + 1];
        // Every state's first two edges, with no branch and no loop: for
        // most states they are all there is.
        for (std::size_t j = lo; j < hi; ++j) {
            const std::uint32_t e0 = two[2 * j], e1 = two[2 * j + 1];
            P m = cur[e0 >> 1] * weight[e0 & 1];
            m += cur[e1 >> 1] * weight[e1 & 1];
            next[j] = m;
        }
        // The rest of the states with more, added on in the same order (the
        // same sum), or with compensation where there are many.
        for (std::size_t k = block_long[b]; k < block_long[b + 1]; ++k) {
            const LongState &state = long_states[k];
            if (state.end - state.first + 2 > kPlainRun) {
                next[state.state] = gather_many_after(cur, two.data() + 2 * static_cast<std::size_t>(state.state),
                                                      edges, state.first, state.end);
            } else {
                P m = next[state.state];
                for (std::uint32_t e = state.first; e < state.end; ++e) {
                    m += cur[edges[e] >> 1] * weight[edges[e] & 1];
                }
                next[state.state] = m;
            }
        }
        for (std::size_t x = block_cross[b]; x < block_cross[b + 1]; ++x) {
            next[cross[x]] += inflow[x * (spins + 1) + s + 1].value();
        }
        for (std::size_t j = lo; j < hi; ++j) {
            P m = kept_mass(next[j], sum.dropped);
            next[j] = m;
            sum.live += m;
            sum.active += m != P(0);
        }
        sum.rounding_units = kLevelGatherRoundings * static_cast<double>(sum.live);
        for (std::size_t k = block_maximum[b]; k < block_maximum[b + 1]; ++k) {
            P m = cur[maximum_states_[k]];
            if (m != P(0)) {
                maximum_mass_[k].add(m);
                sum.stopped += m;
            }
        }
        sums[b] = sum;
        for (std::uint32_t k = block_piece[b]; k < block_piece[b + 1]; ++k) {
            const Piece &p = pieces[block_pieces[k]];
            piece_mass[k] = gather(cur, sink_edges, p.first, p.end);
        }
    };
    auto merge = [&](std::size_t level, std::size_t s) {
        P l = 0, now = 0, gone = 0, later = 0;
        for (std::size_t b = level_block[level]; b < level_block[level + 1]; ++b) {
            l += sums[b].live;
            now += sums[b].stopped;
            gone += sums[b].dropped;
            rounding_units += sums[b].rounding_units;
            state_spins += sums[b].active;
        }
        for (std::size_t g = level_group[level]; g < level_group[level + 1]; ++g) {
            const Group &group = groups[g];
            P m = piece_mass[slot[group.first]];
            if (group.end - group.first > 1) {
                BasicSum<P> parts;
                for (std::uint32_t i = group.first; i < group.end; ++i) {
                    parts.add(piece_mass[slot[i]]);
                }
                m = parts.value();
            }
            if (m == P(0)) {
                continue;
            }
            if (group.sink < nt) {
                terminal_mass[group.sink].add(m);
                later += m;
            } else {
                inflow[(group.sink - nt) * (spins + 1) + s + 1].add(m);
            }
        }
        rounding_units += kGatherRoundings * static_cast<double>(later);
        dropped += static_cast<double>(gone);
        spin_stops[s].add(now);
        spin_stops[s + 1].add(later);
        spin_live[s + 1].add(l);
    };

    const unsigned most = requested_threads_;
    for (std::size_t level = 0; level < levels; ++level) {
        const std::size_t lo = c_.level_start[level], hi = c_.level_start[level + 1];
        // Nothing to step before the level's first mass: at the first spin,
        // or the first that brings some up from below.
        std::size_t first = spins + 1;
        for (std::size_t j = lo; j < hi && first != 0; ++j) {
            first = cur_[j] != P(0) ? 0 : first;
        }
        for (std::size_t x = block_cross[level_block[level]]; x < block_cross[level_block[level + 1]]; ++x) {
            for (std::size_t s = 1; s < first; ++s) {
                if (inflow[x * (spins + 1) + s].value() != P(0)) {
                    first = s;
                    break;
                }
            }
        }
        if (first > spins) {
            // It never holds mass before the target: both buffers' share of it stays 0.
            std::fill(cur_.begin() + static_cast<std::ptrdiff_t>(lo), cur_.begin() + static_cast<std::ptrdiff_t>(hi), P(0));
            std::fill(next_.begin() + static_cast<std::ptrdiff_t>(lo), next_.begin() + static_cast<std::ptrdiff_t>(hi), P(0));
            continue;
        }
        const std::size_t from = first == 0 ? 0 : first - 1;
        if (from > 0) {
            std::fill(buffer[from & 1] + lo, buffer[from & 1] + hi, P(0));
        }
        const std::size_t level_blocks = level_block[level + 1] - level_block[level];
        const auto workers = static_cast<unsigned>(
            (std::max<std::size_t>)(1, (std::min<std::size_t>)({most, (hi - lo) / 16384 + 1, level_blocks})));
        Barrier barrier(workers);
        auto work = [&](unsigned w) {
            const std::size_t b_lo = level_block[level] + level_blocks * w / workers;
            const std::size_t b_hi = level_block[level] + level_blocks * (w + 1) / workers;
            for (std::size_t s = from; s < spins; ++s) {
                for (std::size_t b = b_lo; b < b_hi; ++b) {
                    step(b, s);
                }
                barrier.wait();
                if (w == 0) {
                    merge(level, s);
                }
                barrier.wait();
            }
        };
        run_parallel(workers, work);
    }
    // The masses at the target are in the buffer its parity picks.
    if (spins & 1) {
        cur_.swap(next_);
    }
    std::fill(next_.begin(), next_.end(), P(0));
    const std::int64_t t0 = t;
    for (std::size_t s = 0; s <= spins; ++s) {
        record_stops(t0 + static_cast<std::int64_t>(s), spin_stops[s].value());
        if (s > 0) {
            live_history_.push_back(static_cast<double>(spin_live[s].value()));
        }
    }
    live = spin_live[spins].value();
    t = target;
    return true;
}

}  // namespace velmora::odds
