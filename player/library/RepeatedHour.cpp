#include "player/library/RepeatedHour.h"

#include <algorithm>
#include <cstdlib>

#include "player/library/LinkRules.h"

namespace talvane::player {
namespace {

// Files further apart than this by their names are never neighbours here.
constexpr int64_t NeighbourWindowMs = 2 * 3600 * 1000;
// A name that goes back by more than this while the clock runs on crossed
// the fall-back (which turns the clock back by an hour).
constexpr int64_t ClockTurnedBackMs = 30 * 60 * 1000;

bool Ambiguous(const TRecordingSpan& span) { return span.NameFirstMs != span.NameSecondMs; }

int64_t DurationMs(const TRecordingSpan& span) { return TicksToMs(TicksBetween(span.FirstPts, span.LastPts)); }

// The stream's clock runs on from `a` into `b`: the ms from a's last frame
// to b's first, or nothing.
std::optional<int64_t> StepBetween(const TRecordingSpan& a, const TRecordingSpan& b) {
    const int64_t stepMs = TicksToMs(TicksBetween(a.LastPts, b.FirstPts));
    if (stepMs <= 0) return std::nullopt;
    if (a.Kind == TRecordKind::Continuous) return stepMs <= MaxFrameStepMs ? std::optional(stepMs) : std::nullopt;
    const bool sameCapture = a.StartsWithHeader && b.StartsWithHeader && a.HeaderScr == b.HeaderScr;
    return sameCapture && stepMs <= MaxMotionWaitMs ? std::optional(stepMs) : std::nullopt;
}

// The reading of `span`'s name nearest to `expectedMs`, if near enough to
// be evidence: a continuous file's name is the moment its first frame came;
// a motion file's first frame may come well after its name, so only the
// nearer of two readings an hour apart counts.
std::optional<int64_t> ReadingNear(const TRecordingSpan& span, int64_t expectedMs) {
    const int64_t first = std::llabs(span.NameFirstMs - expectedMs);
    const int64_t second = std::llabs(span.NameSecondMs - expectedMs);
    const int64_t best = std::min(first, second);
    const int64_t tolerance = span.Kind == TRecordKind::Continuous ? NameToleranceMs : ClockTurnedBackMs;
    if (best > tolerance) return std::nullopt;
    return first <= second ? span.NameFirstMs : span.NameSecondMs;
}

struct TLink {
    size_t From;
    size_t To;
    int64_t StepMs;
};

}  // namespace

void ResolveRepeatedHour(const std::vector<TRecordingSpan*>& group) {
    if (std::none_of(group.begin(), group.end(), [](const TRecordingSpan* s) { return Ambiguous(*s); })) return;
    std::vector<TRecordingSpan*> spans(group);
    std::sort(spans.begin(), spans.end(),
              [](const TRecordingSpan* a, const TRecordingSpan* b) { return a->NameFirstMs < b->NameFirstMs; });
    std::vector<bool> decided(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) decided[i] = !Ambiguous(*spans[i]);

    // The stream's clock links, among files near a repeated hour.
    std::vector<TLink> links;
    const int64_t window = spans.front()->Kind == TRecordKind::Continuous ? NeighbourWindowMs : MaxMotionWaitMs;
    for (size_t i = 0; i < spans.size(); ++i) {
        for (size_t j = i + 1; j < spans.size() && spans[j]->NameFirstMs - spans[i]->NameFirstMs <= window; ++j) {
            if (decided[i] && decided[j]) continue;
            if (const auto step = StepBetween(*spans[i], *spans[j])) links.push_back({i, j, *step});
            if (const auto step = StepBetween(*spans[j], *spans[i])) links.push_back({j, i, *step});
        }
    }

    // Known instants fix their neighbours', along the chains.
    auto propagate = [&] {
        for (bool changed = true; changed;) {
            changed = false;
            for (const TLink& link : links) {
                const TRecordingSpan& from = *spans[link.From];
                const TRecordingSpan& to = *spans[link.To];
                if (decided[link.From] && !decided[link.To]) {
                    if (const auto name = ReadingNear(to, from.NameMs + DurationMs(from) + link.StepMs)) {
                        spans[link.To]->NameMs = *name;
                        decided[link.To] = changed = true;
                    }
                } else if (decided[link.To] && !decided[link.From]) {
                    if (const auto name = ReadingNear(from, to.NameMs - link.StepMs - DurationMs(from))) {
                        spans[link.From]->NameMs = *name;
                        decided[link.From] = changed = true;
                    }
                }
            }
        }
    };
    propagate();
    // Chains of names that are all ambiguous: where the clock runs on and
    // the name goes back, the hour began again.
    bool turned = false;
    for (const TLink& link : links) {
        if (decided[link.From] || decided[link.To]) continue;
        const TRecordingSpan& from = *spans[link.From];
        const TRecordingSpan& to = *spans[link.To];
        const int64_t expected = from.NameFirstMs + DurationMs(from) + link.StepMs;
        if (expected - to.NameFirstMs < ClockTurnedBackMs) continue;
        spans[link.From]->NameMs = from.NameFirstMs;
        spans[link.To]->NameMs = to.NameSecondMs;
        decided[link.From] = decided[link.To] = turned = true;
    }
    if (turned) propagate();
    for (size_t i = 0; i < spans.size(); ++i)
        if (!decided[i]) spans[i]->NameMs = spans[i]->NameFirstMs;
}

}  // namespace talvane::player
