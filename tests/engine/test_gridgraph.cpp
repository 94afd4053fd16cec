/*
 * Checks a parallel grid max-flow solver, GridGraph, against a reference cut computed with Boost's
 * Boykov–Kolmogorov solver. Each random grid is built twice: once as a Boost graph, after ruled()
 * has turned every terminal pair into non-negative finite capacities, and once through GridGraph's
 * setters. The flow value and the side of every node must then agree for several thread counts and
 * block sizes. Further tests cover graphs over a mask of active pixels, a table of two-node cases
 * that fixes the terminal and edge rules, constructor rejection, allocation failure under an
 * address-space limit, and the chunked runner runChunked.
 */
#include "gridgraph.h"

#include "../support/boostmaxflow.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// inf and nan are used as terminal capacities, both in random grids and in the rule table.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Capacities of one test grid; edge[d] is the directed edge toward neighbour d
// (0 right, 1 left, 2 down, 3 up).
struct Grid {
    // Node i of the grid is pixel (i % w, i / w), so all vectors hold w * h entries.
    int w = 0, h = 0;
    std::vector<double> source, sink;
    std::vector<std::array<double, 4>> edge;
};

// Indexed by the same direction d as Grid::edge, so edge[i][d] leads to pixel (x + dxs[d], y +
// dys[d]).
const int dxs[4] = { 1, -1, 0, 0 };
const int dys[4] = { 0, 0, 1, -1 };

bool inside(const Grid& g, int x, int y)
{
    return x >= 0 && y >= 0 && x < g.w && y < g.h;
}

// Integer capacities keep every sum exact, so the cut has no rounding ties. Terminal values
// include the special ones: negative, NaN, +inf, and equal pairs.
Grid randomGrid(int w, int h, unsigned seed)
{
    // A fixed seed per case keeps every failing grid reproducible.
    std::mt19937 rng(seed);
    auto uniform = [&](int n) { return static_cast<int>(rng() % n); };
    const double specials[] = { -3, 0, nan, inf };
    auto terminal = [&]() -> double {
        // k is 0..9, so four draws in ten give one of the special values and the rest give an
        // integer 1..20.
        const int k = uniform(10);
        return k < 4 ? specials[k] : 1 + uniform(20);
    };
    Grid g;
    g.w = w;
    g.h = h;
    g.source.resize(w * h);
    g.sink.resize(w * h);
    g.edge.resize(w * h);
    for (int i = 0; i < w * h; ++i) {
        g.source[i] = terminal();
        // One sink in eight copies the source, so equal pairs appear, including NaN/NaN and
        // inf/inf pairs.
        g.sink[i] = uniform(8) == 0 ? g.source[i] : terminal();
        for (int d = 0; d < 4; ++d)
            g.edge[i][d] = uniform(5) == 0 ? 0 : uniform(10);
    }
    return g;
}

// The terminal rule as a pair of non-negative finite capacities for the reference; a large
// finite value stands for +inf (it exceeds any sum of neighbour capacities).
void ruled(double s, double t, double& rs, double& rt)
{
    // NaN > 0 is false, so NaN and negative capacities both become 0; for example s = NaN, t = 3
    // ends as rs = 0, rt = 3.
    s = s > 0 ? s : 0;
    t = t > 0 ? t : 0;
    if (s == t)
        s = t = 0;
    // Edges are at most 9 and a node has at most 4 neighbours, so 1e9 can never be saturated by
    // them.
    const double big = 1e9;
    s = std::isinf(s) ? big : s;
    t = std::isinf(t) ? big : t;
    // Taking the same amount m off both terminal edges lowers every cut by m, so only the
    // difference stays and the reference flow counts only that; for example s = 5, t = 3 gives rs
    // = 2, rt = 0.
    const double m = std::min(s, t);
    rs = s - m;
    rt = t - m;
}

struct Reference {
    double flow = 0;
    std::vector<int> sinkSide; // 1 when the node can still reach the sink
};

// Boost's solver gives a maximum flow; the side of each node is then read off the residual
// graph by the rule itself: sink side exactly when the sink is still reachable.
Reference referenceCut(const Grid& g)
{
    using namespace boost;
    using enginefixtures::BoostGraph;
    const int n = g.w * g.h;
    // Grid nodes are 0..n-1, followed by the source n and the sink n + 1.
    enginefixtures::BoostFlowGraph flowGraph(n + 2);
    BoostGraph& graph = flowGraph.graph;
    const int s = n, t = n + 1;
    auto residual = get(edge_residual_capacity, graph);
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            const int i = y * g.w + x;
            double rs, rt;
            ruled(g.source[i], g.sink[i], rs, rt);
            flowGraph.addPair(s, i, rs, 0);
            flowGraph.addPair(i, t, rt, 0);
            // Each neighbour pair is added once, from its left or upper node, with both directed
            // capacities together.
            if (x + 1 < g.w)
                flowGraph.addPair(i, i + 1, g.edge[i][0], g.edge[i + 1][1]);
            if (y + 1 < g.h)
                flowGraph.addPair(i, i + g.w, g.edge[i][2], g.edge[i + g.w][3]);
        }
    }
    Reference ref;
    ref.flow = boykov_kolmogorov_max_flow(graph, s, t);

    // into[v] lists each node u that still has a residual edge u -> v, so a search from t along
    // into runs backwards and finds the nodes that can reach the sink.
    std::vector<std::vector<int>> into(n + 2);
    graph_traits<BoostGraph>::edge_iterator e, end;
    for (std::tie(e, end) = edges(graph); e != end; ++e)
        if (residual[*e] > 0)
            into[target(*e, graph)].push_back(static_cast<int>(source(*e, graph)));
    std::vector<int> reach(n + 2, 0);
    std::deque<int> queue { t };
    reach[t] = 1;
    while (!queue.empty()) {
        const int v = queue.front();
        queue.pop_front();
        for (int u : into[v])
            if (!reach[u]) {
                reach[u] = 1;
                queue.push_back(u);
            }
    }
    // Drops the source and sink entries, leaving one flag per grid node.
    ref.sinkSide.assign(reach.begin(), reach.begin() + n);
    return ref;
}

// Fills GridGraph with the grid's capacities, one row range [y0, y1) per callback; neighbour
// capacities are only set toward pixels inside the grid.
void build(GridGraph& graph, const Grid& g)
{
    graph.forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < g.w; ++x) {
                const int i = y * g.w + x;
                const int node = graph.node_id(x, y);
                graph.set_terminal_cap(node, g.source[i], g.sink[i]);
                for (int d = 0; d < 4; ++d)
                    if (inside(g, x + dxs[d], y + dys[d]))
                        graph.set_neighbor_cap(node, dxs[d], dys[d], g.edge[i][d]);
            }
        }
    });
}

struct GridCase {
    int w, h;
    unsigned seed;
};

class GridGraphCut : public ::testing::TestWithParam<GridCase> {};

// Block sizes include 1, 3 and the larger side divided by the thread count; for 200x200 with 8
// threads that last one is 25.
TEST_P(GridGraphCut, MatchesReferenceForEveryThreadCountAndBlockSize)
{
    const GridCase c = GetParam();
    const Grid g = randomGrid(c.w, c.h, c.seed);
    const Reference ref = referenceCut(g);
    for (int threads : { 1, 2, 8 }) {
        for (int block : { 1, 3, std::max(1, std::max(c.w, c.h) / threads) }) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", block " + std::to_string(block));
            GridGraph graph(c.w, c.h, threads, block);
            build(graph, g);
            graph.compute_maxflow();
            // Capacities are integers, so the two flows can be compared exactly.
            EXPECT_EQ(graph.flow(), ref.flow);
            // Only the count and the first differing node are reported, to keep a failure on a
            // 200x200 grid readable.
            int mismatches = 0, firstBad = -1;
            for (int i = 0; i < c.w * c.h; ++i) {
                const int expected = ref.sinkSide[i] ? GridGraph::SINK : GridGraph::SOURCE;
                if (graph.get_segment(graph.node_id(i % c.w, i / c.w)) != expected && mismatches++ == 0)
                    firstBad = i;
            }
            EXPECT_EQ(mismatches, 0) << "first differing node " << firstBad;
        }
    }
}

// Cases range from single nodes and single rows or columns through odd sizes to three 200x200
// grids.
INSTANTIATE_TEST_SUITE_P(Grids, GridGraphCut,
                         ::testing::Values(GridCase { 1, 1, 1 }, GridCase { 1, 1, 2 }, GridCase { 9, 1, 3 },
                                           GridCase { 1, 9, 4 }, GridCase { 3, 5, 5 }, GridCase { 7, 7, 6 },
                                           GridCase { 13, 11, 7 }, GridCase { 31, 17, 8 },
                                           GridCase { 200, 200, 9 }, GridCase { 200, 200, 10 },
                                           GridCase { 200, 200, 11 }));

// A graph of active pixels only must cut like the full grid in which the pixels left out
// have no edges.
TEST(GridGraph, ActivePixelsCutLikeTheFullGrid)
{
    Grid g = randomGrid(40, 30, 21);
    cv::Mat active(g.h, g.w, CV_8UC1);
    cv::RNG rng(5);
    rng.fill(active, cv::RNG::UNIFORM, 0, 4);
    // fill draws 0..3, so about three pixels in four become active.
    active = active != 0;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const int i = y * g.w + x;
            for (int d = 0; d < 4; ++d) {
                const int nx = x + dxs[d], ny = y + dys[d];
                // Edges out of an inactive pixel and edges from an active pixel into an inactive
                // neighbour are removed, so inactive pixels stay isolated in the reference.
                if (!active.at<uchar>(y, x) || (inside(g, nx, ny) && !active.at<uchar>(ny, nx)))
                    g.edge[i][d] = 0;
            }
            // With no terminal edges either, an isolated pixel cannot reach the sink and stays on
            // the source side of the reference.
            if (!active.at<uchar>(y, x))
                g.source[i] = g.sink[i] = 0;
        }
    const Reference ref = referenceCut(g);
    for (int threads : { 1, 8 }) {
        GridGraph graph(active, threads, 2);
        int expectedNodes = 0;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const int node = graph.node_id(x, y);
                // node_id must be negative exactly at the inactive pixels.
                ASSERT_EQ(node >= 0, active.at<uchar>(y, x) != 0);
                if (node < 0)
                    continue;
                ++expectedNodes;
                const int i = y * g.w + x;
                graph.set_terminal_cap(node, g.source[i], g.sink[i]);
                for (int d = 0; d < 4; ++d)
                    if (inside(g, x + dxs[d], y + dys[d]))
                        graph.set_neighbor_cap(node, dxs[d], dys[d], g.edge[i][d]);
            }
        EXPECT_EQ(graph.nodeCount(), expectedNodes);
        graph.compute_maxflow();
        EXPECT_EQ(graph.flow(), ref.flow);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                if (graph.node_id(x, y) >= 0) {
                    ASSERT_EQ(graph.get_segment(graph.node_id(x, y)) == GridGraph::SINK,
                              ref.sinkSide[y * g.w + x] != 0)
                        << "pixel " << x << "," << y;
                }
            }
    }
}

// A 2x1 grid with its expected sides and total flow.
struct TerminalCase {
    const char* name;
    double sourceA, sinkA; // node A = (0, 0)
    double sourceB, sinkB; // node B = (1, 0)
    double ab, ba;         // edges A -> B and B -> A
    int segA, segB;
    double flow;
};

TEST(GridGraph, TerminalAndEdgeRules)
{
    const int S = GridGraph::SOURCE, T = GridGraph::SINK;
    // As a worked case, "both positive keep the difference" leaves A with source 2 and B with sink
    // 4, so the flow is 2. A -> B and B -> sink still have residual capacity, so both nodes reach
    // the sink and lie on the sink side.
    const TerminalCase cases[] = {
        { "negative source is no edge, not a sink edge", -5, 0, 0, 0, 0, 0, S, S, 0 },
        { "NaN source is no edge", nan, 3, 0, 0, 0, 0, T, S, 0 },
        { "NaN sink is no edge", 3, nan, 0, 0, 0, 0, S, S, 0 },
        { "+inf sink is a capacity", 3, inf, 0, 0, 0, 0, T, S, 0 },
        { "+inf source beats a finite sink", inf, 4, 0, 0, 0, 0, S, S, 0 },
        { "equal infinite capacities leave no edge", inf, inf, 0, 1, 2, 2, T, T, 0 },
        { "equal finite capacities leave no edge", 5, 5, 0, 1, 2, 2, T, T, 0 },
        { "both positive keep the difference", 5, 3, 0, 4, 10, 0, T, T, 2 },
        { "zero edge is absent", 5, 0, 0, 5, 0, 3, S, T, 0 },
        { "edges are directed", 5, 0, 0, 5, 3, 0, S, T, 3 },
        { "saturated path: smallest sink side", 2, 0, 0, 2, 2, 0, S, S, 2 },
        { "node on no terminal is source side", 0, 0, 0, 0, 1, 1, S, S, 0 },
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With a 2x1 grid, node 0 is A and node 1 is B.
        GridGraph g(2, 1, 1, 1);
        g.set_terminal_cap(0, c.sourceA, c.sinkA);
        g.set_terminal_cap(1, c.sourceB, c.sinkB);
        g.set_neighbor_cap(0, 1, 0, c.ab);
        g.set_neighbor_cap(1, -1, 0, c.ba);
        g.compute_maxflow();
        EXPECT_EQ(g.get_segment(0), c.segA);
        EXPECT_EQ(g.get_segment(1), c.segB);
        EXPECT_EQ(g.flow(), c.flow);
    }
}

TEST(GridGraph, RejectsBadSetupAndOversizedGrids)
{
    // A zero block, then zero threads, then a zero width are each rejected.
    EXPECT_THROW(GridGraph(4, 4, 8, 0), cv::Exception);
    EXPECT_THROW(GridGraph(4, 4, 0, 1), cv::Exception);
    EXPECT_THROW(GridGraph(0, 4, 1, 1), cv::Exception);
    // More nodes than an int can address.
    EXPECT_THROW(GridGraph(70000, 70000, 1, 1), std::bad_alloc);
}

// Memory that cannot be allocated is reported as std::bad_alloc, also from the building threads.
TEST(GridGraph, AllocationFailureRaisesBadAlloc)
{
#if defined(__SANITIZE_ADDRESS__)
    // The skip returns, so the limit is never changed under the sanitizer.
    GTEST_SKIP() << "the address sanitizer needs more address space than this test allows";
#endif
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = 8ull << 30; // 8 GB of address space; the grid below needs about 29 GB
    // A soft limit that is already lower is kept, so the test never raises it.
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < tight.rlim_cur)
        tight.rlim_cur = old.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool badAlloc = false;
    try {
        // Two threads with block 100 let allocation fail inside the building threads as well.
        GridGraph g(20000, 20000, 2, 100);
    } catch (const std::bad_alloc&) {
        badAlloc = true;
    }
    // The old limit is restored before the expectation, so later tests run unconstrained.
    setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(badAlloc);
}

TEST(RunChunked, CoversEveryIndexOnceAndRethrowsAfterJoin)
{
    for (int threads : { 1, 2, 8 }) {
        std::vector<int> hits(1000, 0);
        // 1000 indices in chunks of 7 give a last, short chunk of 6.
        runChunked(1000, 7, threads, [&](int a, int b) {
            for (int i = a; i < b; ++i)
                ++hits[i];
        });
        // Every index must be visited exactly once, with no gaps or overlap between chunks.
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000) << threads << " threads";

        // Chunks of size 1 make a == 40 a single failing chunk; its std::bad_alloc must reach the
        // caller unchanged.
        EXPECT_THROW(runChunked(64, 1, threads,
                                [](int a, int) {
                                    if (a == 40)
                                        throw std::bad_alloc();
                                }),
                     std::bad_alloc)
            << threads << " threads";
        // Here 22 of the 64 chunks throw, yet the caller must still receive a std::runtime_error.
        EXPECT_THROW(runChunked(64, 1, threads,
                                [](int a, int) {
                                    if (a % 3 == 0)
                                        throw std::runtime_error("chunk failed");
                                }),
                     std::runtime_error)
            << threads << " threads";
    }
}

} // namespace
