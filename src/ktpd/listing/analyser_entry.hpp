// One interpreter of a saveset's stream and its analyser's entry points. Each analyser
// defines its entry; the table of interpreters (analysers.hpp) holds them, and the backup
// writer, the restore reader and the listing rebuild reach an analyser only through it.
#pragma once

#include <cstddef>
#include <cstdint>

struct AnaState;

// The interpreter of a saveset's stream, as the saveset argument's word names it
// ("none", "mtf", "cpio", "sidf", "plain").
enum AnalyserKind : int { kInterpNone = 0, kInterpMtf = 1, kInterpCpio = 2, kInterpSidf = 3, kInterpPlain = 4 };

struct AnalyserEntry {
    AnalyserKind kind = kInterpNone;
    // The saveset argument's word for it, in lower case.
    const char* word = "";
    // Its backups keep listing, segment, header and trailer files and an info file.
    bool side_files = true;

    // ---- the analyser; null entry points for an interpreter without one ----
    // Its name in the log lines around a call.
    const char* log_name = "";
    // "<prefix> analyze error [...]" is the error text of a backup it fails.
    const char* error_prefix = "";
    // The analyser's own message goes into that text before the status text.
    bool error_detail = false;
    // The global variable that makes its error end the backup (unset, or a value not
    // beginning with '0'); null when its errors never do.
    const char* abort_setting = nullptr;
    // A restore passes the stream through it (flat files, damaged archives), so the
    // client gets the stream as the analyser rewrites it, not as it was stored.
    bool passes_restore = false;
    // An item-table entry held back for its name keeps its own start (a tar member's
    // entry waits at its first extension header).
    bool delayed_item_keeps_start = false;
    // Its item-table block offsets count from the start of its work buffer, that is
    // from the bytes it carried over from the chunk before, not from the chunk's start.
    bool offsets_include_carry = false;

    // Analyses one chunk that starts at stream position `position`, with the state the
    // analysers share for the transfer. With `out` the analyser passes the chunk on there
    // (cpio's flat files) and sets *out_len; `msg` (512 bytes) gets the detail of an
    // error. 0, or the analyser's status.
    int (*analyse)(AnaState& a, char* buf, int n, uint64_t position, char* out, int* out_len, char* msg) = nullptr;
    void (*reset_stream)() = nullptr;
    // Forgets what the analyser keeps for the life of the process; null when nothing.
    void (*reset_process)() = nullptr;
    // The text of a nonzero status; null when the analyser reports none.
    void (*error_text)(unsigned status, char* out, std::size_t size) = nullptr;
    // The stream ended after `total` bytes: closes what the analyser still holds open
    // (an archive without its end marker). Null when the caller closes the last item
    // (items end where the next begins).
    void (*end_stream)(AnaState& a, uint64_t total) = nullptr;
    // The start of the segment in which the item listed last began, from which the
    // caller counts that item's end; null when it is the last file item's
    // (gci_curr_begin_file_offset).
    uint64_t (*last_item_base)(const AnaState& a) = nullptr;
    // The stem of the trailer file that a selective restore of the stream sends when
    // the saveset has none of its own (cpio: the archive's magic); null when none.
    const char* (*trailer_stem)() = nullptr;
};

extern const AnalyserEntry kMtfAnalyser;
extern const AnalyserEntry kCpioAnalyser;
extern const AnalyserEntry kSidfAnalyser;
