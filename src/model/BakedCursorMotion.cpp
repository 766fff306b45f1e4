#include "model/BakedCursorMotion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

namespace kelvara {

namespace {

using Array = std::vector<double>;

long roundToLong(double value)
{
    return std::lround(value); // halves away from zero
}

std::size_t clampIndex(long i, std::size_t n)
{
    if (i < 0)
        return 0;
    if (static_cast<std::size_t>(i) >= n)
        return n - 1;
    return static_cast<std::size_t>(i);
}

// Positions travel between stages as 32-bit floats, as the finished motion keeps them.
void toFloatPrecision(Array& values)
{
    for (double& v : values)
        v = static_cast<float>(v);
}

Array boxFilter(const Array& in, long radius)
{
    const std::size_t n = in.size();
    if (n < 3 || radius < 1)
        return in;
    Array out(n);
    const auto at = [&](long j) { return in[clampIndex(j, n)]; };
    double sum = 0;
    for (long j = -radius; j <= radius; ++j)
        sum += at(j);
    const double width = static_cast<double>(2 * radius + 1);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = sum / width;
        const long li = static_cast<long>(i);
        sum += at(li + radius + 1) - at(li - radius);
    }
    return out;
}

Array spikeRemoval(const Array& in)
{
    const std::size_t n = in.size();
    if (n < 5)
        return in;
    Array out = in;
    for (std::size_t i = 2; i + 2 < n; ++i) {
        std::array<double, 5> window{in[i - 2], in[i - 1], in[i], in[i + 1], in[i + 2]};
        std::nth_element(window.begin(), window.begin() + 2, window.end());
        out[i] = window[2];
    }
    return out;
}

Array lightSmoothing(const Array& in)
{
    const std::size_t n = in.size();
    if (n < 3)
        return in;
    Array out = in;
    for (std::size_t i = 1; i + 1 < n; ++i)
        out[i] = (in[i - 1] + 2 * in[i] + in[i + 1]) / 4;
    return out;
}

// Replaces a sample by the window medians where the pointer is only trembling in place.
void jitterHold(Array& x, Array& y, double threshold, const CursorBakeParameters& p)
{
    const std::size_t n = x.size();
    const long m = std::max(roundToLong(p.sampleRate * p.jitterWindow * 0.5), 2L);
    const std::size_t half = static_cast<std::size_t>(m);
    const std::size_t window = 2 * half + 1;
    if (window >= n)
        return;
    const std::size_t q = (8 * half) / 10;
    Array outX = x;
    Array outY = y;
    Array sortedX(window);
    Array sortedY(window);
    const auto spread = [&](const Array& sorted) {
        const double median = sorted[half];
        return std::max(std::fabs(sorted[std::min(half + q, 2 * half)] - median),
                        std::fabs(sorted[half >= q ? half - q : 0] - median));
    };
    for (std::size_t i = half; i + half < n; ++i) {
        std::copy(x.begin() + static_cast<long>(i - half), x.begin() + static_cast<long>(i + half + 1),
                  sortedX.begin());
        std::copy(y.begin() + static_cast<long>(i - half), y.begin() + static_cast<long>(i + half + 1),
                  sortedY.begin());
        std::sort(sortedX.begin(), sortedX.end());
        std::sort(sortedY.begin(), sortedY.end());
        if (spread(sortedX) < threshold && spread(sortedY) < threshold) {
            outX[i] = sortedX[half];
            outY[i] = sortedY[half];
        }
    }
    x = std::move(outX);
    y = std::move(outY);
}

Array clickWeight(std::span<const CursorEvent> events, double t0, std::size_t n, const CursorBakeParameters& p)
{
    std::vector<char> marked(n, 0);
    bool dragging = false;
    std::size_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double tk = t0 + static_cast<double>(k) / p.sampleRate;
        while (next < events.size() && events[next].timestamp <= tk) {
            const CursorEvent& e = events[next];
            if (e.isClick) {
                const long index = roundToLong(p.sampleRate * (e.timestamp - t0));
                if (index >= 0 && static_cast<std::size_t>(index) < n)
                    marked[static_cast<std::size_t>(index)] = 1;
            }
            dragging = e.isDrag;
            ++next;
        }
        if (dragging)
            marked[k] = 1;
    }

    const long reach = std::max(roundToLong((p.rampTime + p.clickHold) * p.sampleRate), 1L);
    Array w(n, 0.0);
    bool any = false;
    // Sliding count of marked samples in [i − reach + 1, i + reach − 1].
    long count = 0;
    const long last = static_cast<long>(n) - 1;
    for (long j = 0; j <= std::min(reach - 1, last); ++j)
        count += marked[static_cast<std::size_t>(j)];
    for (long i = 0; i <= last; ++i) {
        if (count > 0) {
            w[static_cast<std::size_t>(i)] = 1;
            any = true;
        }
        const long entering = i + reach;
        const long leaving = i - reach + 1;
        if (entering <= last)
            count += marked[static_cast<std::size_t>(entering)];
        if (leaving >= 0)
            count -= marked[static_cast<std::size_t>(leaving)];
    }
    if (!any)
        return w;
    const long radius = std::max(roundToLong(p.rampTime * 0.5 * p.sampleRate), 1L);
    return boxFilter(boxFilter(w, radius), radius);
}

Array savitzkyGolay(const Array& in, long m)
{
    const std::size_t n = in.size();
    const long width = 2 * m + 1;
    if (m < 2 || static_cast<std::size_t>(width) >= n)
        return in;
    const double N = static_cast<double>(width);
    std::vector<double> c(static_cast<std::size_t>(width));
    for (long j = -m; j <= m; ++j)
        c[static_cast<std::size_t>(j + m)] = 3 * (3 * N * N - 7 - 20.0 * static_cast<double>(j * j)) / (4 * N * (N * N - 4));
    Array out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (long j = -m; j <= m; ++j)
            sum += c[static_cast<std::size_t>(j + m)] * in[clampIndex(static_cast<long>(i) + j, n)];
        out[i] = sum;
    }
    return out;
}

struct Path {
    Array x;
    Array y;
};

// Speed-adaptive exponential filter: smooth at rest, responsive in fast motion.
Path adaptiveLowPass(const Path& in, const CursorBakeParameters& p)
{
    const std::size_t n = in.x.size();
    Path out = in;
    if (n == 0)
        return out;
    const double dt = 1 / p.sampleRate;
    const auto alpha = [dt](double cutoff) { return 1 / (1 + (1 / (2 * std::numbers::pi * cutoff)) / dt); };
    const double derivativeAlpha = alpha(p.derivativeCutoff);
    double dx = 0;
    double dy = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (!(dt > 1e-6))
            continue;
        dx = derivativeAlpha * ((in.x[i] - in.x[i - 1]) / dt) + (1 - derivativeAlpha) * dx;
        dy = derivativeAlpha * ((in.y[i] - in.y[i - 1]) / dt) + (1 - derivativeAlpha) * dy;
        const double speed = std::hypot(dx, dy);
        const double a = alpha(std::min(p.minCutoff + p.cutoffSlope * speed, p.maxCutoff));
        out.x[i] = a * in.x[i] + (1 - a) * out.x[i - 1];
        out.y[i] = a * in.y[i] + (1 - a) * out.y[i - 1];
    }
    return out;
}

Path reversed(Path path)
{
    std::reverse(path.x.begin(), path.x.end());
    std::reverse(path.y.begin(), path.y.end());
    return path;
}

Path softenSharpTurns(const Path& in, const CursorBakeParameters& p)
{
    const std::size_t n = in.x.size();
    Path out = in;
    if (n < 5)
        return out;
    const double rate = p.sampleRate;
    for (std::size_t c = 2; c + 2 < n; ++c) {
        const double ax = (in.x[c] - in.x[c - 1]) * rate;
        const double ay = (in.y[c] - in.y[c - 1]) * rate;
        const double bx = (in.x[c + 1] - in.x[c]) * rate;
        const double by = (in.y[c + 1] - in.y[c]) * rate;
        const double la = std::hypot(ax, ay);
        const double lb = std::hypot(bx, by);
        if (!(la > p.turnMinSpeed && lb > p.turnMinSpeed))
            continue;
        const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
        if (std::acos(cosine) <= p.turnAngle)
            continue;
        const auto blur = [c](const Array& v) {
            return (v[c - 2] + 2 * v[c - 1] + 4 * v[c] + 2 * v[c + 1] + v[c + 2]) / 10;
        };
        out.x[c] = blur(in.x);
        out.y[c] = blur(in.y);
    }
    return out;
}

// Pulls the path back towards the reference where it strays farther than the lag limit, softly.
void clampLag(Path& path, const Path& reference, const Array& limits, double width, double height)
{
    for (std::size_t i = 0; i < path.x.size(); ++i) {
        const double ex = width * (path.x[i] - reference.x[i]);
        const double ey = height * (path.y[i] - reference.y[i]);
        const double d = std::sqrt(ex * ex + ey * ey);
        if (d <= 1e-9)
            continue;
        const double limit = limits[i];
        if (limit <= 1e-9) {
            path.x[i] = reference.x[i];
            path.y[i] = reference.y[i];
            continue;
        }
        const double q = d / limit;
        if (q <= 0.5)
            continue;
        const double allowed = limit * (1 - 0.25 / q);
        if (allowed >= d)
            continue;
        const double scale = allowed / d;
        path.x[i] = reference.x[i] + (path.x[i] - reference.x[i]) * scale;
        path.y[i] = reference.y[i] + (path.y[i] - reference.y[i]) * scale;
    }
}

Array lagLimits(const Path& reference, const Array& weight, double width, double height, const CursorBakeParameters& p)
{
    const std::size_t n = reference.x.size();
    const double interval = 1 / p.sampleRate;
    Array limits(n);
    const double hi = std::max(p.fastSpeed, p.slowSpeed + 1e-6);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t from = 0;
        std::size_t to = 0;
        if (i == 0) {
            to = n > 1 ? 1 : 0;
        } else {
            from = i - 1;
            to = std::min(i + 1, n - 1);
        }
        const double time = static_cast<double>(to - from) * interval;
        double speed = 0;
        if (time > 1e-9) {
            const double dx = width * (reference.x[to] - reference.x[from]);
            const double dy = height * (reference.y[to] - reference.y[from]);
            speed = std::sqrt(dx * dx + dy * dy) / time / height;
        }
        const double s = std::clamp((speed - p.slowSpeed) / (hi - p.slowSpeed), 0.0, 1.0);
        const double e = s * s * (3 - 2 * s);
        const double base = height * p.slowLagLimit + (height * p.fastLagLimit - height * p.slowLagLimit) * e;
        limits[i] = base + (height * p.clickLagLimit - base) * weight[i];
    }
    const long radius = std::max(roundToLong(p.sampleRate * p.rampTime * 0.5), 1L);
    return boxFilter(boxFilter(limits, radius), radius);
}

struct Point {
    double x = 0;
    double y = 0;
};

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::vector<Point> simplify(const std::vector<Point>& points, double tolerance)
{
    const std::size_t count = points.size();
    if (count < 3)
        return points;
    std::vector<char> kept(count, 0);
    kept.front() = 1;
    kept.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, count - 1}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j - i < 2)
            continue;
        const Point a = points[i];
        const Point b = points[j];
        const double chord = distance(a, b);
        double farthest = -1;
        std::size_t farthestIndex = i;
        for (std::size_t k = i + 1; k < j; ++k) {
            const Point c = points[k];
            const double d = chord < 1e-9
                ? distance(c, a)
                : std::fabs((b.x - a.x) * (a.y - c.y) - (a.x - c.x) * (b.y - a.y)) / chord;
            if (d > farthest) {
                farthest = d;
                farthestIndex = k;
            }
        }
        if (farthest > tolerance) {
            kept[farthestIndex] = 1;
            stack.emplace_back(i, farthestIndex);
            stack.emplace_back(farthestIndex, j);
        }
    }
    std::vector<Point> result;
    for (std::size_t k = 0; k < count; ++k)
        if (kept[k])
            result.push_back(points[k]);
    return result;
}

std::vector<Point> catmullRom(const std::vector<Point>& q, long samplesPerSegment)
{
    const std::size_t m = q.size();
    if (m < 2)
        return q;
    std::vector<Point> curve;
    if (m == 2) {
        const long h = std::max(samplesPerSegment, 2L);
        for (long i = 0; i <= h; ++i) {
            const double f = static_cast<double>(i) / static_cast<double>(h);
            curve.push_back({q[0].x + (q[1].x - q[0].x) * f, q[0].y + (q[1].y - q[0].y) * f});
        }
        return curve;
    }
    std::vector<Point> control;
    control.reserve(m + 2);
    control.push_back(q.front());
    control.insert(control.end(), q.begin(), q.end());
    control.push_back(q.back());
    const long k = std::max(samplesPerSegment, 4L);
    const auto ratio = [](double num, double den) { return den > 1e-9 ? num / den : 0.0; };
    const auto lerp = [](Point a, Point b, double f) { return Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; };
    curve.reserve((m - 1) * static_cast<std::size_t>(k) + 1);
    for (std::size_t s = 0; s + 1 < m; ++s) {
        const Point p0 = control[s];
        const Point p1 = control[s + 1];
        const Point p2 = control[s + 2];
        const Point p3 = control[s + 3];
        const double t1 = std::sqrt(std::max(distance(p1, p0), 1e-6));
        const double t2 = t1 + std::sqrt(std::max(distance(p2, p1), 1e-6));
        const double t3 = t2 + std::sqrt(std::max(distance(p3, p2), 1e-6));
        for (long i = 0; i < k; ++i) {
            const double t = t1 + (t2 - t1) * static_cast<double>(i) / static_cast<double>(k);
            const Point a1 = lerp(p0, p1, ratio(t, t1));
            const Point a2 = lerp(p1, p2, ratio(t - t1, t2 - t1));
            const Point a3 = lerp(p2, p3, ratio(t - t2, t3 - t2));
            const Point b1 = lerp(a1, a2, ratio(t, t2));
            const Point b2 = lerp(a2, a3, ratio(t - t1, t3 - t1));
            curve.push_back(lerp(b1, b2, ratio(t - t1, t2 - t1)));
        }
    }
    curve.push_back(q.back());
    return curve;
}

// Replaces every long enough move between rests by one eased glide along a simplified curve.
void reshapeMoves(Array& x, Array& y, const Array& weight, double width, double height,
                  const CursorBakeParameters& p)
{
    const std::size_t n = x.size();
    if (n < 4)
        return;
    const double rate = p.sampleRate;
    const auto point = [&](std::size_t i) { return Point{width * x[i], height * y[i]}; };

    std::vector<double> speed(n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        speed[i] = std::hypot(x[i + 1] - x[i], y[i + 1] - y[i]) * rate;
    speed[n - 1] = speed[n - 2];

    std::vector<char> resting(n, 0);
    std::vector<char> locked(n, 0);
    const std::size_t restLength = static_cast<std::size_t>(std::max(roundToLong(rate * p.stillMinDuration), 1L));
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (speed[i] < p.stillSpeed) {
            if (runLength == 0)
                runStart = i;
            ++runLength;
            if (runLength == restLength)
                std::fill(resting.begin() + static_cast<long>(runStart), resting.begin() + static_cast<long>(i) + 1, 1);
            else if (runLength > restLength)
                resting[i] = 1;
        } else {
            runLength = 0;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (weight[i] > 0.5) {
            resting[i] = 1;
            locked[i] = 1;
        }
    }

    struct Move {
        std::size_t a;
        std::size_t b;
    };
    std::vector<Move> moves;
    for (std::size_t i = 0; i < n;) {
        if (resting[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && !resting[j + 1])
            ++j;
        moves.push_back({i, j});
        i = j + 1;
    }

    const std::size_t gap = static_cast<std::size_t>(std::max(roundToLong(rate * p.mergeGap), 0L));
    std::vector<Move> joined;
    for (const Move& move : moves) {
        if (!joined.empty()) {
            Move& previous = joined.back();
            if (move.a - previous.b <= gap
                && std::none_of(locked.begin() + static_cast<long>(previous.b) + 1,
                                locked.begin() + static_cast<long>(move.a), [](char c) { return c != 0; })) {
                previous.b = move.b;
                continue;
            }
        }
        joined.push_back(move);
    }

    const long lead = roundToLong(rate * p.restLead);
    long previousEnd = -1;
    for (const Move& move : joined) {
        const std::size_t a = move.a;
        const std::size_t b = move.b;
        const long before = previousEnd;
        previousEnd = static_cast<long>(b);
        if (b - a + 1 < 2)
            continue;

        std::vector<Point> points;
        points.reserve(b - a + 1);
        double pathLength = 0;
        for (std::size_t i = a; i <= b; ++i) {
            points.push_back(point(i));
            if (i > a)
                pathLength += distance(points[points.size() - 2], points.back());
        }
        if (pathLength < p.minMovePathLength)
            continue;

        const double tolerance = std::max(p.simplifyTolerance * distance(points.back(), points.front()), 8.0);
        const std::vector<Point> simplified = simplify(points, tolerance);
        const std::size_t m = std::max<std::size_t>(simplified.size(), 2);
        const long perSegment =
            std::max(static_cast<long>(std::floor(2.0 * static_cast<double>(b - a + 1) / static_cast<double>(m - 1))), 16L);
        const std::vector<Point> curve = catmullRom(simplified, perSegment);
        if (curve.size() < 2)
            continue;
        std::vector<double> arc(curve.size(), 0.0);
        for (std::size_t j = 1; j < curve.size(); ++j)
            arc[j] = arc[j - 1] + distance(curve[j], curve[j - 1]);
        const double total = arc.back();
        if (total <= 1e-6)
            continue;

        const double duration = static_cast<double>(b - a) / rate;
        const double target = std::max(duration * std::max(p.durationStretch, 1.0),
                                       std::min(pathLength / p.fullDurationPathLength, 1.0) * p.minMoveDuration);

        // Start earlier, inside the rest before the move, when the move is too quick.
        std::size_t q = a;
        if (duration < target) {
            const long floorIndex = std::max(before, 0L);
            const long first = static_cast<long>(a) - 1;
            long stop = first;
            if (first > floorIndex) {
                for (long k = first;; --k) {
                    const auto ks = static_cast<std::size_t>(k);
                    if (!resting[ks] || locked[ks]) {
                        stop = k;
                        break;
                    }
                    if (k - 1 <= floorIndex) {
                        stop = floorIndex;
                        break;
                    }
                }
            }
            const long freeRest = first - stop;
            const long shift = std::min(std::max(freeRest - lead, 0L), roundToLong(rate * (target - duration)));
            q = a - static_cast<std::size_t>(std::max(shift, 0L));
        }
        const std::size_t glide = b - q;

        const double vIn = q >= 1 ? distance(point(q), point(q - 1)) * rate : 0.0;
        const double vOut = b + 1 < n ? distance(point(b + 1), point(b)) * rate : 0.0;
        const double glideSeconds = static_cast<double>(glide) / rate;
        const double mIn = std::clamp(vIn * glideSeconds / total, 0.0, 2.5);
        const double mOut = std::clamp(vOut * glideSeconds / total, 0.0, 2.5);
        const bool fromRestToRest = mIn < 0.05 && mOut < 0.05;
        const double exponent = std::clamp(p.easeExponent, 0.5, 1.0);

        const std::size_t lastSegment = curve.size() - 1;
        std::size_t j = 0;
        for (std::size_t k = q; k <= b; ++k) {
            const double u = static_cast<double>(k - q) / static_cast<double>(glide);
            double f = 0;
            if (fromRestToRest) {
                const double v = std::pow(u, exponent);
                f = v * v * v * (v * (6 * v - 15) + 10);
            } else {
                const double u2 = u * u;
                const double u3 = u2 * u;
                f = (u3 - 2 * u2 + u) * mIn + (3 * u2 - 2 * u3) + (u3 - u2) * mOut;
            }
            // The ease is clamped, not the distance: the glide covers the whole curve.
            const double sigma = total * std::clamp(f, 0.0, 1.0);
            while (j + 1 < lastSegment && arc[j + 1] < sigma)
                ++j;
            const double segment = arc[j + 1] - arc[j];
            const double t = segment > 1e-9 ? (sigma - arc[j]) / segment : 0.0;
            x[k] = ((1 - t) * curve[j].x + t * curve[j + 1].x) / width;
            y[k] = ((1 - t) * curve[j].y + t * curve[j + 1].y) / height;
        }
    }
}

} // namespace

std::optional<BakedCursorSample> BakedCursorMotion::sample(double t) const
{
    // A motion put together by hand may have arrays of different lengths; read only what all hold.
    const std::size_t n = std::min({x.size(), y.size(), vx.size(), vy.size(), type.size()});
    if (n == 0)
        return std::nullopt;
    const auto at = [this](std::size_t i) {
        return BakedCursorSample{x[i], y[i], vx[i], vy[i], cursorTypeAtIndex(type[i])};
    };
    const double f = (t - t0) * sampleRate;
    if (!(f > 0))
        return at(0); // also a time that is not a number
    if (f >= static_cast<double>(n - 1))
        return at(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(f));
    const double a = f - static_cast<double>(i);
    const auto lerp = [a](float from, float to) {
        return static_cast<double>(from) + a * (static_cast<double>(to) - static_cast<double>(from));
    };
    BakedCursorSample s;
    s.x = lerp(x[i], x[i + 1]);
    s.y = lerp(y[i], y[i + 1]);
    s.vx = lerp(vx[i], vx[i + 1]);
    s.vy = lerp(vy[i], vy[i + 1]);
    s.cursorType = cursorTypeAtIndex(a < 0.5 ? type[i] : type[i + 1]);
    return s;
}

std::optional<BakedCursorMotion> bakeCursorMotion(std::span<const CursorEvent> allEvents, double duration,
                                                  QSizeF screenSize, const CursorBakeParameters& p)
{
    const double width = screenSize.width();
    const double height = screenSize.height();
    if (allEvents.empty() || !(duration > 0) || !(width > 0) || !(height > 0))
        return std::nullopt;
    // Guards against values no caller passes, which would otherwise size the arrays from garbage.
    if (!std::isfinite(duration) || !std::isfinite(width) || !std::isfinite(height) || !(p.sampleRate > 0)
        || !std::isfinite(p.sampleRate))
        return std::nullopt;

    // The path runs from 0 to `duration`; a sample outside (a damaged project) sizes nothing.
    const auto outside = [duration](const CursorEvent& e) { return !(e.timestamp >= 0 && e.timestamp <= duration); };
    std::vector<CursorEvent> inside;
    std::span<const CursorEvent> events = allEvents;
    if (std::any_of(allEvents.begin(), allEvents.end(), outside)) {
        std::copy_if(allEvents.begin(), allEvents.end(), std::back_inserter(inside),
                     [&](const CursorEvent& e) { return !outside(e); });
        events = inside;
    }
    if (events.empty())
        return std::nullopt;

    const double t0 = events.front().timestamp;
    const double span = std::round(p.sampleRate * (duration - t0));
    if (!std::isfinite(span) || span > 1e9)
        return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(std::max(span + 1, 2.0));

    Path path{Array(n), Array(n)};
    std::vector<std::uint8_t> types(n);
    const double interval = 1 / p.sampleRate;
    for (std::size_t k = 0; k < n; ++k) {
        const auto position = interpolatedCursorPosition(events, t0 + static_cast<double>(k) * interval);
        path.x[k] = std::clamp(position->x / width, 0.0, 1.0);
        path.y[k] = std::clamp(1 - position->y / height, 0.0, 1.0);
        types[k] = cursorTypeIndex(position->cursorType);
    }
    toFloatPrecision(path.x);
    toFloatPrecision(path.y);

    if (p.smoothingEnabled) {
        path.x = spikeRemoval(path.x);
        path.y = spikeRemoval(path.y);
        path.x = lightSmoothing(path.x);
        path.y = lightSmoothing(path.y);
        jitterHold(path.x, path.y, p.jitterThreshold, p);
        toFloatPrecision(path.x);
        toFloatPrecision(path.y);

        const Array weight = clickWeight(events, t0, n, p);

        const long wide = roundToLong(p.sampleRate * p.smoothingWindow * 0.5);
        const long tight = roundToLong(p.sampleRate * p.clickSmoothingWindow * 0.5);
        Path reference{Array(n), Array(n)};
        {
            const Array wideX = savitzkyGolay(path.x, wide);
            const Array wideY = savitzkyGolay(path.y, wide);
            const Array tightX = savitzkyGolay(path.x, tight);
            const Array tightY = savitzkyGolay(path.y, tight);
            for (std::size_t i = 0; i < n; ++i) {
                reference.x[i] = wideX[i] + (tightX[i] - wideX[i]) * weight[i];
                reference.y[i] = wideY[i] + (tightY[i] - wideY[i]) * weight[i];
            }
        }

        const Array limits = lagLimits(reference, weight, width, height, p);

        Path current = reference;
        for (int pass = 0; pass < std::max(p.passes, 1); ++pass) {
            Path filtered = adaptiveLowPass(current, p);
            if (p.bidirectional) {
                const Path backward = reversed(adaptiveLowPass(reversed(current), p));
                for (std::size_t i = 0; i < n; ++i) {
                    filtered.x[i] = (filtered.x[i] + backward.x[i]) / 2;
                    filtered.y[i] = (filtered.y[i] + backward.y[i]) / 2;
                }
            }
            filtered = softenSharpTurns(filtered, p);
            clampLag(filtered, reference, limits, width, height);
            current = std::move(filtered);
        }
        path = std::move(current);
        toFloatPrecision(path.x);
        toFloatPrecision(path.y);

        path.x = lightSmoothing(path.x);
        path.y = lightSmoothing(path.y);
        jitterHold(path.x, path.y, 2 * p.jitterThreshold, p);
        toFloatPrecision(path.x);
        toFloatPrecision(path.y);

        if (p.reshapeMoves) {
            reshapeMoves(path.x, path.y, weight, width, height, p);
            toFloatPrecision(path.x);
            toFloatPrecision(path.y);
        }
    }

    BakedCursorMotion motion;
    motion.sampleRate = p.sampleRate;
    motion.t0 = t0;
    motion.x.assign(path.x.begin(), path.x.end());
    motion.y.assign(path.y.begin(), path.y.end());
    motion.type = std::move(types);
    motion.vx.resize(n);
    motion.vy.resize(n);
    const auto rate = static_cast<float>(p.sampleRate);
    const auto velocities = [&](const std::vector<float>& pos, std::vector<float>& vel) {
        vel[0] = (pos[1] - pos[0]) * rate;
        vel[n - 1] = (pos[n - 1] - pos[n - 2]) * rate;
        for (std::size_t i = 1; i + 1 < n; ++i)
            vel[i] = (pos[i + 1] - pos[i - 1]) * (0.5f * rate);
    };
    velocities(motion.x, motion.vx);
    velocities(motion.y, motion.vy);
    return motion;
}

std::optional<BakedCursorMotion> bakeRecordingCursorMotion(std::span<const CursorEvent> events, double recordingLength,
                                                           QSizeF screenSize)
{
    double lastRecorded = 0;
    for (const CursorEvent& event : events)
        if (isRecordedEventTime(event.timestamp, recordingLength))
            lastRecorded = std::max(lastRecorded, event.timestamp);
    return bakeCursorMotion(events, std::max(recordingLength, lastRecorded + 0.5), screenSize);
}

} // namespace kelvara
