#pragma once
// Boost.Graph's Boykov-Kolmogorov solver set up as the grid solver's reference, for its tests
// and the segmentation benchmark. Header-only: engine tests and benchmarks do not link the
// test support library, so they include this file by path.

// Boost's graph headers trip this warning inside their own iterators.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

namespace enginefixtures {

using BoostTraits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BoostGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
        boost::property<boost::vertex_color_t, boost::default_color_type,
            boost::property<boost::vertex_distance_t, long,
                boost::property<boost::vertex_predecessor_t, BoostTraits::edge_descriptor>>>>,
    boost::property<boost::edge_capacity_t, double,
        boost::property<boost::edge_residual_capacity_t, double,
            boost::property<boost::edge_reverse_t, BoostTraits::edge_descriptor>>>>;

// A flow graph of `vertices` vertices, built from pairs of opposite edges.
struct BoostFlowGraph {
    explicit BoostFlowGraph(int vertices)
        : graph(vertices)
        , capacity(get(boost::edge_capacity, graph))
        , reverse(get(boost::edge_reverse, graph))
    {
    }

    // The edge u -> v of capacity cuv and its reverse v -> u of capacity cvu.
    void addPair(int u, int v, double cuv, double cvu)
    {
        auto e1 = add_edge(u, v, graph).first;
        auto e2 = add_edge(v, u, graph).first;
        capacity[e1] = cuv;
        capacity[e2] = cvu;
        reverse[e1] = e2;
        reverse[e2] = e1;
    }

    BoostGraph graph;
    boost::property_map<BoostGraph, boost::edge_capacity_t>::type capacity;
    boost::property_map<BoostGraph, boost::edge_reverse_t>::type reverse;
};

} // namespace enginefixtures
