/*
 * Looks up interpreters by word or number and sends resets and end-of-stream calls to their
 * analysers. Lookups scan one constant table; analyser_entry narrows the result to entries that
 * can analyse, and the helpers below build on it, so an interpreter without an analyser falls to
 * their defaults. The two calls that act for a running transfer choose the entry by
 * gi_interp_flag, which must be set before them.
 */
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
    // The "none" and "plain" entries have no analyse function, so they give null just as an
    // unknown number does.
    return a != nullptr && a->analyse != nullptr ? a : nullptr;
}

bool analyser_passes_restore(int iKind) {
    const AnalyserEntry* a = analyser_entry(iKind);
    return a != nullptr && a->passes_restore;
}

bool analyser_caller_ends_last_item(int iKind) {
    const AnalyserEntry* a = analyser_entry(iKind);
    // False also when there is no analyser, as no item was listed then.
    return a != nullptr && a->end_stream == nullptr;
}

void ana_reset_stream(AnaState& a, char cCompressLevel) {
    ana_reset_shared_stream(a, cCompressLevel);
    // Called without a null test, unlike reset_process: an analyser in kResetOrder must supply
    // reset_stream.
    for (const AnalyserEntry* e : kResetOrder) e->reset_stream();
}

void ana_reset_process(AnaState& a, char cCompressLevel) {
    ana_reset_shared_process(a);
    for (const AnalyserEntry* e : kResetOrder)
        if (e->reset_process != nullptr) e->reset_process();
    // Last, because the shared process reset also clears the stream state, and with it the
    // compression level set here.
    ana_reset_stream(a, cCompressLevel);
}

uint64_t ana_last_item_base(const AnaState& a) {
    const AnalyserEntry* e = analyser_entry(a.saveset.gi_interp_flag);
    if (e != nullptr && e->last_item_base != nullptr) return e->last_item_base(a);
    return offset_value(a.stream.gci_curr_begin_file_offset);
}

void ana_end_stream(AnaState& a, uint64_t total) {
    const AnalyserEntry* e = analyser_entry(a.saveset.gi_interp_flag);
    if (e != nullptr && e->end_stream != nullptr) e->end_stream(a, total);
}

void analysers_reset_stream_state(AnaState& a) { ana_reset_stream(a, c_GetCompressLevel()); }
