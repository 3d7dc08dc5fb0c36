#include "ktpd/listing/analysers.hpp"

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/records/ktpd_settings.hpp"

int gi_interp_flag = kInterpNone;

namespace {

// In the order their state is reset.
const AnalyserEntry* const kAnalysers[] = {&kCpioAnalyser, &kMtfAnalyser, &kSidfAnalyser};

}  // namespace

const AnalyserEntry* analyser_entry(int iKind) {
    for (const AnalyserEntry* a : kAnalysers)
        if (a->kind == iKind) return a;
    return nullptr;
}

void ana_reset_stream(char cCompressLevel) {
    ana_reset_shared_stream(cCompressLevel);
    for (const AnalyserEntry* a : kAnalysers) a->reset_stream();
}

void ana_reset_process(char cCompressLevel) {
    ana_reset_shared_process();
    for (const AnalyserEntry* a : kAnalysers)
        if (a->reset_process != nullptr) a->reset_process();
    ana_reset_stream(cCompressLevel);
}

void ana_end_stream(uint64_t total) {
    const AnalyserEntry* a = analyser_entry(gi_interp_flag);
    if (a != nullptr && a->end_stream != nullptr) a->end_stream(total);
}

void analysers_reset_stream_state() { ana_reset_stream(c_GetCompressLevel()); }
