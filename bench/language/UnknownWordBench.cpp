// The unknown-word detector on a realistic 200-word dictation, with the real
// Enchant/Hunspell checker, counting the checker calls as well.

#include "services/language/UnknownWordDetector.h"

#include <benchmark/benchmark.h>

using namespace quillane;

namespace {

// Times the unknown-word detector over a fixed dictation text while a wrapper around the real
// Enchant checker counts the lookups, so the benchmark reports time and checker calls per run
// together.
class CountingChecker final : public SpellChecking {
public:
    bool isKnownWord(const QString &word) override
    {
        ++calls;
        return inner.isKnownWord(word);
    }
    EnchantSpellChecker inner{QStringLiteral("en_US")};
    long calls = 0;
};

QString transcript()
{
    const QString paragraph = QStringLiteral(
        "Hi Priya, thanks for the quick review of the deployment plan. I went through the kubectl rollout notes again "
        "and I think we should move the Grafana dashboards to the new cluster before Thursday. The staging namespace "
        "still points at the old Postgres replica, so please double-check the connection string in the Helm values. "
        "Also, the Quillane dictation build needs a fresh whisper model, and the onboarding flow should mention the "
        "microphone settings. Let me know if the retro can move to Friday afternoon. ");
    // The paragraph ends in a space, so the copies join without fusing "afternoon." and "Hi" into
    // one word.
    return paragraph + paragraph + paragraph; // about 200 words
}

void BM_DetectorRealChecker(benchmark::State &state)
{
    // Built afresh on each call of this function, so the count starts at zero and matches `runs`;
    // the detector shares the pointer, which keeps `calls` readable after the loop.
    auto checker = std::make_shared<CountingChecker>();
    UnknownWordDetector detector(checker);
    const QString text = transcript();
    long runs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.candidates(text, {}, {}, 3));
        ++runs;
    }
    // Dividing as doubles keeps the fraction: 5 calls over 2 runs gives 2.5, not 2.
    state.counters["checker_calls_per_run"] = static_cast<double>(checker->calls) / static_cast<double>(runs);
}
BENCHMARK(BM_DetectorRealChecker)->Unit(benchmark::kMillisecond);

} // namespace
