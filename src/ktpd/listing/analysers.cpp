#include "ktpd/listing/analysers.hpp"

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace {

// Interpreters without an analyser: "none" lists nothing, "plain" keeps no side files.
constexpr AnalyserEntry kNoneInterpreter{.kind = kInterpNone, .word = "none"};
constexpr AnalyserEntry kPlainInterpreter{.kind = kInterpPlain, .word = "plain", .side_files = false};

const AnalyserEntry* const kInterpreters[] = {&kNoneInterpreter, &kMtfAnalyser, &kCpioAnalyser, &kSidfAnalyser,
                                              &kPlainInterpreter};

// The analysers in the order their state is reset.
const AnalyserEntry* const kResetOrder[] = {&kCpioAnalyser, &kMtfAnalyser, &kSidfAnalyser};

}  // namespace

std::span<const AnalyserEntry* const> interpreter_entries() { return kInterpreters; }

const AnalyserEntry* interpreter_entry(std::string_view word) {
    for (const AnalyserEntry* a : kInterpreters)
        if (word == a->word) return a;
    return nullptr;
}

const AnalyserEntry* interpreter_entry(int iKind) {
    for (const AnalyserEntry* a : kInterpreters)
        if (a->kind == iKind) return a;
    return nullptr;
}

const AnalyserEntry* analyser_entry(int iKind) {
    const AnalyserEntry* a = interpreter_entry(iKind);
    return a != nullptr && a->analyse != nullptr ? a : nullptr;
}

bool analyser_passes_restore(int iKind) {
    const AnalyserEntry* a = analyser_entry(iKind);
    return a != nullptr && a->passes_restore;
}

bool analyser_caller_ends_last_item(int iKind) {
    const AnalyserEntry* a = analyser_entry(iKind);
    return a != nullptr && a->end_stream == nullptr;
}

void ana_reset_stream(char cCompressLevel) {
    ana_reset_shared_stream(cCompressLevel);
    for (const AnalyserEntry* a : kResetOrder) a->reset_stream();
}

void ana_reset_process(char cCompressLevel) {
    ana_reset_shared_process();
    for (const AnalyserEntry* a : kResetOrder)
        if (a->reset_process != nullptr) a->reset_process();
    ana_reset_stream(cCompressLevel);
}

void ana_end_stream(uint64_t total) {
    const AnalyserEntry* a = analyser_entry(ana_state().saveset.gi_interp_flag);
    if (a != nullptr && a->end_stream != nullptr) a->end_stream(total);
}

void analysers_reset_stream_state() { ana_reset_stream(c_GetCompressLevel()); }
