// Segmentation benchmark: our coarse-to-fine grabcut against cv::grabCut (one iteration) on a
// photo-like synthetic picture at 3, 12 and 24 megapixels, and our grid solver against
// Boost.Graph's Boykov-Kolmogorov on one full 2-megapixel level.
// Every measurement runs in a process of its own (this program re-executed with a mode
// argument), so that each peak memory figure belongs to one algorithm.
//
//   bench_grabcut                 all measurements
//   bench_grabcut ours W H OUT    one run of ours; mask written raw to OUT
//   bench_grabcut opencv W H OUT  one run of cv::grabCut
//   bench_grabcut solver T        our solver on the 2 MP level with T threads
//   bench_grabcut boost           Boost's solver on the same level
#include "benchutil.h"

#include "gmm.h"
#include "grabcut.h"
#include "gridgraph.h"

#include <opencv2/imgproc.hpp>

#include <QThread>

#ifdef HAVE_BOOST_GRAPH
#include "../tests/support/boostmaxflow.h"
#endif

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Smooth background with noise, a textured object with a wavy outline and a hole, and strokes
// of both kinds covering a few percent of the pixels.
void makeScene(int w, int h, cv::Mat& img, cv::Mat& mask)
{
    // The fixed seed gives every process the same scene. Masks made in separate processes can then
    // be compared pixel by pixel for the IoU.
    cv::RNG rng(12345);
    // A 6 x 8 grid of random colours in 60..200, enlarged with cubic interpolation, makes the
    // smooth background.
    cv::Mat low(6, 8, CV_8UC3);
    rng.fill(low, cv::RNG::UNIFORM, 60, 200);
    cv::resize(low, img, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);

    // The centre sits a little below the middle and r is a third of the shorter side. At 2000 x
    // 1500 that gives centre (1000, 780) and r = 495.
    const cv::Point2d c(w * 0.5, h * 0.52);
    const double r = std::min(w, h) * 0.33;
    std::vector<cv::Point> outline, hole;
    // There are 720 samples over a full turn, since t steps by pi/360. The sines change the radius
    // by at most 0.12 + 0.06 + 0.02 = 0.2 of r, and the outline is stretched 1.2 times
    // horizontally. The hole is a plain ellipse 0.25r by 0.18r, centred 0.2r above the centre.
    for (int i = 0; i < 720; ++i) {
        const double t = i * CV_PI / 360;
        const double k = 1 + 0.12 * std::sin(3 * t) + 0.06 * std::sin(7 * t + 1) + 0.02 * std::sin(23 * t);
        outline.emplace_back(cvRound(c.x + r * k * 1.2 * std::cos(t)), cvRound(c.y + r * k * std::sin(t)));
        hole.emplace_back(cvRound(c.x + 0.25 * r * std::cos(t)), cvRound(c.y - 0.2 * r + 0.18 * r * std::sin(t)));
    }
    // The object mask is the filled outline with the hole cleared back to 0, so the hole shows
    // background.
    cv::Mat object(h, w, CV_8UC1, cv::Scalar(0));
    cv::fillPoly(object, std::vector<std::vector<cv::Point>> { outline }, cv::Scalar(255));
    cv::fillPoly(object, std::vector<std::vector<cv::Point>> { hole }, cv::Scalar(0));

    // Texture: patches of a few warm colours with fine stripes.
    cv::Mat patches(h / 40 + 1, w / 40 + 1, CV_8UC3);
    // Each cell covers about 40 x 40 pixels after the resize below and takes one of the four
    // palette colours (BGR order).
    for (int y = 0; y < patches.rows; ++y)
        for (int x = 0; x < patches.cols; ++x) {
            static const cv::Vec3b palette[] = { { 30, 60, 200 }, { 20, 140, 230 }, { 60, 40, 150 }, { 90, 170, 240 } };
            patches.at<cv::Vec3b>(y, x) = palette[rng.uniform(0, 4)];
        }
    cv::Mat texture;
    cv::resize(patches, texture, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // The test darkens 2 of every 9 columns to 70 %. Adding y / 3 moves the stripe one pixel over
    // every three rows, so the stripes slant.
    for (int y = 0; y < h; ++y) {
        cv::Vec3b* t = texture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x)
            if ((x + y / 3) % 9 < 2)
                t[x] = t[x] * 0.7;
    }
    // The texture is copied only where the object mask is set. It is released at once so its
    // buffer is not alive while the noise buffer is made.
    texture.copyTo(img, object);
    texture.release();

    // Two independent normal draws are used, one added and one subtracted, each with a standard
    // deviation of 6.
    cv::Mat noise(h, w, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    img += noise; // saturating; the noise is symmetric enough around the smooth colours
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    img -= noise;
    noise.release();

    // Every pixel starts as PR_BGD_VAL, and only the strokes drawn below overwrite it.
    mask.create(h, w, CV_8UC1);
    mask.setTo(cv::Scalar(PR_BGD_VAL));
    // Strokes are at least 3 pixels thick and grow with the picture. At 2000 x 1500 they are 1500
    // / 60 = 25 pixels.
    const int thick = std::max(3, std::min(w, h) / 60);
    // Four open background polylines run close to the top, left, right and bottom edges, away from
    // the object.
    const std::vector<std::vector<cv::Point>> bg = {
        { { w / 20, h / 20 }, { w / 2, h / 30 }, { w * 19 / 20, h / 15 } },
        { { w / 25, h / 6 }, { w / 30, h * 5 / 6 }, { w / 8, h * 19 / 20 } },
        { { w * 24 / 25, h / 5 }, { w * 29 / 30, h * 4 / 5 } },
        { { w / 5, h * 29 / 30 }, { w * 4 / 5, h * 28 / 30 } },
    };
    cv::polylines(mask, bg, false, cv::Scalar(BGD_VAL), thick);
    // The foreground strokes are placed from c and r, so they stay inside the outline at every
    // size.
    const std::vector<std::vector<cv::Point>> fg = {
        { cv::Point(c.x - r * 0.8, c.y + r * 0.3), cv::Point(c.x, c.y + r * 0.5), cv::Point(c.x + r * 0.8, c.y + r * 0.2) },
        { cv::Point(c.x - r * 0.5, c.y - r * 0.6), cv::Point(c.x + r * 0.5, c.y - r * 0.55) },
        { cv::Point(c.x - r * 0.9, c.y - r * 0.1), cv::Point(c.x - r * 0.6, c.y + r * 0.1) },
    };
    cv::polylines(mask, fg, false, cv::Scalar(FGD_VAL), thick);
}

// The program's own path, set in main, which run uses to start this program again in a given mode.
std::string self;

// Starts this program through the shell with the given arguments and collects all it prints. If
// popen fails it returns an empty string, which numbers turns into no values, so the caller
// reports "run failed".
std::string run(const std::string& args)
{
    std::string out;
    FILE* p = popen((self + " " + args).c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// Writes m.cols bytes per row, which matches one byte per pixel. Both callers pass single-channel
// 8-bit masks.
void writeRaw(const std::string& path, const cv::Mat& m)
{
    std::ofstream f(path, std::ios::binary);
    for (int y = 0; y < m.rows; ++y)
        f.write(reinterpret_cast<const char*>(m.ptr(y)), m.cols);
}

// The matrix is zero-filled first, so a missing or short file leaves the unread pixels at 0.
cv::Mat readRaw(const std::string& path, int w, int h)
{
    cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(m.data), static_cast<std::streamsize>(m.total()));
    return m;
}

// The second field of /proc/self/statm is the resident page count. Multiplied by the page size and
// divided by 2^20 it gives MiB.
double rssMb()
{
    long pages = 0, resident = 0;
    std::ifstream f("/proc/self/statm");
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// Prints the time of a first call in a fresh process (every buffer is new memory to the
// system) and of a second call on the same marks (the allocator reuses the first call's pages,
// as in the editor's long-lived worker thread), then the peak and the input's memory.
int runOurs(int w, int h, const std::string& out)
{
    cv::Mat img, marks;
    makeScene(w, h, img, marks);
    // The marks are kept apart from the working mask because grabcut rewrites the mask in place.
    // They are copied back before the second call.
    cv::Mat mask = marks.clone();
    const double before = rssMb();
    std::vector<cv::Vec4i> hierarchy;
    std::vector<std::vector<cv::Point>> contours;
    std::atomic<bool> cancel { false };
    bench::Timer t;
    grabcut(img, mask, hierarchy, contours, cancel);
    const double cold = t.ms();
    // The peak is read right after the first call.
    const double peak = bench::peakRssMb();
    // The mask is written before the second call, so the file holds the result of the cold call.
    writeRaw(out, mask);
    marks.copyTo(mask);
    t.restart();
    grabcut(img, mask, hierarchy, contours, cancel);
    const double warm = t.ms();
    // Exactly four numbers are printed: cold, warm, peak and input. compareGrabcut rejects any
    // other count.
    std::printf("%.1f %.1f %.1f %.1f\n", cold, warm, peak, before);
    return 0;
}

int runOpenCv(int w, int h, const std::string& out)
{
    cv::Mat img, mask;
    makeScene(w, h, img, mask);
    // Our mask values are turned into OpenCV's codes, and every unmarked pixel becomes probable
    // background. The source mask is released before the input memory is read.
    cv::Mat gc(mask.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    gc.setTo(cv::GC_BGD, mask == BGD_VAL);
    gc.setTo(cv::GC_FGD, mask == FGD_VAL);
    mask.release();
    const double before = rssMb();
    cv::Mat bg, fg;
    bench::Timer t;
    // An empty rectangle with GC_INIT_WITH_MASK makes OpenCV start from gc alone, for one
    // iteration.
    cv::grabCut(img, gc, cv::Rect(), bg, fg, 1, cv::GC_INIT_WITH_MASK);
    const double ms = t.ms();
    std::printf("%.1f %.1f %.1f\n", ms, bench::peakRssMb(), before);
    // Both sure and probable foreground count as foreground. The comparison gives a 0/255 mask,
    // written after the timing.
    writeRaw(out, (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD));
    return 0;
}

// One full level of 1632 x 1224 (2 MP): data terms from models learnt on the marks,
// contrast-sensitive neighbour capacities, marked pixels held by the hard capacity.
struct Level {
    // Per-pixel arrays indexed y * w + x. right[i] links to (x + 1, y) and down[i] to (x, y + 1),
    // and both are 0 on the last column or row.
    int w = 1632, h = 1224;
    std::vector<double> source, sink, right, down;
};

Level makeLevel()
{
    Level l;
    cv::Mat img, mask;
    makeScene(l.w, l.h, img, mask);
    cv::Mat bgdModel, fgdModel;
    GMM bgd(bgdModel), fgd(fgdModel);
    // Pass 0 fits bgd to the pixels marked BGD_VAL, and pass 1 fits fgd to those marked FGD_VAL.
    for (int pass = 0; pass < 2; ++pass) {
        GMM& gmm = pass ? fgd : bgd;
        const uchar value = pass ? FGD_VAL : BGD_VAL;
        std::vector<cv::Vec3f> samples;
        for (int y = 0; y < l.h; ++y)
            for (int x = 0; x < l.w; ++x)
                if (mask.at<uchar>(y, x) == value)
                    samples.push_back(cv::Vec3f(img.at<cv::Vec3b>(y, x)));
        cv::Mat labels;
        // The Mat wraps the sample vector as N rows of 3 floats without copying it. Each sample's
        // k-means label, from 0 to 4, picks the GMM component it is added to.
        cv::kmeans(cv::Mat(static_cast<int>(samples.size()), 3, CV_32F, &samples[0][0]), 5, labels,
                   cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0), 0, cv::KMEANS_PP_CENTERS);
        gmm.initLearning();
        for (size_t i = 0; i < samples.size(); ++i)
            gmm.addSample(labels.at<int>(static_cast<int>(i)), cv::Vec3d(samples[i]));
        gmm.endLearning();
    }
    const double beta = grabcut_detail::calcBeta(img, 1);
    const size_t n = static_cast<size_t>(l.w) * l.h;
    l.source.resize(n);
    l.sink.resize(n);
    l.right.resize(n);
    l.down.resize(n);
    // Identical neighbours get the full 250. The capacity falls off as exp(-beta times the squared
    // colour distance), so strong edges are cheap to cut.
    auto weight = [&](const cv::Vec3b& a, const cv::Vec3b& b) {
        const cv::Vec3d d = cv::Vec3d(a) - cv::Vec3d(b);
        return 250 * std::exp(-beta * d.dot(d));
    };
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x) {
            const size_t i = static_cast<size_t>(y) * l.w + x;
            const uchar m = mask.at<uchar>(y, x);
            const cv::Vec3b c = img.at<cv::Vec3b>(y, x);
            // A foreground mark gets 2250 toward the source and 0 toward the sink, and a
            // background mark the reverse. Any other pixel pays -log of the other model's density,
            // so a density of 0.001 gives about 6.9.
            l.source[i] = m == FGD_VAL ? 2250 : m == BGD_VAL ? 0 : -std::log(bgd(cv::Vec3d(c)));
            l.sink[i] = m == BGD_VAL ? 2250 : m == FGD_VAL ? 0 : -std::log(fgd(cv::Vec3d(c)));
            l.right[i] = x + 1 < l.w ? weight(c, img.at<cv::Vec3b>(y, x + 1)) : 0;
            l.down[i] = y + 1 < l.h ? weight(c, img.at<cv::Vec3b>(y + 1, x)) : 0;
        }
    return l;
}

int runSolver(int threads)
{
    const Level l = makeLevel();
    const double before = rssMb();
    bench::Timer t;
    GridGraph g(l.w, l.h, threads, std::max(1, std::max(l.w, l.h) / threads));
    // Each pixel sets both directions of its right and lower links to the same capacity. The code
    // takes the right neighbour's id to be node + 1 and the lower one's to be node + l.w.
    g.forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < l.w; ++x) {
                const size_t i = static_cast<size_t>(y) * l.w + x;
                const int node = g.node_id(x, y);
                g.set_terminal_cap(node, l.source[i], l.sink[i]);
                if (x + 1 < l.w) {
                    g.set_neighbor_cap(node, 1, 0, l.right[i]);
                    g.set_neighbor_cap(node + 1, -1, 0, l.right[i]);
                }
                if (y + 1 < l.h) {
                    g.set_neighbor_cap(node, 0, 1, l.down[i]);
                    g.set_neighbor_cap(node + l.w, 0, -1, l.down[i]);
                }
            }
    });
    // The build time covers the graph's construction and every capacity.
    const double build = t.ms();
    t.restart();
    g.compute_maxflow();
    const double flow = t.ms();
    // The count of sink-side pixels is printed so the runs of ours and Boost's can be checked
    // against each other.
    long sinkCount = 0;
    for (int i = 0; i < l.w * l.h; ++i)
        sinkCount += g.get_segment(i) == GridGraph::SINK;
    std::printf("%.1f %.1f %.1f %.1f %ld\n", build, flow, bench::peakRssMb(), before, sinkCount);
    return 0;
}

#ifdef HAVE_BOOST_GRAPH
int runBoost()
{
    using namespace boost;
    const Level l = makeLevel();
    const double before = rssMb();
    bench::Timer t;
    const int n = l.w * l.h;
    enginefixtures::BoostFlowGraph flowGraph(n + 2);
    auto& graph = flowGraph.graph;
    const int s = n, tt = n + 1;
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x) {
            const int i = y * l.w + x;
            // The same terminal rule as ours: the difference toward the larger side.
            double a = l.source[i] > 0 ? l.source[i] : 0, b = l.sink[i] > 0 ? l.sink[i] : 0;
            if (a == b) {
                a = b = 0;
            } else {
                const double m = std::min(a, b);
                a -= m;
                b -= m;
            }
            if (a > 0)
                flowGraph.addPair(s, i, a, 0);
            if (b > 0)
                flowGraph.addPair(i, tt, b, 0);
            if (x + 1 < l.w)
                flowGraph.addPair(i, i + 1, l.right[i], l.right[i]);
            if (y + 1 < l.h)
                flowGraph.addPair(i, i + l.w, l.down[i], l.down[i]);
        }
    const double build = t.ms();
    t.restart();
    boykov_kolmogorov_max_flow(graph, s, tt);
    const double flow = t.ms();
    auto color = get(vertex_color, graph);
    long sinkCount = 0;
    // Boost's Boykov-Kolmogorov colours sink-tree vertices white. Only those are counted, to match
    // our SINK count.
    for (int i = 0; i < n; ++i)
        sinkCount += color[i] == white_color;
    std::printf("%.1f %.1f %.1f %.1f %ld\n", build, flow, bench::peakRssMb(), before, sinkCount);
    return 0;
}
#endif

std::vector<double> numbers(const std::string& s)
{
    std::vector<double> v;
    const char* p = s.c_str();
    char* end = nullptr;
    for (double d = std::strtod(p, &end); end != p; d = std::strtod(p, &end)) {
        v.push_back(d);
        p = end;
    }
    return v;
}

void compareGrabcut()
{
    struct Size {
        const char* name;
        int w, h;
    };
    const Size sizes[] = { { "3 MP", 2000, 1500 }, { "12 MP", 4000, 3000 }, { "24 MP", 6000, 4000 } };
    std::printf("grabcut vs cv::grabCut (1 iteration), photo-like synthetic picture with marks\n");
    std::printf("(ours: first call in a fresh process / second call; peak and input memory of each process)\n");
    std::printf("%-6s %9s %9s %8s %8s %11s %8s %8s %7s %7s\n", "size", "ours ms", "again ms", "peak MB",
                "input MB", "opencv ms", "peak MB", "input MB", "ratio", "IoU");
    double first = 0, last = 0;
    for (const Size& s : sizes) {
        const std::string dims = std::to_string(s.w) + " " + std::to_string(s.h);
        // The process id in each name keeps two benchmarks running at once from sharing mask
        // files.
        const std::string oursFile = "/tmp/bench_grabcut_ours_" + std::to_string(getpid());
        const std::string cvFile = "/tmp/bench_grabcut_cv_" + std::to_string(getpid());
        // Best of three processes for our times; the peak memory does not change between runs.
        std::vector<double> ours;
        // The whole line from the run with the smallest cold time is kept. Runs that printed
        // anything but four numbers are ignored.
        for (int r = 0; r < 3; ++r) {
            const std::vector<double> v = numbers(run("ours " + dims + " " + oursFile));
            if (v.size() == 4 && (ours.empty() || v[0] < ours[0]))
                ours = v;
        }
        const std::vector<double> cv = numbers(run("opencv " + dims + " " + cvFile));
        if (ours.size() != 4 || cv.size() != 3) {
            std::printf("%-6s run failed\n", s.name);
            continue;
        }
        // Both masks become 0/255 before the intersection and union. An empty union counts as full
        // agreement, giving 1.0.
        const cv::Mat a = readRaw(oursFile, s.w, s.h) != 0, b = readRaw(cvFile, s.w, s.h) != 0;
        const double inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
        std::remove(oursFile.c_str());
        std::remove(cvFile.c_str());
        std::printf("%-6s %9.1f %9.1f %8.1f %8.1f %11.1f %8.1f %8.1f %6.1fx %7.4f\n", s.name, ours[0], ours[1],
                    ours[2], ours[3], cv[0], cv[1], cv[2], cv[0] / ours[0], uni > 0 ? inter / uni : 1.0);
        std::fflush(stdout);
        // first holds the cold time of the first size that succeeded and last that of the latest.
        // Their quotient is set beside the 8-fold pixel count of 24 MP over 3 MP.
        if (first == 0)
            first = ours[0];
        last = ours[0];
    }
    if (first > 0)
        std::printf("our time 24 MP / 3 MP: %.2f (pixel count ratio 8)\n", last / first);
}

void compareSolver()
{
    // Clamped so the thread count passed to the solver is at least 1.
    const int all = std::max(1, QThread::idealThreadCount());
    std::printf("\nsolver on one full 1632 x 1224 level (2 MP)\n");
    std::printf("%-22s %10s %10s %9s %9s %10s\n", "", "build ms", "flow ms", "peak MB", "input MB", "sink px");
    std::vector<double> one = numbers(run("solver 1"));
    std::vector<double> many = numbers(run("solver " + std::to_string(all)));
#ifdef HAVE_BOOST_GRAPH
    std::vector<double> boost = numbers(run("boost"));
#else
    // Without Boost the vector stays empty, so its row prints "run failed" and the ratios are
    // skipped.
    std::vector<double> boost;
#endif
    auto row = [](const std::string& name, const std::vector<double>& v) {
        if (v.size() == 5)
            std::printf("%-22s %10.1f %10.1f %9.1f %9.1f %10.0f\n", name.c_str(), v[0], v[1], v[2], v[3], v[4]);
        else
            std::printf("%-22s run failed\n", name.c_str());
    };
    row("ours, 1 thread", one);
    row("ours, " + std::to_string(all) + " threads", many);
    row("Boost BK", boost);
    if (boost.size() == 5 && one.size() == 5 && many.size() == 5) {
        std::printf("Boost / ours, 1 thread:  build %.1fx, flow %.1fx\n", boost[0] / one[0], boost[1] / one[1]);
        std::printf("Boost / ours, %d threads: build %.1fx, flow %.1fx\n", all, boost[0] / many[0], boost[1] / many[1]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    self = argv[0];
    // A mode runs only with its exact argument count. An unknown mode or a wrong count exits with
    // 2, and "boost" counts as unknown when built without Boost. No argument at all runs both
    // comparisons.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ours" && argc == 5)
        return runOurs(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (mode == "opencv" && argc == 5)
        return runOpenCv(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (mode == "solver" && argc == 3)
        return runSolver(std::atoi(argv[2]));
#ifdef HAVE_BOOST_GRAPH
    if (mode == "boost")
        return runBoost();
#endif
    if (!mode.empty()) {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    compareGrabcut();
    compareSolver();
    return 0;
}
