// Boykov-Kolmogorov max-flow ("An experimental comparison of min-cut/max-flow algorithms for
// energy minimization in vision", 2004) on a 4-connected grid: search trees grown from both
// terminals, augmentation along the path where they meet, adoption of orphans. The flow runs
// on one thread, so the residual graph and the cut are the same whatever the thread count.
#include "gridgraph.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

void runChunked(int count, int chunk, int threads, const std::function<void(int, int)>& body)
{
    if (count <= 0)
        return;
    chunk = std::max(1, chunk);
    const int chunks = count / chunk + (count % chunk != 0);
    threads = std::max(1, std::min(threads, chunks));
    if (threads == 1) {
        for (int first = 0; first < count; first += chunk)
            body(first, std::min(count, first + chunk));
        return;
    }

    // The chunks run on OpenCV's worker pool: the library's own parallel calls just before
    // leave those workers spinning, and a second set of threads would compete with them. Each
    // chunk's exception is kept and rethrown here as it was (OpenCV would wrap it).
    std::atomic<bool> failed { false };
    std::exception_ptr error;
    std::mutex errorMutex;
    cv::parallel_for_(
        cv::Range(0, chunks),
        [&](const cv::Range& r) {
            for (int c = r.start; c < r.end && !failed.load(std::memory_order_relaxed); ++c) {
                try {
                    const int first = c * chunk;
                    body(first, std::min(count, first + chunk));
                } catch (...) {
                    std::lock_guard<std::mutex> lock(errorMutex);
                    if (!error)
                        error = std::current_exception();
                    failed = true;
                }
            }
        },
        threads);
    if (error)
        std::rethrow_exception(error);
}

void GridGraph::checkSetup(int width, int height, int threadCount, int blockSize)
{
    if (width < 1 || height < 1)
        cv::error(cv::Error::StsBadArg, "grid must have at least one row and one column", "GridGraph", "gridgraph",
                  __LINE__);
    if (threadCount < 1 || blockSize < 1)
        cv::error(cv::Error::StsBadArg, "thread count and block size must be at least 1", "GridGraph", "gridgraph",
                  __LINE__);
    // Node indices are ints; a larger grid could not be addressed, let alone allocated.
    if (static_cast<long long>(width) * height >= INT_MAX)
        throw std::bad_alloc();
    width_ = width;
    height_ = height;
    threads_ = threadCount;
    blockSize_ = blockSize;
}

// A free node without edges; right, left, down and up are its neighbours (-1 for none).
void GridGraph::initNode(Node& n, int right, int left, int down, int up)
{
    std::fill(n.rcap, n.rcap + 4, 0.0);
    n.tr = 0;
    n.nbr[0] = right;
    n.nbr[1] = left;
    n.nbr[2] = down;
    n.nbr[3] = up;
    n.next = -1;
    n.ts = 0;
    n.dist = 0;
    n.parent = FREE;
    n.sink = 0;
}

GridGraph::GridGraph(int width, int height, int threadCount, int blockSize)
{
    checkSetup(width, height, threadCount, blockSize);
    nodes_.reset(new Node[static_cast<size_t>(width) * height]);
    nodeCount_ = width * height;
    forRows([this](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < width_; ++x) {
                const int i = y * width_ + x;
                initNode(nodes_[i], x + 1 < width_ ? i + 1 : -1, x > 0 ? i - 1 : -1,
                         y + 1 < height_ ? i + width_ : -1, y > 0 ? i - width_ : -1);
            }
        }
    });
}

GridGraph::GridGraph(const cv::Mat& labels, int threadCount, int blockSize, const bool* nodeValues)
{
    if (labels.type() != CV_8UC1)
        cv::error(cv::Error::StsBadArg, "node pixels must be given as CV_8UC1", "GridGraph", "gridgraph", __LINE__);
    checkSetup(labels.cols, labels.rows, threadCount, blockSize);
    bool isNode[256];
    for (int v = 0; v < 256; ++v)
        isNode[v] = nodeValues ? nodeValues[v] : v != 0;

    // Calls found(x) for each node pixel of row y, left to right; runs of eight equal bytes
    // that are not nodes (the common case) are skipped at once.
    auto scanRow = [&](int y, auto&& found) {
        const uchar* a = labels.ptr<uchar>(y);
        int x = 0;
        for (; x + 8 <= width_; x += 8) {
            uint64_t word;
            std::memcpy(&word, a + x, 8);
            if (!isNode[a[x]] && word == 0x0101010101010101ull * a[x])
                continue;
            for (int k = x; k < x + 8; ++k)
                if (isNode[a[k]])
                    found(k);
        }
        for (; x < width_; ++x)
            if (isNode[a[x]])
                found(x);
    };

    rowStart_.assign(height_ + 1, 0);
    forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            int n = 0;
            scanRow(y, [&n](int) { ++n; });
            rowStart_[y + 1] = n;
        }
    });
    for (int y = 0; y < height_; ++y)
        rowStart_[y + 1] += rowStart_[y];
    nodeCount_ = rowStart_[height_];

    // No pixel-sized index: each row's nodes are numbered left to right and keep their column,
    // so neighbours are found by merging the column lists of adjacent rows.
    xs_.reset(new int[std::max(nodeCount_, 1)]);
    nodes_.reset(new Node[std::max(nodeCount_, 1)]);
    forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            int* xs = &xs_[rowStart_[y]];
            scanRow(y, [&xs](int x) { *xs++ = x; });
        }
    });
    forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int first = rowStart_[y], last = rowStart_[y + 1];
            int up = y > 0 ? rowStart_[y - 1] : 0, upEnd = y > 0 ? first : 0;
            int down = y + 1 < height_ ? last : 0, downEnd = y + 1 < height_ ? rowStart_[y + 2] : 0;
            for (int i = first; i < last; ++i) {
                const int x = xs_[i];
                while (down < downEnd && xs_[down] < x)
                    ++down;
                while (up < upEnd && xs_[up] < x)
                    ++up;
                initNode(nodes_[i], i + 1 < last && xs_[i + 1] == x + 1 ? i + 1 : -1,
                         i > first && xs_[i - 1] == x - 1 ? i - 1 : -1,
                         down < downEnd && xs_[down] == x ? down : -1, up < upEnd && xs_[up] == x ? up : -1);
            }
        }
    });
}

int GridGraph::node_id(int x, int y) const
{
    if (!xs_)
        return y * width_ + x;
    const int* first = &xs_[0] + rowStart_[y];
    const int* last = &xs_[0] + rowStart_[y + 1];
    const int* p = std::lower_bound(first, last, x);
    return p != last && *p == x ? static_cast<int>(p - &xs_[0]) : -1;
}

void GridGraph::forRows(const std::function<void(int, int)>& body) const
{
    runChunked(height_, blockSize_, threads_, body);
}

void GridGraph::set_terminal_cap(int node, double sourceCap, double sinkCap)
{
    // Written so that NaN fails every comparison and counts as no edge.
    const double s = sourceCap > 0 ? sourceCap : 0;
    const double t = sinkCap > 0 ? sinkCap : 0;
    nodes_[node].tr = s == t ? 0 : s - t;
}

void GridGraph::set_neighbor_cap(int node, int dx, int dy, double cap)
{
    int dir;
    if (dy == 0 && dx == 1)
        dir = 0;
    else if (dy == 0 && dx == -1)
        dir = 1;
    else if (dx == 0 && dy == 1)
        dir = 2;
    else if (dx == 0 && dy == -1)
        dir = 3;
    else
        cv::error(cv::Error::StsBadArg, "neighbour offset must be one of (1,0), (-1,0), (0,1), (0,-1)",
                  "set_neighbor_cap", "gridgraph", __LINE__);
    Node& n = nodes_[node];
    if (n.nbr[dir] < 0)
        return;
    // An infinite edge would make the bottleneck infinite and inf - inf a NaN; the largest
    // finite value cuts the same way against any finite cut.
    n.rcap[dir] = cap > 0 ? std::min(cap, DBL_MAX) : 0;
}

void GridGraph::setActive(int i)
{
    Node& n = nodes_[i];
    if (n.next >= 0)
        return;
    if (queueLast_[1] >= 0)
        nodes_[queueLast_[1]].next = i;
    else
        queueFirst_[1] = i;
    queueLast_[1] = i;
    n.next = i; // the last node of a queue points to itself
}

int GridGraph::nextActive()
{
    for (;;) {
        int i = queueFirst_[0];
        if (i < 0) {
            queueFirst_[0] = i = queueFirst_[1];
            queueLast_[0] = queueLast_[1];
            queueFirst_[1] = queueLast_[1] = -1;
            if (i < 0)
                return -1;
        }
        Node& n = nodes_[i];
        if (n.next == i)
            queueFirst_[0] = queueLast_[0] = -1;
        else
            queueFirst_[0] = n.next;
        n.next = -1;
        if (n.parent != FREE)
            return i;
    }
}

void GridGraph::augment(int from, int dir)
{
    const int to = nodes_[from].nbr[dir];
    double b = nodes_[from].rcap[dir];
    for (int i = from;;) {
        const Node& n = nodes_[i];
        if (n.parent == TERMINAL) {
            b = std::min(b, n.tr);
            break;
        }
        const int p = n.nbr[n.parent];
        b = std::min(b, nodes_[p].rcap[n.parent ^ 1]);
        i = p;
    }
    for (int i = to;;) {
        const Node& n = nodes_[i];
        if (n.parent == TERMINAL) {
            b = std::min(b, -n.tr);
            break;
        }
        b = std::min(b, n.rcap[n.parent]);
        i = n.nbr[n.parent];
    }

    nodes_[from].rcap[dir] -= b;
    nodes_[to].rcap[dir ^ 1] += b;
    auto orphan = [this](int i) {
        nodes_[i].parent = ORPHAN;
        orphans_.push_back(i);
    };
    for (int i = from;;) {
        Node& n = nodes_[i];
        if (n.parent == TERMINAL) {
            n.tr -= b;
            if (n.tr == 0)
                orphan(i);
            break;
        }
        const int d = n.parent;
        const int p = n.nbr[d];
        n.rcap[d] += b;
        nodes_[p].rcap[d ^ 1] -= b;
        if (nodes_[p].rcap[d ^ 1] == 0)
            orphan(i);
        i = p;
    }
    for (int i = to;;) {
        Node& n = nodes_[i];
        if (n.parent == TERMINAL) {
            n.tr += b;
            if (n.tr == 0)
                orphan(i);
            break;
        }
        const int d = n.parent;
        const int p = n.nbr[d];
        n.rcap[d] -= b;
        nodes_[p].rcap[d ^ 1] += b;
        if (n.rcap[d] == 0)
            orphan(i);
        i = p;
    }
    flow_ += b;
}

// Grows the tree of active node i by one layer. At the first edge into the other tree it
// stops and gives that edge, oriented from the source side to the sink side.
template <bool Sink>
inline void GridGraph::growTree(int i, int& meetFrom, int& meetDir)
{
    Node& ni = nodes_[i];
    for (int d = 0; d < 4; ++d) {
        const int j = ni.nbr[d];
        // The source tree grows along edges out of i, the sink tree along edges into it.
        if (Sink ? j < 0 || !(nodes_[j].rcap[d ^ 1] > 0) : !(ni.rcap[d] > 0))
            continue;
        Node& nj = nodes_[j];
        if (nj.parent == FREE) {
            nj.sink = Sink;
            nj.parent = static_cast<int8_t>(d ^ 1);
            nj.ts = ni.ts;
            nj.dist = ni.dist + 1;
            setActive(j);
        } else if ((nj.sink != 0) != Sink) {
            meetFrom = Sink ? j : i;
            meetDir = Sink ? d ^ 1 : d;
            return;
        } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
            nj.parent = static_cast<int8_t>(d ^ 1);
            nj.ts = ni.ts;
            nj.dist = ni.dist + 1;
        }
    }
}

// Adoption for an orphan of either tree. The edge that ties a node to its parent p carries
// flow toward the sink: p -> node in the source tree, node -> p in the sink tree.
template <bool Sink>
void GridGraph::processOrphan(int i)
{
    Node& n = nodes_[i];
    // Residual capacity of the tree edge that would join i to neighbour nj in direction d.
    auto treeCap = [&n](const Node& nj, int d) { return Sink ? n.rcap[d] : nj.rcap[d ^ 1]; };
    int bestDir = -1;
    int bestDist = INT_MAX;
    for (int d = 0; d < 4; ++d) {
        const int j = n.nbr[d];
        if (j < 0)
            continue;
        const Node& nj = nodes_[j];
        if (!(treeCap(nj, d) > 0) || (nj.sink != 0) != Sink || nj.parent == FREE)
            continue;
        // Does j still lead to its terminal? Walk up its tree until a node checked in this step.
        int dist = 0;
        for (int k = j;;) {
            Node& nk = nodes_[k];
            if (nk.ts == time_) {
                dist += nk.dist;
                break;
            }
            ++dist;
            if (nk.parent == TERMINAL) {
                nk.ts = time_;
                nk.dist = 1;
                break;
            }
            if (nk.parent == ORPHAN) {
                dist = INT_MAX;
                break;
            }
            k = nk.nbr[nk.parent];
        }
        if (dist == INT_MAX)
            continue;
        if (dist < bestDist) {
            bestDir = d;
            bestDist = dist;
        }
        for (int k = j; nodes_[k].ts != time_; k = nodes_[k].nbr[nodes_[k].parent]) {
            nodes_[k].ts = time_;
            nodes_[k].dist = dist--;
        }
    }

    if (bestDir >= 0) {
        n.parent = static_cast<int8_t>(bestDir);
        n.ts = time_;
        n.dist = bestDist + 1;
        return;
    }
    for (int d = 0; d < 4; ++d) {
        const int j = n.nbr[d];
        if (j < 0)
            continue;
        Node& nj = nodes_[j];
        if ((nj.sink != 0) != Sink || nj.parent == FREE)
            continue;
        if (treeCap(nj, d) > 0)
            setActive(j);
        if (nj.parent != TERMINAL && nj.parent != ORPHAN && nj.nbr[nj.parent] == i) {
            nj.parent = ORPHAN;
            orphans_.push_back(j);
        }
    }
    n.parent = FREE;
}

void GridGraph::compute_maxflow()
{
    queueFirst_[0] = queueFirst_[1] = queueLast_[0] = queueLast_[1] = -1;
    orphans_.clear();
    time_ = 0;
    for (int i = 0; i < nodeCount_; ++i) {
        Node& n = nodes_[i];
        n.next = -1;
        n.ts = 0;
        if (n.tr != 0) {
            n.parent = TERMINAL;
            n.sink = n.tr < 0;
            n.dist = 1;
            setActive(i);
        } else {
            n.parent = FREE;
            n.dist = 0;
        }
    }

    int current = -1;
    for (;;) {
        int i = current;
        if (i >= 0) {
            nodes_[i].next = -1;
            if (nodes_[i].parent == FREE)
                i = -1;
        }
        if (i < 0) {
            i = nextActive();
            if (i < 0)
                break;
        }

        Node& ni = nodes_[i];
        int meetFrom = -1, meetDir = -1;
        if (ni.sink)
            growTree<true>(i, meetFrom, meetDir);
        else
            growTree<false>(i, meetFrom, meetDir);

        ++time_;
        if (meetFrom < 0) {
            current = -1;
            continue;
        }
        // Keep i as the current node: it may have more edges into the other tree.
        ni.next = i;
        current = i;
        augment(meetFrom, meetDir);
        for (size_t k = 0; k < orphans_.size(); ++k) {
            const int o = orphans_[k];
            if (nodes_[o].sink)
                processOrphan<true>(o);
            else
                processOrphan<false>(o);
        }
        orphans_.clear();
    }
}
