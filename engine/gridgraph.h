#pragma once
// Max-flow/min-cut on a 4-connected grid with double capacities (Boykov-Kolmogorov).
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Runs body(first, last) over [0, count) in chunks of `chunk`, split among at most `threads`
// workers of OpenCV's thread pool (on the calling thread alone for one), and returns when all
// chunks are done. The first exception thrown by any chunk is rethrown here unchanged, after
// the other workers have finished.
void runChunked(int count, int chunk, int threads, const std::function<void(int, int)>& body);

// One node per pixel (or per active pixel, see the second constructor). Terminal capacities:
// a capacity not greater than 0, or not a number, is no edge; when both are positive the node
// keeps their difference toward the larger one (equal ones, infinite included, leave none).
// A neighbour capacity not greater than 0 leaves that directed edge absent.
// After compute_maxflow() a node is on the sink side exactly when it can still reach the sink
// through edges with remaining capacity, which does not depend on the thread count or the
// block size. Allocation failure raises std::bad_alloc.
// The setters touch only the node they are given, so distinct nodes may be set from
// different threads (for instance inside forRows).
class GridGraph {
public:
    enum Segment { SOURCE = 0, SINK = 1 };

    // Every pixel of a width x height grid is a node. blockSize (at least 1) is the number of
    // rows handed to one thread at a time while the graph is built.
    GridGraph(int width, int height, int threadCount, int blockSize);
    // Only some pixels of `labels` (CV_8UC1) are nodes: those whose value v has nodeValues[v]
    // set (256 entries), or, without a table, those not zero. An edge to a pixel left out does
    // not exist.
    GridGraph(const cv::Mat& labels, int threadCount, int blockSize, const bool* nodeValues = nullptr);

    GridGraph(const GridGraph&) = delete;
    GridGraph& operator=(const GridGraph&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int nodeCount() const { return nodeCount_; }
    int threadCount() const { return threads_; }
    int blockSize() const { return blockSize_; }

    // Node of pixel (x, y), or -1 for a pixel left out. Nodes are numbered row by row, left to
    // right, so a loop over the rows may count them from rowFirstNode instead.
    int node_id(int x, int y) const;
    int rowFirstNode(int y) const { return xs_ ? rowStart_[y] : y * width_; }
    int nodeColumn(int node) const { return xs_ ? xs_[node] : node % width_; }

    void set_terminal_cap(int node, double sourceCap, double sinkCap);
    // Capacity of the directed edge from `node` to its neighbour at offset (dx, dy), one of
    // (1, 0), (-1, 0), (0, 1), (0, -1). Ignored when that neighbour is not a node; +inf is
    // kept as the largest finite double, so that a saturated path never leaves inf - inf.
    void set_neighbor_cap(int node, int dx, int dy, double cap);

    // The augmenting search runs on the calling thread: one search order, so the same residual
    // graph whatever the thread count and block size.
    void compute_maxflow();
    // Flow routed by compute_maxflow (amounts cancelled by the terminal rule not included).
    double flow() const { return flow_; }

    int get_segment(int node) const
    {
        const Node& n = nodes_[node];
        return n.parent != FREE && n.sink ? SINK : SOURCE;
    }

    // Runs body(firstRow, lastRow) over the grid's rows on the graph's threads.
    void forRows(const std::function<void(int, int)>& body) const;

private:
    // Directions: 0 right, 1 left, 2 down, 3 up; the reverse of d is d ^ 1.
    enum : int8_t { FREE = -1, TERMINAL = 4, ORPHAN = 5 };

    struct Node {
        double rcap[4]; // residual capacity of the edge toward each neighbour
        double tr;      // residual terminal capacity: > 0 to the source, < 0 to the sink
        int nbr[4];     // neighbour node, -1 when absent
        int next;       // active queue link, -1 when not queued
        int ts;
        int dist;
        int8_t parent;  // direction toward the parent, FREE, TERMINAL or ORPHAN
        uint8_t sink;
    };

    void checkSetup(int width, int height, int threadCount, int blockSize);
    static void initNode(Node& n, int right, int left, int down, int up);
    void setActive(int i);
    int nextActive();
    void augment(int from, int dir);
    template <bool Sink>
    void growTree(int i, int& meetFrom, int& meetDir);
    template <bool Sink>
    void processOrphan(int i);

    int width_ = 0;
    int height_ = 0;
    int threads_ = 1;
    int blockSize_ = 1;
    // Left uninitialised by the allocation and filled by the threads that build the graph.
    std::unique_ptr<Node[]> nodes_;
    int nodeCount_ = 0;
    // Only for a graph of active pixels: first node of each row, column of each node.
    std::vector<int> rowStart_;
    std::unique_ptr<int[]> xs_;
    double flow_ = 0;

    int queueFirst_[2] = { -1, -1 };
    int queueLast_[2] = { -1, -1 };
    std::vector<int> orphans_;
    int time_ = 0;
};
