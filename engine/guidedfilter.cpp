// Guided image filter, He, Sun and Tang, "Guided Image Filtering" (2010/2013).
// The window statistics, the regularised covariance, its determinant and
// inverse and the linear coefficients are all computed in double precision:
// for grey or nearly grey colour guides Sigma + eps*Id is nearly singular and
// single precision gives a wrong (even negative) determinant. Every mean is
// the normalised window mean with a reflect-101 border, as cv::blur with
// BORDER_DEFAULT gives it.
#include "guidedfilter.h"

#include <algorithm>

namespace {

// Real indices that the windows of radius r around positions [a0, a1) reach
// in a line of n, reflect-101 border included: [s0, s1).
void sourceSpan(int a0, int a1, int n, int r, int& s0, int& s1)
{
    s0 = n;
    s1 = 0;
    for (int i = a0 - r; i < a1 + r; ++i) {
        const int j = cv::borderInterpolate(i, n, cv::BORDER_REFLECT_101);
        s0 = std::min(s0, j);
        s1 = std::max(s1, j + 1);
    }
}

struct Rect {
    int y0, y1, x0, x1;
};

// Window sums over a (2r+1) x (2r+1) window centred on each pixel of `out`,
// in a rows x cols picture with a reflect-101 border, of K quantities made on
// the fly: load(y, s0, s1, buf) fills buf[k][0..s1-s0) with columns s0..s1-1
// of source row y; emit(y, sums) receives the sums of output row y, columns
// out.x0..out.x1-1. Running column sums keep the cost independent of the
// window; integer-valued data (8-bit guides and inputs) sum exactly.
template <int K, class Load, class Emit>
void boxSumsTile(int rows, int cols, int r, const Rect& out, std::vector<double>& scratch, const Load& load,
                 const Emit& emit)
{
    int s0, s1;
    sourceSpan(out.x0, out.x1, cols, r, s0, s1);
    const int w = s1 - s0, ow = out.x1 - out.x0, pw = ow + 2 * r;
    scratch.resize(static_cast<size_t>(K) * (3 * w + ow) + pw);
    double* colSum[K];
    double* add[K];
    double* sub[K];
    double* sums[K];
    double* next = scratch.data();
    for (int k = 0; k < K; ++k) {
        colSum[k] = next;
        add[k] = next + w;
        sub[k] = next + 2 * w;
        sums[k] = next + 3 * w;
        next += 3 * w + ow;
    }
    double* padded = next;
    // Window positions inside the picture map to consecutive columns; only
    // those beyond its edges are reflected.
    const int first = out.x0 - r;
    const int lead = std::min(pw, std::max(0, -first));
    const int tail = std::max(lead, std::min(pw, cols - first));
    auto columnOf = [&](int i) { return cv::borderInterpolate(first + i, cols, cv::BORDER_REFLECT_101) - s0; };
    auto rowOf = [rows](int j) { return cv::borderInterpolate(j, rows, cv::BORDER_REFLECT_101); };

    for (int k = 0; k < K; ++k)
        std::fill(colSum[k], colSum[k] + w, 0.0);
    for (int j = out.y0 - r; j <= out.y0 + r; ++j) {
        load(rowOf(j), s0, s1, add);
        for (int k = 0; k < K; ++k)
            for (int x = 0; x < w; ++x)
                colSum[k][x] += add[k][x];
    }
    for (int y = out.y0; y < out.y1; ++y) {
        if (y > out.y0) {
            load(rowOf(y + r), s0, s1, add);
            load(rowOf(y - r - 1), s0, s1, sub);
            for (int k = 0; k < K; ++k) {
                double* c = colSum[k];
                const double* a = add[k];
                const double* s = sub[k];
                for (int x = 0; x < w; ++x)
                    c[x] += a[x] - s[x];
            }
        }
        for (int k = 0; k < K; ++k) {
            const double* c = colSum[k];
            for (int i = 0; i < lead; ++i)
                padded[i] = c[columnOf(i)];
            if (tail > lead)
                std::copy(c + columnOf(lead), c + columnOf(lead) + (tail - lead), padded + lead);
            for (int i = tail; i < pw; ++i)
                padded[i] = c[columnOf(i)];
            double s = 0;
            for (int i = 0; i <= 2 * r; ++i)
                s += padded[i];
            double* o = sums[k];
            o[0] = s;
            for (int x = 1; x < ow; ++x) {
                s += padded[x + 2 * r] - padded[x - 1];
                o[x] = s;
            }
        }
        emit(y, sums);
    }
}

// The two-stage filter on tiles: stage one fits a and b (four planes, a_c and
// b) on the tile grown by the window radius, stage two averages them over the
// tile and forms the output. Nothing full-size is kept between the stages, so
// a big picture costs no more memory than its input and output; the margin
// rows and columns are fitted twice, by neighbouring tiles.
template <int KA, int KB, class LoadA, class FitA, class Output>
void twoStage(int rows, int cols, int windowSize, const LoadA& loadA, const FitA& fit, const Output& output)
{
    const int r = windowSize / 2;
    const int tileWidth = 512, tileHeight = 256;
    const int tilesX = (cols + tileWidth - 1) / tileWidth, tilesY = (rows + tileHeight - 1) / tileHeight;
    const int jobs = tilesX * tilesY;
    cv::parallel_for_(cv::Range(0, jobs), [&](const cv::Range& range) {
        std::vector<double> scratchA, scratchB, planes;
        std::vector<double> row;
        for (int job = range.start; job < range.end; ++job) {
            Rect tile;
            tile.y0 = job / tilesX * tileHeight;
            tile.y1 = std::min(rows, tile.y0 + tileHeight);
            tile.x0 = job % tilesX * tileWidth;
            tile.x1 = std::min(cols, tile.x0 + tileWidth);
            Rect grown;
            sourceSpan(tile.y0, tile.y1, rows, r, grown.y0, grown.y1);
            sourceSpan(tile.x0, tile.x1, cols, r, grown.x0, grown.x1);
            const int gw = grown.x1 - grown.x0;
            const size_t plane = size_t(grown.y1 - grown.y0) * gw;
            planes.resize(plane * KB);
            auto at = [&](int k, int y) { return planes.data() + k * plane + size_t(y - grown.y0) * gw; };
            boxSumsTile<KA>(rows, cols, r, grown, scratchA, loadA, [&](int y, const double* const* sums) {
                double* dst[KB];
                for (int k = 0; k < KB; ++k)
                    dst[k] = at(k, y);
                fit(y, grown.x0, grown.x1, sums, dst);
            });
            row.resize(tile.x1 - tile.x0);
            boxSumsTile<KB>(rows, cols, r, tile, scratchB,
                [&](int y, int s0, int s1, double* const* buf) {
                    for (int k = 0; k < KB; ++k) {
                        const double* src = at(k, y) + (s0 - grown.x0);
                        std::copy(src, src + (s1 - s0), buf[k]);
                    }
                },
                [&](int y, const double* const* sums) { output(y, tile.x0, tile.x1, sums); });
        }
    }, std::min(jobs, 2 * std::max(1, cv::getNumThreads())));
}

cv::Mat convertTo(const cv::Mat& m, int depth)
{
    if (m.depth() == depth)
        return m;
    cv::Mat result;
    m.convertTo(result, depth, 1.0, 0.0);
    return result;
}

// Floating-point guides keep their depth, others become single precision
// without scaling (an 8-bit guide keeps 0 to 255); always a copy.
int preparedDepth(const cv::Mat& I)
{
    return I.depth() == CV_32F || I.depth() == CV_64F ? I.depth() : CV_32F;
}

// Columns x0..x1-1 of a row of a one-channel float or double matrix as doubles.
inline void readRow(const cv::Mat& m, int y, int x0, int x1, double* out)
{
    if (m.depth() == CV_64F) {
        const double* p = m.ptr<double>(y);
        std::copy(p + x0, p + x1, out);
    } else {
        const float* p = m.ptr<float>(y) + x0;
        for (int x = 0; x < x1 - x0; ++x)
            out[x] = p[x];
    }
}

inline void writeRow(cv::Mat& m, int y, int x0, int x1, const double* in)
{
    if (m.depth() == CV_64F) {
        std::copy(in, in + (x1 - x0), m.ptr<double>(y) + x0);
    } else {
        float* p = m.ptr<float>(y) + x0;
        for (int x = 0; x < x1 - x0; ++x)
            p[x] = float(in[x]);
    }
}

} // namespace

GuidedFilterImpl::~GuidedFilterImpl() = default;

cv::Mat GuidedFilterImpl::filter(const cv::Mat& p, int depth) const
{
    cv::Mat p2 = convertTo(p, guideDepth);
    cv::Mat result;
    if (p.channels() == 1) {
        result = filterSingleChannel(p2);
    } else {
        std::vector<cv::Mat> channels;
        cv::split(p2, channels);
        for (auto& channel : channels)
            channel = filterSingleChannel(channel);
        cv::merge(channels, result);
    }
    return convertTo(result, depth == -1 ? p.depth() : depth);
}

GuidedFilterMono::GuidedFilterMono(const cv::Mat& I, int windowSize_, double eps_)
    : windowSize(windowSize_), eps(eps_)
{
    guideDepth = preparedDepth(I);
    I.convertTo(guide, guideDepth); // a copy also at the same depth
}

cv::Mat GuidedFilterMono::filterSingleChannel(const cv::Mat& p) const
{
    CV_Assert(p.size() == guide.size() && p.channels() == 1);
    const double n = 1.0 / (double(windowSize) * windowSize); // 1 / window area
    cv::Mat q(guide.size(), guideDepth);
    // Stage one sums I, I*I, p, I*p; a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I).
    twoStage<4, 2>(guide.rows, guide.cols, windowSize,
        [&](int y, int s0, int s1, double* const* buf) {
            readRow(guide, y, s0, s1, buf[0]);
            readRow(p, y, s0, s1, buf[2]);
            for (int x = 0; x < s1 - s0; ++x) {
                buf[1][x] = buf[0][x] * buf[0][x];
                buf[3][x] = buf[0][x] * buf[2][x];
            }
        },
        [&](int, int x0, int x1, const double* const* sums, double* const* ab) {
            for (int x = 0; x < x1 - x0; ++x) {
                const double mean = sums[0][x] * n;
                const double variance = sums[1][x] * n - mean * mean;
                const double meanP = sums[2][x] * n;
                const double cov = sums[3][x] * n - mean * meanP;
                // Only a zero eps over a flat window gets here with 0 / 0; a = 0 then, as
                // in the colour filter, so the output is the window mean of p.
                const double denominator = variance + eps;
                const double a = denominator != 0.0 ? cov / denominator : 0.0;
                ab[0][x] = a;
                ab[1][x] = meanP - a * mean;
            }
        },
        [&](int y, int x0, int x1, const double* const* sums) {
            double g[512];
            for (int start = x0; start < x1; start += 512) {
                const int end = std::min(x1, start + 512);
                readRow(guide, y, start, end, g);
                for (int x = start; x < end; ++x)
                    g[x - start] = sums[0][x - x0] * n * g[x - start] + sums[1][x - x0] * n;
                writeRow(q, y, start, end, g);
            }
        });
    return q;
}

GuidedFilterColor::GuidedFilterColor(const cv::Mat& I, int windowSize_, double eps_)
    : windowSize(windowSize_), eps(eps_)
{
    guideDepth = preparedDepth(I);
    std::vector<cv::Mat> channels;
    cv::split(I, channels);
    guideChannels.resize(channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].convertTo(guideChannels[c], guideDepth);
}

cv::Mat GuidedFilterColor::filterSingleChannel(const cv::Mat& p) const
{
    CV_Assert(p.size() == guideChannels[0].size() && p.channels() == 1);
    const double n = 1.0 / (double(windowSize) * windowSize); // 1 / window area
    const double e = eps;
    cv::Mat q(p.size(), guideDepth);
    // Stage one sums I_c, the six products I_c*I_d, p and I_c*p.
    twoStage<13, 4>(p.rows, p.cols, windowSize,
        [&](int y, int s0, int s1, double* const* buf) {
            for (int c = 0; c < 3; ++c)
                readRow(guideChannels[c], y, s0, s1, buf[c]);
            readRow(p, y, s0, s1, buf[9]);
            const double* i0 = buf[0];
            const double* i1 = buf[1];
            const double* i2 = buf[2];
            const double* pp = buf[9];
            for (int x = 0; x < s1 - s0; ++x) {
                buf[3][x] = i0[x] * i0[x];
                buf[4][x] = i0[x] * i1[x];
                buf[5][x] = i0[x] * i2[x];
                buf[6][x] = i1[x] * i1[x];
                buf[7][x] = i1[x] * i2[x];
                buf[8][x] = i2[x] * i2[x];
                buf[10][x] = i0[x] * pp[x];
                buf[11][x] = i1[x] * pp[x];
                buf[12][x] = i2[x] * pp[x];
            }
        },
        [&](int, int x0, int x1, const double* const* sums, double* const* ab) {
            for (int x = 0; x < x1 - x0; ++x) {
                const double m0 = sums[0][x] * n, m1 = sums[1][x] * n, m2 = sums[2][x] * n;
                // Sigma + eps*Id.
                const double s00 = sums[3][x] * n - m0 * m0 + e;
                const double s01 = sums[4][x] * n - m0 * m1;
                const double s02 = sums[5][x] * n - m0 * m2;
                const double s11 = sums[6][x] * n - m1 * m1 + e;
                const double s12 = sums[7][x] * n - m1 * m2;
                const double s22 = sums[8][x] * n - m2 * m2 + e;
                const double t00 = s11 * s22 - s12 * s12;
                const double t01 = s12 * s02 - s01 * s22;
                const double t02 = s01 * s12 - s11 * s02;
                const double t11 = s00 * s22 - s02 * s02;
                const double t12 = s02 * s01 - s00 * s12;
                const double t22 = s00 * s11 - s01 * s01;
                const double det = t00 * s00 + t01 * s01 + t02 * s02;
                // Only a zero eps can make the matrix singular; a = 0 then.
                const double inv = det != 0.0 ? 1.0 / det : 0.0;
                const double mp = sums[9][x] * n;
                const double c0 = sums[10][x] * n - m0 * mp;
                const double c1 = sums[11][x] * n - m1 * mp;
                const double c2 = sums[12][x] * n - m2 * mp;
                const double a0 = (t00 * c0 + t01 * c1 + t02 * c2) * inv;
                const double a1 = (t01 * c0 + t11 * c1 + t12 * c2) * inv;
                const double a2 = (t02 * c0 + t12 * c1 + t22 * c2) * inv;
                ab[0][x] = a0;
                ab[1][x] = a1;
                ab[2][x] = a2;
                ab[3][x] = mp - a0 * m0 - a1 * m1 - a2 * m2;
            }
        },
        [&](int y, int x0, int x1, const double* const* sums) {
            double g[512], out[512];
            for (int start = x0; start < x1; start += 512) {
                const int end = std::min(x1, start + 512), len = end - start;
                const int off = start - x0;
                for (int x = 0; x < len; ++x)
                    out[x] = sums[3][off + x] * n;
                for (int c = 0; c < 3; ++c) {
                    readRow(guideChannels[c], y, start, end, g);
                    for (int x = 0; x < len; ++x)
                        out[x] += sums[c][off + x] * n * g[x];
                }
                writeRow(q, y, start, end, out);
            }
        });
    return q;
}

GuidedFilter::GuidedFilter(const cv::Mat& I, int r, double eps)
    : impl(nullptr)
{
    CV_Assert(I.channels() == 1 || I.channels() == 3);
    CV_Assert(r >= 0); // the window mean itself refuses an empty window
    if (I.channels() == 1)
        impl = new GuidedFilterMono(I, 2 * r + 1, eps);
    else
        impl = new GuidedFilterColor(I, 2 * r + 1, eps);
}

GuidedFilter::~GuidedFilter()
{
    delete impl;
}

cv::Mat GuidedFilter::filter(const cv::Mat& p, int depth) const
{
    return impl->filter(p, depth);
}

cv::Mat guidedFilter(const cv::Mat& I, const cv::Mat& p, int r, double eps, int depth)
{
    return GuidedFilter(I, r, eps).filter(p, depth);
}
