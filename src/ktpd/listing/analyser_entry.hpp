// One stream analyser's entry points. Each analyser defines its entry; the table of
// analysers (analysers.hpp) holds them, and the backup writer, the restore reader and
// the listing rebuild reach an analyser only through it.
#pragma once

#include <cstddef>
#include <cstdint>

// The interpreter of a saveset's stream, as the saveset argument's word names it
// ("none", "mtf", "cpio", "sidf", "plain").
enum AnalyserKind : int { kInterpNone = 0, kInterpMtf = 1, kInterpCpio = 2, kInterpSidf = 3, kInterpPlain = 4 };

struct AnalyserEntry {
    AnalyserKind kind;
    // Analyses one chunk that starts at stream position `position`. With `out` the
    // analyser passes the chunk on there (cpio's flat files) and sets *out_len; `msg`
    // (512 bytes) gets the detail of an error. 0, or the analyser's status.
    int (*analyse)(char* buf, int n, uint64_t position, char* out, int* out_len, char* msg);
    void (*reset_stream)();
    // Forgets what the analyser keeps for the life of the process; null when nothing.
    void (*reset_process)();
    // The text of a nonzero status; null when the analyser reports none.
    void (*error_text)(unsigned status, char* out, std::size_t size);
    // The stream ended after `total` bytes: closes what the analyser still holds open
    // (an archive without its end marker). Null when the caller closes the last item.
    void (*end_stream)(uint64_t total);
};

extern const AnalyserEntry kMtfAnalyser;
extern const AnalyserEntry kCpioAnalyser;
extern const AnalyserEntry kSidfAnalyser;
